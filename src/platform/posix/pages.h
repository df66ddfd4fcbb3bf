// Memory for DIB sections and large heap blocks as Windows hands it out:
// demand-zero pages straight from the system, which cost nothing until they
// are first touched and are never cleared by us. Small blocks come from the
// C heap, cleared by calloc.
#ifndef TIFFFILTER_PLATFORM_POSIX_PAGES_H
#define TIFFFILTER_PLATFORM_POSIX_PAGES_H

#include <stddef.h>

namespace standin {

// `bytes` zero bytes (at least one), or null when the system has none.
void *AllocateZeroed(size_t bytes);
// Returns a block of AllocateZeroed, given the same size; null is accepted.
void ReleaseZeroed(void *block, size_t bytes);
// True when blocks of this size are pages of their own (ReleaseZeroed then
// unmaps them); false for blocks of the C heap.
bool IsPageBlock(size_t bytes);

}  // namespace standin

#endif
