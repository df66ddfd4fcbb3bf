// The TIFF container that both directory readers stand on: the header
// (classic and BigTIFF), the file's numbers read in its byte order, spans
// checked against the data, entries and where their values lie, values read
// by their type, and the chain of directories with its loop search and its
// one work budget (base/limits.h). Reads only inside the data; allocates
// nothing; owns nothing.
//
// The classic reader (tiff/directory.h) and the extended reader
// (tiff/extended_directory.h) are policies over it: each decides what an
// entry means and which failure comes first; the container only reads.
#ifndef TIFFFILTER_TIFF_CONTAINER_H
#define TIFFFILTER_TIFF_CONTAINER_H

#include <assert.h>
#include <stdint.h>

#include "tifffilter.h"
#include "tiff/tags.h"

struct TiffRational {
    uint32_t numerator;
    uint32_t denominator;
};

// The caller's bytes and what the header says of them. Sizes and offsets
// are 64-bit, so that the extended reader reads files past 4 GiB; the classic
// reader's data never reaches that.
struct TiffContainer {
    const uint8_t *data;
    uint64_t size;
    int32_t swapBytes;         // 1 for "MM" files
    int32_t bigTiff;           // 1 for a well-formed version 43 header
    uint32_t version;          // the header's version, also of one refused
    uint64_t firstDirectory;   // the offset of the first directory
};

// Reads the header of `size` bytes at `data` into *container. FILTER_OK;
// FILTER_ERR_BAD_DATA (null data or fewer than 9 bytes,
// FILTER_REASON_TOO_SHORT; a first directory inside the header,
// FILTER_REASON_DIRECTORY_OFFSET); FILTER_ERR_BYTE_ORDER (no "II" or "MM",
// FILTER_REASON_NOT_TIFF); FILTER_ERR_VERSION (neither 42 nor a BigTIFF
// header of 8-byte offsets, FILTER_REASON_VERSION). swapBytes and version
// are set as far as the header was read, also on failure.
FilterResult ReadContainerHeader(const uint8_t *data, uint64_t size, TiffContainer *container,
                                 FilterReason *reason);

// True when `length` bytes at `offset` lie wholly within the data; no sum
// can wrap.
inline bool IsSpanInData(const TiffContainer *container, uint64_t offset, uint64_t length) {
    return offset <= container->size && length <= container->size - offset;
}

// The bytes from `offset` (within the data) to its end, at most UINT32_MAX:
// what one segment, stream or table may span.
inline uint32_t BytesLeftFrom(const TiffContainer *container, uint64_t offset) {
    assert(offset <= container->size);
    const uint64_t left = container->size - offset;
    return left < UINT32_MAX ? static_cast<uint32_t>(left) : UINT32_MAX;
}

// Unsigned numbers at `offset` in the file's byte order; the bytes must lie
// within the data.
inline uint16_t ReadNumber16(const TiffContainer *container, uint64_t offset) {
    assert(IsSpanInData(container, offset, 2));
    const uint8_t *p = container->data + offset;
    return container->swapBytes ? static_cast<uint16_t>(p[0] << 8 | p[1])
                                : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline uint32_t ReadNumber32(const TiffContainer *container, uint64_t offset) {
    assert(IsSpanInData(container, offset, 4));
    const uint8_t *p = container->data + offset;
    return container->swapBytes
               ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
               : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

inline uint64_t ReadNumber64(const TiffContainer *container, uint64_t offset) {
    const uint64_t first = ReadNumber32(container, offset);
    const uint64_t second = ReadNumber32(container, offset + 4);
    return container->swapBytes ? first << 32 | second : second << 32 | first;
}

// An offset field: 4 bytes, or 8 in BigTIFF.
inline uint64_t ReadOffsetField(const TiffContainer *container, uint64_t offset) {
    return container->bigTiff ? ReadNumber64(container, offset) : ReadNumber32(container, offset);
}

// Bytes of one value of a TIFF field type; 0 for a type TIFF does not define.
uint32_t TiffTypeSize(uint16_t type);

// BYTE, SHORT, LONG, IFD, LONG8, IFD8.
bool IsUnsignedIntegerType(uint16_t type);

// Where a directory lies: its entries and the link to the next one.
struct DirectorySpan {
    uint64_t offset;        // file offset of its entry count
    uint64_t entries;       // file offset of the first entry
    uint32_t entryCount;
    uint32_t entrySize;     // 12, or 20 in BigTIFF
    uint64_t link;          // file offset of the next-directory offset
};

// The directory at `offset`, its count and entries within the data.
// FILTER_ERR_BAD_DATA (its count outside the data, FILTER_REASON_DIRECTORY_OUTSIDE;
// a count of 0, FILTER_REASON_EMPTY_DIRECTORY); FILTER_ERR_OUT_OF_RANGE (entries
// past the end, FILTER_REASON_DIRECTORY_OUTSIDE).
FilterResult LocateDirectory(const TiffContainer *container, uint64_t offset,
                             DirectorySpan *span, FilterReason *reason);

// One entry in host form; `values` is where its values lie (the entry's own
// value field when they fit in it), not yet checked against the data.
struct TiffField {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    uint64_t values;
    uint64_t field;         // file offset of the entry's value field
};

// The entry whose 12 (BigTIFF 20) bytes start at `at`, within the data.
TiffField ReadFieldAt(const TiffContainer *container, uint64_t at);

inline TiffField ReadDirectoryField(const TiffContainer *container, const DirectorySpan *span,
                                    uint32_t index) {
    assert(index < span->entryCount);
    return ReadFieldAt(container, span->entries + static_cast<uint64_t>(index) * span->entrySize);
}

// The number a classic directory's entry gives whatever its type: the first
// SHORT of the value field when it holds up to two SHORTs, else the whole
// field as one LONG (the value, or the offset of the values).
inline uint32_t ClassicFieldNumber(const TiffContainer *container, const TiffField *field) {
    if (field->type == kTypeShort && field->count <= 2) return ReadNumber16(container, field->field);
    return ReadNumber32(container, field->field);
}

// The values of one entry where they lie: count elements of `type` from file
// offset `offset`. count 0: absent. An array a reader accepts lies wholly
// within the data.
struct TiffArray {
    uint16_t type;
    uint32_t count;
    uint64_t offset;
};

// The entry's values as an array within the data; false when its type has
// no size, its count is 0 or above 32 bits, or its values run past the data.
bool FieldArray(const TiffContainer *container, const TiffField *field, TiffArray *array);

// Element `index` (below array->count) as an unsigned number, read by its
// type: BYTE, SHORT, LONG, LONG8, IFD and IFD8 elements (and the same bytes
// of the signed types); the numerator of a RATIONAL.
uint64_t ReadArrayValue(const TiffContainer *container, const TiffArray *array, uint32_t index);

// The RATIONAL at `index` as numerator and denominator.
TiffRational ReadArrayRational(const TiffContainer *container, const TiffArray *array,
                               uint32_t index);

// The first value of an integer entry, read by its type and saturated to 32
// bits; false for a non-integer type or values outside the data.
bool FieldInteger(const TiffContainer *container, const TiffField *field, uint32_t *value);

// The walk along the chain of directories, bounded twice. A chain that leads
// back to a directory already seen is caught by Brent's cycle search over
// directory offsets: no memory, and it finds the loop within twice the
// chain's length (the chain is a pure function of the offset, so a repeated
// offset means the chain never ends). Overlapping directories can form long
// chains without repeating an offset, so the entries examined are bounded by
// ChainEntriesAllowed (base/limits.h) too.
struct ChainWalk {
    uint64_t saved;
    uint32_t power;
    uint32_t steps;
    uint64_t entriesLeft;
};

void StartChainWalk(ChainWalk *walk, uint64_t fileSize, uint64_t firstDirectory);

// Takes a directory's entries from the budget; false when they exceed it.
bool SpendChainEntries(ChainWalk *walk, uint32_t count);

// Moves on to the directory at `directory`; false when it closes a loop.
bool StepChainWalk(ChainWalk *walk, uint64_t directory);

// True when a directory marks itself as a main image: no NewSubfileType of a
// reduced-resolution image or a transparency mask (bits 0 and 2) that is not
// also a page (bit 1), no SubfileType 2, no PhotometricInterpretation 4.
// Entries are read as ClassicFieldNumber in a classic file, by their type in
// BigTIFF; one that cannot be read marks nothing.
bool IsMainImageDirectory(const TiffContainer *container, const DirectorySpan *span);

// The pages of the chain from the first directory: its distinct directories
// (a link of 0, outside the data or to a directory that cannot be read ends
// it; a loop ends it where it closes; ChainEntriesAllowed ends it where it
// runs out), of them the main images.
struct ChainPages {
    uint32_t pageCount;       // main images
    int32_t found;            // 1 when page `wanted` is among them
    DirectorySpan chosen;     // the directory of that page
    int32_t cut;              // 1 when the budget ended the chain
};

// Walks the chain for page `wanted` (from 0). FILTER_OK with *pages filled
// in, or LocateDirectory's failure for the first directory. Work linear in
// the data.
FilterResult WalkChainPages(const TiffContainer *container, uint32_t wanted, ChainPages *pages,
                            FilterReason *reason);

#endif
