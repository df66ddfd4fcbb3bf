// The work meter (base/work_meter.h) held against each input: the decoders
// may read at most 64 code bytes for every byte of the input and every byte of
// the bitmap its image claims, and attempt at most two rows for each of its
// rows. A run past that is an amplifier, a finding: the bound sits far above
// what the filter's own limits allow (row-coded images: 2 x input + 8 x raster;
// an LZW strip: about 37 code bytes for each byte it produces).
#ifndef TIFFFILTER_TESTS_FUZZ_WORK_BOUND_H
#define TIFFFILTER_TESTS_FUZZ_WORK_BOUND_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "base/work_meter.h"
#include "tifffilter.h"

#ifndef TIFFFILTER_WORK_METERED
#error "the fuzz targets' core counts its work"
#endif

inline void ClearWorkMeter() { *ThreadWorkMeter() = WorkMeter{}; }

// Aborts when the work counted since ClearWorkMeter passes the bound for
// `size` input bytes and an image of width x height pixels of up to
// `pixelBytes` bytes as decoded (3 for the classic reader's bitmap; 8 for
// the extended reader's samples, four of 16 bits).
inline void CheckWorkBoundFor(uint32_t size, uint32_t width, uint32_t height, uint32_t pixelBytes = 3) {
    WorkMeter work = *ThreadWorkMeter();
    uint64_t bitmapBytes = ((pixelBytes * static_cast<uint64_t>(width) + 3) & ~uint64_t{3}) * height;
    uint64_t codeBytesAllowed = 64 * (size + bitmapBytes);
    if (work.codeBytes > codeBytesAllowed || work.rowsAttempted > 2 * static_cast<uint64_t>(height) + 1) {
        fprintf(stderr, "too much work: %llu code bytes (%llu allowed), %llu rows attempted of %u\n",
                static_cast<unsigned long long>(work.codeBytes),
                static_cast<unsigned long long>(codeBytesAllowed),
                static_cast<unsigned long long>(work.rowsAttempted), height);
        abort();
    }
}

// The same for the classic reader: the image GetImageInfo finds in the bytes
// (none when it refuses them, and then the decoders must not have run).
inline void CheckWorkBound(const uint8_t *data, uint32_t size) {
    uint32_t dimensions[2] = {0, 0};
    if (GetImageInfo(data, size, dimensions, nullptr) != FILTER_OK) dimensions[0] = dimensions[1] = 0;
    CheckWorkBoundFor(size, dimensions[0], dimensions[1]);
}

#endif
