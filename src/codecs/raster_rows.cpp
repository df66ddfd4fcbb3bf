#include "codecs/raster_rows.h"

#include <assert.h>
#include <string.h>

#include "bitmap/color_table.h"
#include "codecs/color_order.h"

void StartRasterRows(RasterRows *rows, TiffContext *context) {
    assert(context->pixels != nullptr);
    rows->context = context;
    rows->expand = RowsExpandIntoDib(context);
    if (rows->expand) {
        rows->stride = static_cast<uint32_t>(DibStride(context->width, 24));
        PreparePaletteExpansion(&rows->expansion, context->bitsPerPixel,
                                ColorTableEntries(context));
    } else {
        rows->stride = RasterStride(context->rowBytes);
    }
}

void PlaceRows(const RasterRows *rows, uint32_t firstRow, uint32_t count, const uint8_t *source,
               ptrdiff_t sourceStep) {
    TiffContext *context = rows->context;
    if (count == 0) return;
    assert(firstRow < context->height && count <= context->height - firstRow);
    if (rows->expand) {
        // Top-down: the rows lie one after another in the DIB.
        ExpandPackedRows(&rows->expansion, context->pixels + RasterRowOffset(context, rows->stride, firstRow),
                         source, sourceStep, static_cast<int32_t>(context->width),
                         static_cast<int32_t>(count));
        return;
    }
    const uint32_t rowBytes = context->rowBytes;
    const bool reverse = context->bitsPerPixel == 24;
    const uint32_t placed = reverse ? rowBytes / 3 * 3 : rowBytes;
    for (uint32_t k = 0; k < count; k++, source += sourceStep) {
        uint8_t *out = context->pixels + RasterRowOffset(context, rows->stride, firstRow + k);
        if (reverse)
            ReverseColorOrder(out, source, rowBytes / 3);
        else
            memcpy(out, source, rowBytes);
        memset(out + placed, 0, rows->stride - placed);
    }
}

void PlaceZeroRows(const RasterRows *rows, uint32_t firstRow, uint32_t endRow) {
    TiffContext *context = rows->context;
    if (firstRow >= endRow) return;
    assert(endRow <= context->height);
    if (rows->expand) {
        FillDibRows(context->pixels + RasterRowOffset(context, rows->stride, firstRow),
                    static_cast<int32_t>(context->width), static_cast<int32_t>(endRow - firstRow),
                    rows->expansion.colors[0]);
    } else if (!context->pixelsInDib) {
        // Bottom-up: image rows firstRow to endRow - 1 are raster rows
        // height - endRow up to height - firstRow - 1, side by side.
        memset(context->pixels + RasterRowOffset(context, rows->stride, endRow - 1), 0,
               (size_t)(endRow - firstRow) * rows->stride);
    }
}
