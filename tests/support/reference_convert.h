// The conversion in its plainest form, the reference for the filter's, which
// decodes straight into the bitmap and expands palette rows strip by strip:
// every strip decoded into a bottom-up raster by the reference decoders
// (uncompressed rows through a whole-image copy of their file rows, the
// row-coded and LZW drivers of tests/support), then a new DIB section filled
// from the raster, last row first. No GoogleTest here: fuzz targets use it.
#ifndef TIFFFILTER_TESTS_REFERENCE_CONVERT_H
#define TIFFFILTER_TESTS_REFERENCE_CONVERT_H

#include <stdint.h>

#include <vector>

#include "tifffilter.h"

struct ConvertOutcome {
    FilterResult result;
    uint32_t width, height, dpi;    // the record's facts
    std::vector<uint8_t> bits;      // the bitmap's rows, top-down, padded; empty without one
};

// The reference pipeline over `size` bytes at `data`.
ConvertOutcome ReferenceConvert(const uint8_t *data, uint32_t size);

// ConvertBufferToBitmap over the same bytes, its bitmap read back and deleted.
ConvertOutcome FilterConvert(const uint8_t *data, uint32_t size);

#endif
