#include "platform/posix/pages.h"

#include <stdlib.h>
#include <sys/mman.h>

namespace standin {
namespace {

// From here on a block is a mapping of its own: the C heap would hand back
// pages it already touched, which it must clear, and keeps them after a free.
const size_t kPageBlockBytes = 256 * 1024;
// From here on the mapping asks for transparent huge pages: one fault and one
// kernel clear per 2 MiB instead of per 4 KiB. A fresh 36 MB bitmap filled by
// one copy took 14.4 ms with plain pages and 3.6 ms with huge ones here.
const size_t kHugePageBytes = 2 * 1024 * 1024;

}  // namespace

bool IsPageBlock(size_t bytes) { return bytes >= kPageBlockBytes; }

void *AllocateZeroed(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (!IsPageBlock(bytes)) return calloc(1, bytes);
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // Only advice: where the system has no huge pages the block keeps plain ones.
    if (bytes >= kHugePageBytes) madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

void ReleaseZeroed(void *block, size_t bytes) {
    if (block == nullptr) return;
    if (bytes == 0) bytes = 1;
    if (IsPageBlock(bytes))
        munmap(block, bytes);
    else
        free(block);
}

}  // namespace standin
