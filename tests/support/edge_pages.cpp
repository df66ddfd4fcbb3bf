#include "support/edge_pages.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

EdgePages::EdgePages(const std::vector<uint8_t> &bytes) {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<uint8_t *>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    if (base_ != nullptr && !VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &previous)) {
        VirtualFree(base_, 0, MEM_RELEASE);
        base_ = nullptr;
    }
#else
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *mapped = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t *>(mapped);
    if (base_ != nullptr && mprotect(base_ + page_, page_, PROT_NONE) != 0) {
        munmap(base_, 2 * page_);
        base_ = nullptr;
    }
#endif
    if (base_ == nullptr || bytes.size() > page_) return;
    uint8_t *start = base_ + page_ - bytes.size();
    if (!bytes.empty()) memcpy(start, bytes.data(), bytes.size());
    data_ = start;
}

EdgePages::~EdgePages() {
    if (base_ == nullptr) return;
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, 2 * page_);
#endif
}
