#include "support/context_fixture.h"

#include <string.h>

#include "tiff/directory.h"

TiffContext ContextOver(const uint8_t *data, uint32_t size) {
    TiffContext context;
    OpenTiffContext(&context, data, size);
    return context;
}

TiffContext ContextOver(const std::vector<uint8_t> &file) {
    return ContextOver(file.data(), static_cast<uint32_t>(file.size()));
}

LoadedTiff::LoadedTiff(const std::vector<uint8_t> &file) : context(ContextOver(file)) {
    result = LoadTiffImage(&context);
}

LoadedTiff::~LoadedTiff() { FreeTiffContext(&context); }

std::vector<uint8_t> CopyRaster(const TiffContext &context) {
    if (context.pixels == nullptr) return {};
    return std::vector<uint8_t>(context.pixels,
                                context.pixels + static_cast<size_t>(context.height) * RasterStride(context));
}

std::vector<std::vector<uint8_t>> TopDownRows(const uint8_t *raster, uint32_t height, uint32_t stride) {
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t i = 0; i < height; i++) {
        // Image row i is raster row height - 1 - i.
        const uint8_t *row = raster + static_cast<size_t>(height - 1 - i) * stride;
        rows.emplace_back(row, row + stride);
    }
    return rows;
}

std::vector<std::vector<uint8_t>> TopDownRows(const TiffContext &context) {
    if (context.pixels == nullptr) return {};
    return TopDownRows(context.pixels, context.height, RasterStride(context));
}
