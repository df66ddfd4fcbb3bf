#include "platform/posix/pages.h"

#include <stdlib.h>
#include <sys/mman.h>

namespace standin {
namespace {

// From here on a block is a mapping of its own: the C heap would hand back
// pages it already touched, which it must clear, and keeps them after a free.
const size_t kPageBlockBytes = 256 * 1024;
// No block asks for transparent huge pages (MADV_HUGEPAGE): they pay only
// while the system has 2 MiB of free memory at hand, and on a virtual machine
// that hands freed memory back to its host they cost more than plain pages
// for a conversion that follows a pause. `tifffilter convert` of an RGB
// photograph to /dev/null, advice against none, THP `madvise`:
//   back to back (median of paired ratios):  1 MP 0.73, 4 MP 0.50, 16 MP 0.40,
//       64 MP 0.35-0.44, 150 MP 0.31-0.72 (8-bit gray LZW 1.02, 0.71, 0.54,
//       0.51, 0.65-0.98)
//   after 2.5-4 s idle (ms, runs taken in turn): 1 MP 8-16 against 8-18,
//       2 MP 12-24 against 11-20, 4 MP 9-49 against 12-20, 16 MP 79-204 against 47-174,
//       64 MP 65-491 against 197-256, 150 MP 1160-1412 against 347-514
//   with THP `never`: 0.98 to 1.02 at every size (the advice does nothing).
// After a pause the advice gains nothing up to 2 MP and loses up to 3.5x from
// 4 MP on, so plain pages are the rule at every size.

}  // namespace

bool IsPageBlock(size_t bytes) { return bytes >= kPageBlockBytes; }

void *AllocateZeroed(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (!IsPageBlock(bytes)) return calloc(1, bytes);
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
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
