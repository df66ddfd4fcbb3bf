// The 24-bit top-down DIB section and the expansion of packed rows into it.
#ifndef TIFFFILTER_BITMAP_DIB_H
#define TIFFFILTER_BITMAP_DIB_H

#include <stddef.h>
#include <stdint.h>

#include "base/heap.h"
#include "platform/win32.h"

// Creates a DIB section of bitCount bits, width x |height|, rows top-down
// (the header's height is always negative). *bitsOut receives the section's
// pixel memory, or null, from CreateDIBSection; it is not touched when the
// BITMAPINFO cannot be allocated. Returns the bitmap, owned by the caller
// (DeleteObject), or null.
HBITMAP CreateTopDownDib(int32_t width, int32_t height, uint16_t bitCount, void **bitsOut,
                         HDC deviceContext);

// The colour entries of a palette depth (1, 4 or 8 bits) made ready for
// expanding rows: at 1 bit, the 24 bitmap bytes of each byte value's eight
// pixels. Made once per image, so that expanding a few rows at a time costs
// no more than expanding them all at once.
struct PaletteExpansion {
    const RGBQUAD *colors;
    uint32_t depth;
    uint8_t patterns[256][24];
};

// Sets up `expansion` for `depth` (1, 4 or 8) and colors (not null).
void PreparePaletteExpansion(PaletteExpansion *expansion, uint32_t depth, const RGBQUAD *colors);

// Expands `rows` rows of `width` packed pixels into 24-bit rows at
// destination, DibStride(width, 24) bytes apart. Source row k starts
// k x sourceStep bytes after source (the step may be negative); it is read
// as the file packs pixels: 1-bit pixel 0 in the top bit, 4-bit pixel 0 in
// the high half. Bytes past 3 x width in a destination row are not written.
void ExpandPackedRows(const PaletteExpansion *expansion, uint8_t *destination,
                      const uint8_t *source, ptrdiff_t sourceStep, int32_t width, int32_t rows);

// Fills `rows` 24-bit rows of `width` pixels at destination,
// DibStride(width, 24) bytes apart, with `color`: the rows of pixel value 0.
// Bytes past 3 x width in a row are not written.
void FillDibRows(uint8_t *destination, int32_t width, int32_t rows, const RGBQUAD &color);

// Bytes per row of a DIB of that depth: width x depth bits brought up to a
// multiple of 4 bytes.
inline size_t DibStride(uint32_t width, uint32_t depth) {
    return (size_t)(((uint64_t)width * depth + 31) / 32 * 4);
}

// True when the pixel memory of a DIB section of that size and depth, stride
// x height bytes, stays within 2 GiB - 1, the most CreateDIBSection makes.
inline bool IsDibSizeSupported(uint32_t width, uint32_t height, uint32_t depth) {
    uint32_t rowBits = 0;
    uint32_t size = 0;
    if (!MultiplySize(width, depth, &rowBits) || rowBits > UINT32_MAX - 31) return false;
    return MultiplySize((rowBits + 31) / 32 * 4, height, &size) && size <= INT32_MAX;
}

#endif
