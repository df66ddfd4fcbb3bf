// A heap left dirty on purpose, for the tests of buffers that are not
// cleared whole. No GoogleTest here.
#ifndef TIFFFILTER_TESTS_DIRTY_HEAP_H
#define TIFFFILTER_TESTS_DIRTY_HEAP_H

#include <stddef.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "base/heap.h"

// Leaves freed blocks of these sizes in FilterHeap, full of 0xA5, for the
// next allocations to reuse, so that a byte a decoder forgets to clear
// shows. False when a block cannot be had.
inline bool DirtyHeap(std::initializer_list<size_t> sizes) {
    std::vector<void *> blocks;
    bool all = true;
    for (size_t size : sizes) {
        void *block = AllocateBlock(1, static_cast<uint32_t>(size), 0);
        if (block == nullptr) {
            all = false;
            continue;
        }
        memset(block, 0xA5, size);
        blocks.push_back(block);
    }
    for (void *block : blocks) ReleaseBlock(block);
    return all;
}

#endif
