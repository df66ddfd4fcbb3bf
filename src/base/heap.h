// The module's private heap and the one way the filter takes memory from it.
// A leaf: every layer may include it.
#ifndef TIFFFILTER_BASE_HEAP_H
#define TIFFFILTER_BASE_HEAP_H

#include <stdint.h>

#include "platform/win32.h"

// Created at process attach, destroyed at detach (filter/module.cpp). Every
// buffer of the filter is taken from it.
extern HANDLE FilterHeap;

// *product = a x b when it fits in 32 bits; false (product untouched) when
// not. Every size the filter derives from the file is multiplied here.
inline bool MultiplySize(uint32_t a, uint32_t b, uint32_t *product) {
    if (b != 0 && a > UINT32_MAX / b) return false;
    *product = a * b;
    return true;
}

// count x size bytes from FilterHeap (flags as for HeapAlloc: HEAP_ZERO_MEMORY
// to have them cleared), or null when the product does not fit in 32 bits or
// the heap has no room. Released with ReleaseBlock.
inline void *AllocateBlock(uint32_t count, uint32_t size, DWORD flags) {
    uint32_t bytes = 0;
    if (!MultiplySize(count, size, &bytes)) return nullptr;
    return HeapAlloc(FilterHeap, flags, bytes);
}

// Returns a block of AllocateBlock to FilterHeap; null is accepted.
inline void ReleaseBlock(void *block) {
    if (block != nullptr) HeapFree(FilterHeap, 0, block);
}

#endif
