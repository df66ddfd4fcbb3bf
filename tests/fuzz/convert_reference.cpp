// Fuzz target: ConvertBufToBmp's pipeline, which decodes 24-bit images
// straight into the bitmap and reads uncompressed rows from the caller's
// bytes, against the reference pipeline (raster, flip, copy) on the same
// bytes: the same result code, record and bitmap bytes, or abort.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "support/reference_convert.h"
#include "tifffilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    uint32_t dimensions[2] = {0, 0};
    uint32_t dpi = 0;
    // Gigapixel claims only exhaust the fuzzer's memory; the size checks have
    // their own tests.
    if (GetImageInfo(copy, (uint32_t)size, dimensions, &dpi) != 0 ||
        (uint64_t)dimensions[0] * dimensions[1] <= (1u << 22)) {
        ConvertOutcome ours = FilterConvert(copy, (uint32_t)size);
        ConvertOutcome reference = ReferenceConvert(copy, (uint32_t)size);
        // Faults are not compared: the reference runs without the guard.
        if (ours.result != FILTER_ERR_FAULT &&
            (ours.result != reference.result || ours.bits != reference.bits ||
             (ours.result == FILTER_OK &&
              (ours.width != reference.width || ours.height != reference.height ||
               ours.dpi != reference.dpi))))
            abort();
    }
    free(copy);
    return 0;
}
