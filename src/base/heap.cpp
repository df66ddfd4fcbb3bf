#include "base/heap.h"

#include <stddef.h>

#include "base/work_meter.h"

namespace {

// The header in front of every block: its links, padded so that the bytes
// handed out keep HeapAlloc's alignment.
union BlockHeader {
    HeapLinks links;
    unsigned char padding[16];
};
static_assert(sizeof(BlockHeader) == 16, "a block's header keeps 16-byte alignment");

thread_local HeapLedger *openLedger = nullptr;

BlockHeader *HeaderOf(void *block) { return static_cast<BlockHeader *>(block) - 1; }

void Unlink(HeapLinks *links) {
    if (links->next == nullptr) return;   // taken while no ledger was open
    links->previous->next = links->next;
    links->next->previous = links->previous;
    links->previous = nullptr;
    links->next = nullptr;
}

}  // namespace

void *AllocateBlock(uint32_t count, uint32_t size, DWORD flags) {
    uint32_t bytes = 0;
    if (!MultiplySize(count, size, &bytes) || bytes > UINT32_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader *header = static_cast<BlockHeader *>(HeapAlloc(FilterHeap, flags, bytes + sizeof(BlockHeader)));
    if (header == nullptr) return nullptr;
    MeterBytesAllocated(bytes);
    HeapLinks *links = &header->links;
    if (HeapLedger *ledger = openLedger) {
        links->previous = &ledger->blocks;
        links->next = ledger->blocks.next;
        ledger->blocks.next->previous = links;
        ledger->blocks.next = links;
    } else {
        links->previous = nullptr;
        links->next = nullptr;
    }
    return header + 1;
}

void ReleaseBlock(void *block) {
    if (block == nullptr) return;
    BlockHeader *header = HeaderOf(block);
    Unlink(&header->links);
    HeapFree(FilterHeap, 0, header);
}

void OpenHeapLedger(HeapLedger *ledger) {
    ledger->blocks.previous = &ledger->blocks;
    ledger->blocks.next = &ledger->blocks;
    ledger->outer = openLedger;
    openLedger = ledger;
}

void SetAsideHeapLedger(HeapLedger *ledger) { openLedger = ledger->outer; }

void MergeHeapLedger(HeapLedger *ledger) {
    HeapLinks *const start = &ledger->blocks;
    if (start->next == nullptr) return;
    while (start->next != start) {
        HeapLinks *links = start->next;
        Unlink(links);
        if (HeapLedger *open = openLedger) {
            links->previous = &open->blocks;
            links->next = open->blocks.next;
            open->blocks.next->previous = links;
            open->blocks.next = links;
        }
    }
}

void CloseHeapLedger(HeapLedger *ledger, bool releaseAll) {
    openLedger = ledger->outer;
    HeapLinks *const start = &ledger->blocks;
    while (start->next != start) {
        HeapLinks *links = start->next;
        Unlink(links);
        BlockHeader *header = reinterpret_cast<BlockHeader *>(reinterpret_cast<unsigned char *>(links) -
                                                              offsetof(BlockHeader, links));
        if (releaseAll) {
            HeapFree(FilterHeap, 0, header);
        } else if (HeapLedger *outer = ledger->outer) {
            links->previous = &outer->blocks;
            links->next = outer->blocks.next;
            outer->blocks.next->previous = links;
            outer->blocks.next = links;
        }
    }
}
