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
