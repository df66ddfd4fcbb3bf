#include "codecs/uncompressed.h"

#include <string.h>

#include "filter/module.h"

namespace {

// File pixels are red, green, blue; the raster holds blue, green, red.
void ReverseColorOrder(uint8_t *out, const uint8_t *in, uint32_t pixels) {
    for (uint32_t k = 0; k < pixels; k++) {
        out[3 * k] = in[3 * k + 2];
        out[3 * k + 1] = in[3 * k + 1];
        out[3 * k + 2] = in[3 * k];
    }
}

}  // namespace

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

    fileRows = static_cast<uint8_t *>(
        HeapAlloc(FilterHeap, HEAP_ZERO_MEMORY, (size_t)height * rowBytes));
    if (fileRows == nullptr) {
        result = FILTER_ERR_NO_MEMORY;
        goto done;
    }
    context->pixels =
        static_cast<uint8_t *>(HeapAlloc(FilterHeap, HEAP_ZERO_MEMORY, (size_t)(height * stride)));
    if (context->pixels == nullptr) {
        result = FILTER_ERR_NO_MEMORY;
        goto done;
    }

    result = ReadStripRows(context, 0, height, fileRows, height * rowBytes);
    if (result != FILTER_OK) goto done;

    // Raster row i holds image row height - 1 - i.
    for (uint32_t i = 0; i < height; i++) {
        const uint8_t *in = fileRows + (size_t)(height - 1 - i) * rowBytes;
        uint8_t *out = context->pixels + (size_t)(i * stride);
        if (context->bitsPerPixel == 24) {
            ReverseColorOrder(out, in, rowBytes / 3);
        } else {
            memcpy(out, in, rowBytes);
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
