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
// the heap has no room. Released with ReleaseBlock, never with HeapFree: each
// block carries a small header before the bytes it hands out, which links it
// into the thread's open ledger, if any (below).
void *AllocateBlock(uint32_t count, uint32_t size, DWORD flags);

// Returns a block of AllocateBlock to FilterHeap; null is accepted.
void ReleaseBlock(void *block);

// The links that every block carries; a ledger holds the list of its blocks.
struct HeapLinks {
    HeapLinks *previous;
    HeapLinks *next;
};

// The blocks a guarded call takes. A fault may end the call anywhere, with
// blocks held only by locals that the long jump discards: the ledger is what
// still knows them. OpenHeapLedger makes it the calling thread's open ledger
// (nested inside the one open before); every block allocated on the thread
// from then on is in it until released. CloseHeapLedger, called last on the
// call's way out after everything the call releases itself, puts the outer
// ledger back and, with `releaseAll` (the call faulted), releases every block
// still in it; otherwise the blocks left (those the call keeps, none for a
// conversion) pass to the outer ledger. The ledger must be the innermost open
// one of the thread when closed.
struct HeapLedger {
    HeapLinks blocks;   // a ring through the blocks, this link its start
    HeapLedger *outer;
};
void OpenHeapLedger(HeapLedger *ledger);
void CloseHeapLedger(HeapLedger *ledger, bool releaseAll);

// For a worker thread's ledger: puts the thread's outer ledger back and keeps
// the blocks in this one, until the calling thread, once every worker has
// returned, moves them into its own open ledger with MergeHeapLedger (or lets
// them go untracked when none is open). A ledger never opened (zeroed) holds
// nothing.
void SetAsideHeapLedger(HeapLedger *ledger);
void MergeHeapLedger(HeapLedger *ledger);

#endif
