// The directory reader: header, directory chain, entries, and the validation
// and derived geometry of the one image that is read.
#ifndef TIFFFILTER_TIFF_DIRECTORY_H
#define TIFFFILTER_TIFF_DIRECTORY_H

#include <stdint.h>

#include "platform/win32.h"
#include "tifffilter.h"
#include "tiff/context.h"
#include "tiff/tags.h"

// One 12-byte directory entry in host form. For a SHORT entry with a count of
// at most 2, value and secondValue are its two SHORTs; for every other entry
// value is the whole value field as one 32-bit number (the value itself, or the
// offset of the values) and secondValue is 0.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
    uint32_t secondValue;
};

// Checks the header, walks the chain to the first directory that is neither a
// reduced-resolution image nor a transparency mask, parses and validates it and
// derives rowsPerStrip, bitsPerPixel, rowBytes, xDpi and yDpi. The context must
// be zeroed with fileData, cursor and fileSize set. On failure the context may
// hold arrays: the caller releases them with FreeTiffContext; context->reason
// tells why, and the fields hold what was read up to the failure.
FilterResult LoadTiffImage(TiffContext *context);

// Returns the entry count of the first directory with cursor on its first
// entry, or 0 with the failure in *status (status may be null).
uint16_t ReadTiffHeader(TiffContext *context, FilterResult *status);

// The checks of ReadTiffHeader that the header's 8 bytes (fileData) and
// fileSize alone decide: the byte-order mark, the version, and a first
// directory that starts past the header and has its count inside the file.
// Reads no byte past the eighth; FILTER_OK with *firstOffset set, or the
// code ReadTiffHeader fails with. Sets swapBytes.
FilterResult CheckTiffHeader(TiffContext *context, uint32_t *firstOffset);

// With cursor on a next-directory offset: returns the entry count of the next
// directory with cursor on its first entry; 0 with *status FILTER_OK at the end
// of the chain, or 0 with the failure.
uint16_t ReadNextDirectory(TiffContext *context, FilterResult *status);

// Acts on entryCount entries from cursor, tag by tag; sets *skip to 1 when the
// directory is one to pass over. Leaves cursor after the last entry. The value
// arrays are read once, for the last occurrence of each tag, after the
// entries; those of a directory to pass over are checked but not read.
FilterResult ParseDirectory(TiffContext *context, uint32_t entryCount, int32_t *skip);

// Reads the RATIONAL at the entry's value offset. 1 on success; 0 when its 8
// bytes are not within the data (rational untouched).
int32_t ReadRational(const TiffContext *context, const TiffEntry *entry, TiffRational *rational);

// The entry's SHORT or LONG values widened to 32 bits, in a new FilterHeap
// block of entry->count values owned by the caller; null for another type, a
// count of 0, values outside the data or no memory.
uint32_t *ReadValueArray(const TiffContext *context, const TiffEntry *entry);

// True when ReadValueArray would find the entry's values (SHORT or LONG, a
// count of 1 or more, within the data); only memory can fail it then. O(1).
bool IsValueArrayReadable(const TiffContext *context, const TiffEntry *entry);

// The main images of the chain (directories that are neither a
// reduced-resolution image nor a transparency mask; pages count), walked
// with LoadTiffImage's bounds from the header on. Stops without failing at
// the first directory or link that lies outside the data, a loop or the
// bound; 0 when the header is not a classic TIFF header. Reads only the data.
uint32_t CountMainImages(const TiffContext *context);

// 1 for compressions 1, 2, 5 and 32773; 0 otherwise.
int32_t IsSupportedCompression(uint32_t compression);

#endif
