// A bitmap's facts and pixel memory, read back through GetObjectA, as a host
// would see them. No GoogleTest here.
#ifndef TIFFFILTER_TESTS_BITMAP_PIXELS_H
#define TIFFFILTER_TESTS_BITMAP_PIXELS_H

#include <stdint.h>
#include <string.h>

#include <vector>

#include "platform/win32.h"

struct BitmapPixels {
    bool answered = false;   // GetObjectA told a whole BITMAP
    int32_t width = 0, height = 0, stride = 0, bitsPixel = 0;
    std::vector<uint8_t> bytes;   // stride x height, rows as they lie in memory; empty without bits

    // Row y as it lies in memory (the image's row y in a top-down bitmap).
    const uint8_t *Row(int32_t y) const { return bytes.data() + (size_t)y * stride; }
};

inline BitmapPixels ReadBitmapPixels(HBITMAP bitmap) {
    BitmapPixels pixels;
    BITMAP info;
    memset(&info, 0, sizeof info);
    pixels.answered = GetObjectA(bitmap, sizeof info, &info) == (int)sizeof info;
    if (!pixels.answered) return pixels;
    pixels.width = info.bmWidth;
    pixels.height = info.bmHeight;
    pixels.stride = info.bmWidthBytes;
    pixels.bitsPixel = info.bmBitsPixel;
    if (info.bmBits != nullptr) {
        const uint8_t *bits = static_cast<const uint8_t *>(info.bmBits);
        pixels.bytes.assign(bits, bits + (size_t)pixels.stride * pixels.height);
    }
    return pixels;
}

#endif
