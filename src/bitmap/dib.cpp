#include "bitmap/dib.h"

#include <assert.h>
#include <string.h>

#include "base/heap.h"

HBITMAP CreateTopDownDib(int32_t width, int32_t height, uint16_t bitCount, void **bitsOut,
                         HDC deviceContext) {
    BITMAPINFO *info =
        static_cast<BITMAPINFO *>(AllocateBlock(1, sizeof(BITMAPINFO), HEAP_ZERO_MEMORY));
    if (info == nullptr) return nullptr;
    // -|height| without overflow: INT32_MIN stays itself, which CreateDIBSection refuses.
    int32_t rows = height < 0 ? height : (int32_t)(0u - (uint32_t)height);
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = rows;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bitCount;
    info->bmiHeader.biCompression = BI_RGB;
    HBITMAP bitmap = CreateDIBSection(deviceContext, info, DIB_RGB_COLORS, bitsOut, nullptr, 0);
    ReleaseBlock(info);
    return bitmap;
}

namespace {

// The walk shared by the converters: the k-th source row taken goes to
// destination row k; bottom-up sources are taken from their last row.
struct RowWalk {
    const uint8_t *source;   // first source row to take
    ptrdiff_t sourceStep;    // signed distance to the next one
    uint8_t *destination;
    size_t destinationStride;
};

RowWalk StartWalk(uint8_t *destination, const uint8_t *source, uint32_t depth, int32_t width,
                  int32_t height, int32_t sourceTopDown) {
    RowWalk walk;
    size_t sourceStride = DibStride((uint32_t)width, depth);
    walk.destinationStride = DibStride((uint32_t)width, 24);
    walk.destination = destination;
    if (sourceTopDown != 0) {
        walk.source = source;
        walk.sourceStep = (ptrdiff_t)sourceStride;
    } else {
        walk.source = source + (size_t)(height - 1) * sourceStride;
        walk.sourceStep = -(ptrdiff_t)sourceStride;
    }
    return walk;
}

inline void PutColor(uint8_t *out, const RGBQUAD &color) {
    out[0] = color.rgbBlue;
    out[1] = color.rgbGreen;
    out[2] = color.rgbRed;
}

// RGBQUAD lies in memory as blue, green, red, reserved: one 4-byte copy writes
// a pixel's three bytes and one byte of the next pixel, which that pixel's own
// copy then overwrites. At 4 and 8 bits every pixel but a row's last is written
// this way; the last gets PutColor, so no byte past 3 x width is ever touched.
inline void PutColorAndSpill(uint8_t *out, const RGBQUAD &color) { memcpy(out, &color, 4); }

inline void AdvanceWalk(RowWalk *walk, int32_t row, int32_t height) {
    // Stop before stepping the source pointer past its first row.
    if (row + 1 < height) walk->source += walk->sourceStep;
    walk->destination += walk->destinationStride;
}

inline uint32_t Value1(const uint8_t *in, int32_t x) { return in[x >> 3] >> (7 - (x & 7)) & 1; }
inline uint32_t Value4(const uint8_t *in, int32_t x) {
    return (x & 1) ? in[x >> 1] & 0x0F : in[x >> 1] >> 4;
}

}  // namespace

void PreparePaletteExpansion(PaletteExpansion *expansion, uint32_t depth, const RGBQUAD *colors) {
    assert(depth == 1 || depth == 4 || depth == 8);
    assert(colors != nullptr);
    expansion->colors = colors;
    expansion->depth = depth;
    if (depth != 1) return;
    // The 24 bitmap bytes of the eight pixels of every byte value, made from
    // the two colours: one copy for every eight pixels instead of eight
    // lookups (docs/benchmarks.md, "One-bit expansion").
    for (uint32_t value = 0; value < 256; value++)
        for (uint32_t bit = 0; bit < 8; bit++)
            PutColor(expansion->patterns[value] + 3 * bit, colors[value >> (7 - bit) & 1]);
}

namespace {

void ExpandRow1(const PaletteExpansion *expansion, uint8_t *out, const uint8_t *in, int32_t width) {
    const RGBQUAD *colors = expansion->colors;
    int32_t x = 0;
    for (; x + 8 <= width; x += 8, out += 24) memcpy(out, expansion->patterns[in[x >> 3]], 24);
    for (; x < width; x++, out += 3) PutColor(out, colors[Value1(in, x)]);
}

void ExpandRow4(const RGBQUAD *colors, uint8_t *out, const uint8_t *in, int32_t width) {
    const int32_t last = width - 1;
    int32_t x = 0;
    for (; x + 2 <= last; x += 2) {
        uint32_t bits = in[x >> 1];
        PutColorAndSpill(out, colors[bits >> 4]);
        PutColorAndSpill(out + 3, colors[bits & 0x0F]);
        out += 6;
    }
    for (; x < last; x++, out += 3) PutColorAndSpill(out, colors[Value4(in, x)]);
    PutColor(out, colors[Value4(in, last)]);
}

void ExpandRow8(const RGBQUAD *colors, uint8_t *out, const uint8_t *in, int32_t width) {
    const int32_t last = width - 1;
    for (int32_t x = 0; x < last; x++, out += 3) PutColorAndSpill(out, colors[in[x]]);
    PutColor(out, colors[in[last]]);
}

}  // namespace

void ExpandPackedRows(const PaletteExpansion *expansion, uint8_t *destination,
                      const uint8_t *source, ptrdiff_t sourceStep, int32_t width, int32_t rows) {
    if (width <= 0 || rows <= 0) return;
    const size_t destinationStride = DibStride((uint32_t)width, 24);
    for (int32_t row = 0; row < rows; row++) {
        switch (expansion->depth) {
        case 1:
            ExpandRow1(expansion, destination, source, width);
            break;
        case 4:
            ExpandRow4(expansion->colors, destination, source, width);
            break;
        default:
            ExpandRow8(expansion->colors, destination, source, width);
            break;
        }
        destination += destinationStride;
        // Stop before stepping the source pointer past its last row.
        if (row + 1 < rows) source += sourceStep;
    }
}

void FillDibRows(uint8_t *destination, int32_t width, int32_t rows, const RGBQUAD &color) {
    if (width <= 0 || rows <= 0) return;
    const size_t stride = DibStride((uint32_t)width, 24);
    uint8_t *first = destination;
    for (int32_t x = 0; x + 1 < width; x++) PutColorAndSpill(first + 3 * x, color);
    PutColor(first + 3 * (size_t)(width - 1), color);
    for (int32_t row = 1; row < rows; row++) memcpy(first + row * stride, first, 3 * (size_t)width);
}

namespace {

// ExpandRows1, 4 and 8: the walk of ConvertRowsToDib over a padded raster.
void ExpandRaster(uint8_t *destination, const uint8_t *source, uint32_t depth, int32_t width,
                  int32_t height, const RGBQUAD *colors, int32_t sourceTopDown) {
    if (colors == nullptr || width <= 0 || height <= 0) return;
    // Large at 1 bit (6 KiB), made once for the whole raster.
    PaletteExpansion expansion;
    PreparePaletteExpansion(&expansion, depth, colors);
    RowWalk walk = StartWalk(destination, source, depth, width, height, sourceTopDown);
    ExpandPackedRows(&expansion, walk.destination, walk.source, walk.sourceStep, width, height);
}

}  // namespace

void ExpandRows1(uint8_t *destination, const uint8_t *source, int32_t width, int32_t height,
                 const RGBQUAD *colors, int32_t sourceTopDown) {
    ExpandRaster(destination, source, 1, width, height, colors, sourceTopDown);
}

void ExpandRows4(uint8_t *destination, const uint8_t *source, int32_t width, int32_t height,
                 const RGBQUAD *colors, int32_t sourceTopDown) {
    ExpandRaster(destination, source, 4, width, height, colors, sourceTopDown);
}

void ExpandRows8(uint8_t *destination, const uint8_t *source, int32_t width, int32_t height,
                 const RGBQUAD *colors, int32_t sourceTopDown) {
    ExpandRaster(destination, source, 8, width, height, colors, sourceTopDown);
}

void CopyRows24(uint8_t *destination, const uint8_t *source, int32_t width, int32_t height,
                int32_t sourceTopDown) {
    if (width <= 0 || height <= 0) return;
    RowWalk walk = StartWalk(destination, source, 24, width, height, sourceTopDown);
    const size_t rowBytes = (size_t)width * 3;
    for (int32_t row = 0; row < height; row++) {
        memcpy(walk.destination, walk.source, rowBytes);
        AdvanceWalk(&walk, row, height);
    }
}

void ConvertRowsToDib(uint8_t *destination, const uint8_t *source, uint32_t bitsPerPixel,
                      int32_t width, int32_t height, const RGBQUAD *colors,
                      int32_t sourceTopDown) {
    switch (bitsPerPixel) {
    case 1:
        ExpandRows1(destination, source, width, height, colors, sourceTopDown);
        break;
    case 4:
        ExpandRows4(destination, source, width, height, colors, sourceTopDown);
        break;
    case 8:
        ExpandRows8(destination, source, width, height, colors, sourceTopDown);
        break;
    case 24:
        CopyRows24(destination, source, width, height, sourceTopDown);
        break;
    default:
        break;
    }
}
