#include "codecs/uncompressed.h"

#include <string.h>

#include "codecs/color_order.h"
#include "filter/module.h"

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
        if (rows == 0 || rowBytes == 0 || rows > room / rowBytes) return FILTER_ERR_BAD_DATA;
        uint32_t length = rows * rowBytes;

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
    const uint64_t stride = ((uint64_t)rowBytes + 3) & ~(uint64_t)3;
    uint8_t *fileRows = nullptr;

    // Every size here is a 32-bit quantity; an image whose buffers would not
    // fit is refused before anything is allocated.
    if (rowBytes == 0 || height == 0) {
        result = FILTER_ERR_BAD_DATA;
        goto done;
    }
    if (height > 0xFFFFFFFFu / stride) {
        result = FILTER_ERR_NO_MEMORY;
        goto done;
    }

    // Neither buffer is cleared as a whole: every byte of both is written
    // below, except those of the last chunk that the file may not hold, and
    // the row padding of the raster, which are cleared here and in the loop.
    fileRows = static_cast<uint8_t *>(HeapAlloc(FilterHeap, 0, (size_t)height * rowBytes));
    if (fileRows == nullptr) {
        result = FILTER_ERR_NO_MEMORY;
        goto done;
    }
    context->pixels = static_cast<uint8_t *>(HeapAlloc(FilterHeap, 0, (size_t)(height * stride)));
    if (context->pixels == nullptr) {
        result = FILTER_ERR_NO_MEMORY;
        goto done;
    }
    {
        // Only the chunk that reaches the last row may be read short; it
        // starts at the first row of the last strip, or at row 0 when one
        // strip holds every row (or the strip table makes no sense, which
        // ReadStripRows then refuses).
        const uint32_t rowsPerStrip = context->rowsPerStrip;
        uint32_t lastChunkRow = 0;
        if (rowsPerStrip != 0 && rowsPerStrip < height)
            lastChunkRow = (height - 1) / rowsPerStrip * rowsPerStrip;
        memset(fileRows + (size_t)lastChunkRow * rowBytes, 0,
               (size_t)(height - lastChunkRow) * rowBytes);
    }

    result = ReadStripRows(context, 0, height, fileRows, height * rowBytes);
    if (result != FILTER_OK) goto done;

    // Raster row i holds image row height - 1 - i.
    {
        const bool reverse = context->bitsPerPixel == 24;
        const uint32_t written = reverse ? rowBytes / 3 * 3 : rowBytes;
        for (uint32_t i = 0; i < height; i++) {
            const uint8_t *in = fileRows + (size_t)(height - 1 - i) * rowBytes;
            uint8_t *out = context->pixels + (size_t)(i * stride);
            if (reverse) {
                ReverseColorOrder(out, in, rowBytes / 3);
            } else {
                memcpy(out, in, rowBytes);
            }
            memset(out + written, 0, (size_t)(stride - written));
        }
    }

done:
    if (fileRows != nullptr) HeapFree(FilterHeap, 0, fileRows);
    if (result != FILTER_OK && context->pixels != nullptr) {
        HeapFree(FilterHeap, 0, context->pixels);
        context->pixels = nullptr;
    }
    return result;
}
