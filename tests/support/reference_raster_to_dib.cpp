#include "support/reference_raster_to_dib.h"

#include <string.h>

#include <vector>

#include "bitmap/dib.h"

void ConvertRowsToDib(uint8_t *destination, const uint8_t *source, uint32_t bitsPerPixel,
                      int32_t width, int32_t height, const RGBQUAD *colors,
                      int32_t sourceTopDown) {
    if (width <= 0 || height <= 0) return;
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24) return;
    if (bitsPerPixel != 24 && colors == nullptr) return;
    // The k-th source row taken goes to destination row k; a bottom-up
    // raster is taken from its last row.
    const size_t sourceStride = DibStride(static_cast<uint32_t>(width), bitsPerPixel);
    const uint8_t *first = sourceTopDown != 0 ? source : source + (size_t)(height - 1) * sourceStride;
    const ptrdiff_t step = sourceTopDown != 0 ? (ptrdiff_t)sourceStride : -(ptrdiff_t)sourceStride;
    if (bitsPerPixel == 24) {
        const size_t destinationStride = DibStride(static_cast<uint32_t>(width), 24);
        for (int32_t row = 0; row < height; row++)
            memcpy(destination + row * destinationStride, first + row * step, 3 * (size_t)width);
        return;
    }
    // Large at 1 bit, made once for the whole raster.
    std::vector<PaletteExpansion> expansion(1);
    PreparePaletteExpansion(expansion.data(), bitsPerPixel, colors);
    ExpandPackedRows(expansion.data(), destination, first, step, width, height);
}
