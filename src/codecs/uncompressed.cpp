#include "codecs/uncompressed.h"

#include <assert.h>
#include <string.h>

#include "codecs/color_order.h"
#include "filter/heap.h"

FilterResult ReadStripRows(TiffContext *context, uint32_t firstRow, uint32_t endRow,
                           uint8_t *destination, uint32_t destinationSize) {
    if (firstRow >= endRow) return FILTER_OK;
    const uint32_t rowsPerStrip = context->rowsPerStrip;
    const uint32_t rowBytes = context->rowBytes;
    if (rowsPerStrip == 0) return FILTER_ERR_BAD_DATA;

    // Strip and row arithmetic is 32-bit and may wrap on hostile values; the
    // checks below catch every wrapped chunk before anything is read.
    uint32_t strip = firstRow / rowsPerStrip;
    uint32_t stripEnd = (strip + 1) * rowsPerStrip;
    uint32_t room = destinationSize;
    for (;;) {
        if (strip >= context->stripCount) return FILTER_ERR_BAD_DATA;
        uint32_t offset = context->stripOffsets[strip] + (firstRow % rowsPerStrip) * rowBytes;
        uint32_t chunkEnd;
        if (endRow > stripEnd) {
            chunkEnd = stripEnd;
            strip += 1;
            stripEnd += rowsPerStrip;
        } else {
            chunkEnd = endRow;
        }
        if (chunkEnd < firstRow) return FILTER_ERR_BAD_DATA;
        uint32_t rows = chunkEnd - firstRow;
        uint32_t length = 0;
        if (rows == 0 || rowBytes == 0 || !MultiplySize(rows, rowBytes, &length) || length > room)
            return FILTER_ERR_BAD_DATA;

        // Compared as offsets, before the cursor is formed, so that no pointer
        // ever points outside the data; an offset equal to the size is inside.
        if (offset > context->fileSize) return FILTER_ERR_OUT_OF_RANGE;
        context->cursor = context->fileData + offset;
        uint32_t copied = 0;
        if (!ReadBytes(context, destination, length, &copied)) return FILTER_ERR_BAD_DATA;
        if (copied < length && chunkEnd != context->height) return FILTER_ERR_BAD_DATA;

        destination += length;
        room -= length;
        if (chunkEnd >= endRow) return FILTER_OK;
        firstRow = chunkEnd;
    }
}

FilterResult ReadUncompressedImage(TiffContext *context) {
    FilterResult result = FILTER_OK;
    const uint32_t height = context->height;
    const uint32_t rowBytes = context->rowBytes;
    uint32_t stride = 0;
    uint32_t rasterSize = 0;
    uint8_t *fileRows = nullptr;
    assert(height != 0 && rowBytes != 0);

    // Every size here is a 32-bit quantity; an image whose buffers would not
    // fit is refused before anything is allocated. The file rows take no more
    // than the raster.
    if (!GetRasterSize(context, &stride, &rasterSize)) {
        result = FILTER_ERR_NO_MEMORY;
        goto done;
    }

    // Neither buffer is cleared as a whole: every byte of both is written
    // below, except those of the last chunk that the file may not hold, and
    // the row padding of the raster, which are cleared here and in the loop.
    fileRows = static_cast<uint8_t *>(AllocateBlock(height, rowBytes, 0));
    if (fileRows == nullptr) {
        result = FILTER_ERR_NO_MEMORY;
        goto done;
    }
    context->pixels = static_cast<uint8_t *>(AllocateBlock(height, stride, 0));
    if (context->pixels == nullptr) {
        result = FILTER_ERR_NO_MEMORY;
        goto done;
    }
    {
        // Only the chunk that reaches the last row may be read short; it
        // starts at the first row of the last strip, or at row 0 when one
        // strip holds every row.
        const uint32_t rowsPerStrip = context->rowsPerStrip;
        assert(rowsPerStrip != 0);
        uint32_t lastChunkRow = 0;
        if (rowsPerStrip < height) lastChunkRow = (height - 1) / rowsPerStrip * rowsPerStrip;
        memset(fileRows + (size_t)lastChunkRow * rowBytes, 0,
               (size_t)(height - lastChunkRow) * rowBytes);
    }

    result = ReadStripRows(context, 0, height, fileRows, height * rowBytes);
    if (result != FILTER_OK) goto done;

    {
        const bool reverse = context->bitsPerPixel == 24;
        const uint32_t written = reverse ? rowBytes / 3 * 3 : rowBytes;
        for (uint32_t row = 0; row < height; row++) {
            const uint8_t *in = fileRows + (size_t)row * rowBytes;
            uint8_t *out = context->pixels + RasterRowOffset(context, stride, row);
            if (reverse) {
                ReverseColorOrder(out, in, rowBytes / 3);
            } else {
                memcpy(out, in, rowBytes);
            }
            memset(out + written, 0, stride - written);
        }
    }

done:
    ReleaseBlock(fileRows);
    if (result != FILTER_OK) {
        ReleaseBlock(context->pixels);
        context->pixels = nullptr;
    }
    return result;
}
