// Fuzz target: GetImageInfo over arbitrary bytes (a heap copy, so that any
// read past the end is seen by the address sanitizer).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tifffilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    uint32_t dimensions[2];
    uint32_t dpi;
    GetImageInfo(copy, static_cast<uint32_t>(size), dimensions, &dpi);
    GetImageInfo(copy, static_cast<uint32_t>(size), nullptr, &dpi);
    free(copy);
    return 0;
}
