// Stand-in for the kernel and user calls: heaps, files, global memory, cursor.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <unordered_map>

#include "platform/posix/objects.h"
#include "platform/posix/pages.h"
#include "platform/posix/standin.h"
#include "platform/win32.h"

namespace standin {
namespace {

struct Heap : Object {
    Heap() : Object(ObjectKind::Heap) {}
    ~Heap() override {
        for (auto &block : blocks) ReleaseZeroed(block.first, block.second);
    }
    std::unordered_map<void *, size_t> blocks;
};

struct File : Object {
    explicit File(int d) : Object(ObjectKind::File), descriptor(d) {}
    ~File() override { close(descriptor); }
    int descriptor;
};

struct Global : Object {
    Global() : Object(ObjectKind::Global) {}
    ~Global() override { free(memory); }
    void *memory = nullptr;
    size_t size = 0;
    int locks = 0;
};

struct Cursor : Object {
    Cursor() : Object(ObjectKind::Cursor) {}
};

std::atomic<uint64_t> liveBlocks{0};
std::atomic<uint64_t> allocationAttempts{0};
std::atomic<uint64_t> failingAllocation{0};
std::atomic<uint32_t> nextReadLimit{~0u};
std::atomic<uint32_t> readsBeforeLimit{0};
std::atomic<uint64_t> allocationCap{0};

// Per thread, as Win32 keeps them: one thread's wait cursor is never the
// cursor another thread restores.
thread_local int displayCount = 0;
thread_local uintptr_t currentCursor = 0;

// True when this allocation is the one a test asked to fail.
bool AllocationFails() {
    uint64_t attempt = ++allocationAttempts;
    uint64_t failing = failingAllocation.load();
    if (failing != 0 && attempt == failing) {
        failingAllocation = 0;
        return true;
    }
    return false;
}

// A block for HeapAlloc. Large ones are demand-zero pages, as a Win32 heap
// takes them from the system, whatever the flags; a zero-byte request still
// gives a distinct block, as Win32 does.
void *NewBlock(DWORD flags, size_t bytes) {
    if ((flags & HEAP_ZERO_MEMORY) || IsPageBlock(bytes)) return AllocateZeroed(bytes);
    return malloc(bytes ? bytes : 1);
}

uintptr_t CursorHandle(LPCSTR name) {
    // One permanent cursor object per resource id, like the system's shared cursors.
    static std::unordered_map<uintptr_t, uintptr_t> *cursors =
        new std::unordered_map<uintptr_t, uintptr_t>;
    uintptr_t id = reinterpret_cast<uintptr_t>(name);
    auto found = cursors->find(id);
    if (found != cursors->end()) return found->second;
    std::unique_ptr<Object> cursor(new (std::nothrow) Cursor);
    if (!cursor) return 0;
    uintptr_t handle = RegisterPermanentObject(std::move(cursor));
    cursors->emplace(id, handle);
    return handle;
}

}  // namespace

bool ExceedsAllocationCap(uint64_t bytes) {
    uint64_t cap = allocationCap.load();
    return cap != 0 && bytes > cap;
}

uint64_t LiveHeapBlocks() { return liveBlocks.load(); }
uint64_t HeapAllocationAttempts() { return allocationAttempts.load(); }
void FailHeapAllocation(uint64_t nth) {
    failingAllocation = nth == 0 ? 0 : allocationAttempts.load() + nth;
}
void CapAllocationSize(uint64_t bytes) { allocationCap = bytes; }
int CursorDisplayCount() { return displayCount; }
HCURSOR CurrentCursor() { return MakeHandle<HCURSOR>(currentCursor); }
void LimitNextFileRead(uint32_t limit, uint32_t skipped) {
    readsBeforeLimit = skipped;
    nextReadLimit = limit;
}

}  // namespace standin

using namespace standin;

HANDLE HeapCreate(DWORD, size_t, size_t) {
    std::unique_ptr<Object> heap(new (std::nothrow) Heap);
    if (!heap) return nullptr;
    return MakeHandle<HANDLE>(RegisterObject(std::move(heap)));
}

BOOL HeapDestroy(HANDLE heap) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    std::unique_ptr<Object> object = RemoveObject(HandleValue(heap), ObjectKind::Heap);
    if (!object) return FALSE;
    liveBlocks -= static_cast<Heap *>(object.get())->blocks.size();
    return TRUE;
}

LPVOID HeapAlloc(HANDLE handle, DWORD flags, size_t bytes) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Heap *heap = FindAs<Heap>(HandleValue(handle), ObjectKind::Heap);
    if (heap == nullptr || AllocationFails() || ExceedsAllocationCap(bytes)) return nullptr;
    void *block = NewBlock(flags, bytes);
    if (block == nullptr) return nullptr;
    heap->blocks.emplace(block, bytes);
    liveBlocks++;
    return block;
}

LPVOID HeapReAlloc(HANDLE handle, DWORD flags, LPVOID block, size_t bytes) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Heap *heap = FindAs<Heap>(HandleValue(handle), ObjectKind::Heap);
    if (heap == nullptr) return nullptr;
    auto found = heap->blocks.find(block);
    if (found == heap->blocks.end() || AllocationFails() || ExceedsAllocationCap(bytes))
        return nullptr;
    size_t oldSize = found->second;
    void *moved = nullptr;
    if (!IsPageBlock(oldSize) && !IsPageBlock(bytes)) {
        moved = realloc(block, bytes ? bytes : 1);
        if (moved == nullptr) return nullptr;
        if ((flags & HEAP_ZERO_MEMORY) && bytes > oldSize)
            memset(static_cast<char *>(moved) + oldSize, 0, bytes - oldSize);
    } else {
        // Into or out of pages of its own: a new block and one copy. A grown
        // page block is zero beyond the copy already.
        moved = NewBlock(flags, bytes);
        if (moved == nullptr) return nullptr;
        memcpy(moved, block, oldSize < bytes ? oldSize : bytes);
        ReleaseZeroed(block, oldSize);
    }
    heap->blocks.erase(found);
    heap->blocks.emplace(moved, bytes);
    return moved;
}

BOOL HeapFree(HANDLE handle, DWORD, LPVOID block) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Heap *heap = FindAs<Heap>(HandleValue(handle), ObjectKind::Heap);
    if (heap == nullptr) return FALSE;
    if (block == nullptr) return TRUE;
    auto found = heap->blocks.find(block);
    if (found == heap->blocks.end()) return FALSE;
    ReleaseZeroed(block, found->second);
    heap->blocks.erase(found);
    liveBlocks--;
    return TRUE;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, SECURITY_ATTRIBUTES *, DWORD disposition,
                   DWORD, HANDLE) {
    // Only what the filter needs: opening an existing file for reading.
    if (path == nullptr || access != GENERIC_READ || disposition != OPEN_EXISTING)
        return INVALID_HANDLE_VALUE;
    int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return INVALID_HANDLE_VALUE;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(descriptor);
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<Object> file(new (std::nothrow) File(descriptor));
    if (!file) {
        close(descriptor);
        return INVALID_HANDLE_VALUE;
    }
    return MakeHandle<HANDLE>(RegisterObject(std::move(file)));
}

DWORD GetFileSize(HANDLE handle, DWORD *sizeHigh) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    File *file = FindAs<File>(HandleValue(handle), ObjectKind::File);
    struct stat info;
    if (file == nullptr || fstat(file->descriptor, &info) != 0) return INVALID_FILE_SIZE;
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, DWORD *bytesRead,
              OVERLAPPED *overlapped) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    File *file = FindAs<File>(HandleValue(handle), ObjectKind::File);
    if (bytesRead != nullptr) *bytesRead = 0;
    if (file == nullptr || overlapped != nullptr || (buffer == nullptr && bytesToRead != 0))
        return FALSE;
    uint32_t limit = ~0u;
    if (nextReadLimit != ~0u) {
        if (readsBeforeLimit > 0) {
            readsBeforeLimit--;
        } else {
            limit = nextReadLimit.exchange(~0u);
        }
    }
    DWORD wanted = bytesToRead < limit ? bytesToRead : limit;
    DWORD done = 0;
    while (done < wanted) {
        ssize_t got = read(file->descriptor, static_cast<char *>(buffer) + done, wanted - done);
        if (got < 0) return FALSE;
        if (got == 0) break;
        done += static_cast<DWORD>(got);
    }
    if (bytesRead != nullptr) *bytesRead = done;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    if (RemoveObject(HandleValue(handle), ObjectKind::File)) return TRUE;
    return RemoveObject(HandleValue(handle), ObjectKind::Thread) ? TRUE : FALSE;
}

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    void *memory = (flags & GMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (memory == nullptr) return nullptr;
    std::unique_ptr<Global> global(new (std::nothrow) Global);
    if (!global) {
        free(memory);
        return nullptr;
    }
    global->memory = memory;
    global->size = bytes;
    return MakeHandle<HGLOBAL>(RegisterObject(std::move(global)));
}

LPVOID GlobalLock(HGLOBAL handle) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Global *global = FindAs<Global>(HandleValue(handle), ObjectKind::Global);
    if (global == nullptr) return nullptr;
    global->locks++;
    return global->memory;
}

BOOL GlobalUnlock(HGLOBAL handle) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Global *global = FindAs<Global>(HandleValue(handle), ObjectKind::Global);
    if (global == nullptr || global->locks == 0) return FALSE;
    global->locks--;
    return global->locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
    // Win32 returns null on success and the handle itself on failure.
    return RemoveObject(HandleValue(handle), ObjectKind::Global) ? nullptr : handle;
}

size_t GlobalSize(HGLOBAL handle) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Global *global = FindAs<Global>(HandleValue(handle), ObjectKind::Global);
    return global == nullptr ? 0 : global->size;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    // System cursors only: named by resource id, loaded without an instance.
    if (instance != nullptr || reinterpret_cast<uintptr_t>(name) > 0xFFFF) return nullptr;
    return MakeHandle<HCURSOR>(CursorHandle(name));
}

HCURSOR SetCursor(HCURSOR cursor) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    uintptr_t previous = currentCursor;
    uintptr_t value = HandleValue(cursor);
    if (value != 0 && FindObject(value, ObjectKind::Cursor) == nullptr) return MakeHandle<HCURSOR>(previous);
    currentCursor = value;
    return MakeHandle<HCURSOR>(previous);
}

int ShowCursor(BOOL show) {
    displayCount += show ? 1 : -1;
    return displayCount;
}
