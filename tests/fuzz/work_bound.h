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

inline void ClearWorkMeter() { *ThreadWorkMeter() = WorkMeter{0, 0}; }

// Aborts when the work counted since ClearWorkMeter passes the bound for
// these input bytes.
inline void CheckWorkBound(const uint8_t *data, uint32_t size) {
    WorkMeter work = *ThreadWorkMeter();
    uint32_t dimensions[2] = {0, 0};
    uint64_t bitmapBytes = 0, rows = 0;
    if (GetImageInfo(data, size, dimensions, nullptr) == FILTER_OK) {
        bitmapBytes = ((3 * static_cast<uint64_t>(dimensions[0]) + 3) & ~uint64_t{3}) * dimensions[1];
        rows = dimensions[1];
    }
    uint64_t codeBytesAllowed = 64 * (size + bitmapBytes);
    if (work.codeBytes > codeBytesAllowed || work.rowsAttempted > 2 * rows + 1) {
        fprintf(stderr, "too much work: %llu code bytes (%llu allowed), %llu rows attempted of %llu\n",
                static_cast<unsigned long long>(work.codeBytes),
                static_cast<unsigned long long>(codeBytesAllowed),
                static_cast<unsigned long long>(work.rowsAttempted),
                static_cast<unsigned long long>(rows));
        abort();
    }
}

#endif
