// A whole raster of packed rows into the 24-bit top-down pixel memory of a
// DIB, over the expansion the filter ships (ExpandPackedRows, bitmap/dib.h):
// for the references and tests that hold a raster, not rows a strip at a
// time.
#ifndef TIFFFILTER_TESTS_REFERENCE_RASTER_TO_DIB_H
#define TIFFFILTER_TESTS_REFERENCE_RASTER_TO_DIB_H

#include <stdint.h>

#include "platform/win32.h"

// Fills the 24-bit top-down pixel memory at destination from a raster of
// bitsPerPixel (1, 4, 8 or 24) whose rows are padded to 4 bytes. With
// sourceTopDown 0 the raster's row 0 is the image's bottom row, so the
// raster's last row goes to the destination's first. Palette depths look each
// pixel up in colors; 24-bit pixels are copied as they stand (blue, green,
// red). Bytes past 3 x width in a destination row are never written. A depth
// other than 1, 4, 8 or 24, a null colors for a palette depth, or a width or
// height below 1 writes nothing.
void ConvertRowsToDib(uint8_t *destination, const uint8_t *source, uint32_t bitsPerPixel,
                      int32_t width, int32_t height, const RGBQUAD *colors,
                      int32_t sourceTopDown);

#endif
