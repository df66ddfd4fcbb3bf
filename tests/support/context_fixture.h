// Decoding contexts over test bytes, set up as the entry points set them up.
// No GoogleTest here: the benchmark uses these too.
#ifndef TIFFFILTER_TESTS_CONTEXT_FIXTURE_H
#define TIFFFILTER_TESTS_CONTEXT_FIXTURE_H

#include <stdint.h>

#include <vector>

#include "tifffilter.h"
#include "tiff/context.h"

// A zeroed context over `size` bytes at `data`, the cursor at their start.
// It owns nothing yet; the bytes must outlive it.
TiffContext ContextOver(const uint8_t *data, uint32_t size);
TiffContext ContextOver(const std::vector<uint8_t> &file);

// A context over the file with LoadTiffImage run on it (its result in
// `result`); every block the context holds is released when this goes.
struct LoadedTiff {
    explicit LoadedTiff(const std::vector<uint8_t> &file);
    ~LoadedTiff();
    LoadedTiff(const LoadedTiff &) = delete;
    LoadedTiff &operator=(const LoadedTiff &) = delete;
    TiffContext context;
    FilterResult result;
};

// Bytes from one raster row to the next: rowBytes rounded up to four.
inline uint32_t RasterStride(const TiffContext &context) { return RasterStride(context.rowBytes); }

// The context's raster as it stands, height x RasterStride bytes; empty when
// there are no pixels.
std::vector<uint8_t> CopyRaster(const TiffContext &context);

// The rows of a bottom-up raster of `height` rows of `stride` bytes, in image
// order (top-down).
std::vector<std::vector<uint8_t>> TopDownRows(const uint8_t *raster, uint32_t height, uint32_t stride);
// The context's raster so, each row RasterStride bytes; empty when there are no pixels.
std::vector<std::vector<uint8_t>> TopDownRows(const TiffContext &context);

#endif
