// The work meter (base/work_meter.h) held against each input: the decoders
// may read at most 64 code bytes for every byte of the input and every byte of
// the bitmap its image claims, and attempt at most two rows for each of its
// rows; shared tables are parsed at most once (their bytes no more than the
// input's); JPEG scans visit at most 16 blocks a byte of the input and one a
// byte of the bitmap beside 16 M; segment buffers are given at most 16 times
// the bitmap beside 64 MiB to decode, clear and convert; and FilterHeap hands
// out at most 2048 bytes a byte of the input and 4 a byte of the bitmap beside
// 64 MiB (libjpeg takes some 18 KB for each segment, however small). A run past
// that is an amplifier, a finding: the bounds sit far above what the filter's
// own limits allow (row-coded images: 2 x input + 8 x raster; an LZW strip:
// about 37 code bytes for each byte it produces; JPEG scans: 16 blocks a byte
// of the input and ten passes over each segment's frame; segment buffers:
// four times the image's stored samples beside 64 MiB).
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
    const uint64_t blockVisitsAllowed = 16 * uint64_t{size} + bitmapBytes + (uint64_t{16} << 20);
    const uint64_t bytesClearedAllowed = 16 * bitmapBytes + (uint64_t{64} << 20);
    const uint64_t bytesAllocatedAllowed = 2048 * uint64_t{size} + 4 * bitmapBytes + (uint64_t{64} << 20);
    if (work.codeBytes > codeBytesAllowed || work.rowsAttempted > 2 * static_cast<uint64_t>(height) + 1 ||
        work.tableBytes > size || work.blockVisits > blockVisitsAllowed ||
        work.bytesCleared > bytesClearedAllowed || work.bytesAllocated > bytesAllocatedAllowed) {
        fprintf(stderr,
                "too much work: %llu code bytes (%llu allowed), %llu rows attempted of %u, "
                "%llu table bytes of %u, %llu block visits (%llu allowed), %llu bytes cleared "
                "(%llu allowed), %llu bytes allocated (%llu allowed)\n",
                static_cast<unsigned long long>(work.codeBytes),
                static_cast<unsigned long long>(codeBytesAllowed),
                static_cast<unsigned long long>(work.rowsAttempted), height,
                static_cast<unsigned long long>(work.tableBytes), size,
                static_cast<unsigned long long>(work.blockVisits),
                static_cast<unsigned long long>(blockVisitsAllowed),
                static_cast<unsigned long long>(work.bytesCleared),
                static_cast<unsigned long long>(bytesClearedAllowed),
                static_cast<unsigned long long>(work.bytesAllocated),
                static_cast<unsigned long long>(bytesAllocatedAllowed));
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
