// Where the strip decoders put the rows they decode: the one place that reorders
// a row as the file holds it into the raster's or the bitmap's form.
#ifndef TIFFFILTER_CODECS_RASTER_ROWS_H
#define TIFFFILTER_CODECS_RASTER_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "bitmap/dib.h"
#include "tiff/context.h"

// The rows of one decoding, on the decoder's stack. Set up by
// StartRasterRows after TakeRaster has succeeded.
struct RasterRows {
    TiffContext *context;
    uint32_t stride;      // bytes from one row of context->pixels to the next
    bool expand;          // RowsExpandIntoDib: rows are expanded into the DIB
    PaletteExpansion expansion;   // set up only when expand is true
};

void StartRasterRows(RasterRows *rows, TiffContext *context);

// Places `count` image rows from firstRow on (firstRow + count <= height).
// Source row k is the file's form of a row, rowBytes bytes (packed pixels,
// or red, green, blue), at source + k x sourceStep. In the raster or the
// 24-bit DIB the row is stored (24-bit pixels reordered into blue, green, red)
// and the bytes after it up to the stride are cleared; into a palette DIB it
// is expanded through the colour entries.
void PlaceRows(const RasterRows *rows, uint32_t firstRow, uint32_t count, const uint8_t *source,
               ptrdiff_t sourceStep);

// Gives image rows firstRow up to endRow the form of rows of zero pixels,
// the rows a decoding ends without: a raster's are cleared, a palette DIB's
// take colour entry 0, the 24-bit DIB's are zero already.
void PlaceZeroRows(const RasterRows *rows, uint32_t firstRow, uint32_t endRow);

#endif
