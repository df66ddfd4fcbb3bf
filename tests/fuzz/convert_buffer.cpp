// Fuzz target: the whole conversion, ConvertBufToBmp, and GetImageInfo over
// arbitrary bytes (a heap copy, so that any read past the end is caught).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tifffilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    uint32_t dimensions[2] = {0, 0};
    uint32_t dpi = 0;
    uint16_t info = GetImageInfo(copy, static_cast<uint32_t>(size), dimensions, &dpi);
    // A few header bytes can claim an image of gigapixels, which the filter
    // rightly tries to allocate; such sizes only exhaust the fuzzer's memory
    // limit, so they are left to the tests of the size checks.
    bool modest = info != 0 || (uint64_t)dimensions[0] * dimensions[1] <= (1u << 22);
    if (modest) {
        BitmapResult result;
        memset(&result, 0, sizeof result);
        ConvertBufToBmp(&result, copy, static_cast<uint32_t>(size));
        if (result.bitmap != nullptr) DeleteObject(result.bitmap);
    }
    free(copy);
    return 0;
}
