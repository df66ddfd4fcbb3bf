#include "codecs/uncompressed.h"

#include <assert.h>
#include <string.h>

#include "codecs/color_order.h"
#include "base/heap.h"

namespace {

// Walks rows firstRow up to endRow one chunk per strip, with every check of
// ReadStripRows made on a chunk before `place(offset, firstRow, chunkEnd,
// length)` is called to take its bytes from file offset `offset` (all inside
// the file; the bytes the file does not hold, only ever in the chunk that
// reaches the image's last row, count as zero). `room` bounds the bytes of
// all chunks together.
template <typename Place>
FilterResult WalkStripChunks(TiffContext *context, uint32_t firstRow, uint32_t endRow,
                             uint32_t room, Place place) {
    if (firstRow >= endRow) return FILTER_OK;
    const uint32_t rowsPerStrip = context->rowsPerStrip;
    const uint32_t rowBytes = context->rowBytes;
    if (rowsPerStrip == 0) return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_STRIP_TABLE);

    // Strip and row arithmetic is 32-bit and may wrap on hostile values; the
    // checks below catch every wrapped chunk before anything is read.
    uint32_t strip = firstRow / rowsPerStrip;
    uint32_t stripEnd = (strip + 1) * rowsPerStrip;
    for (;;) {
        if (strip >= context->stripCount)
            return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_STRIP_TABLE);
        uint32_t offset = context->stripOffsets[strip] + (firstRow % rowsPerStrip) * rowBytes;
        uint32_t chunkEnd;
        if (endRow > stripEnd) {
            chunkEnd = stripEnd;
            strip += 1;
            stripEnd += rowsPerStrip;
        } else {
            chunkEnd = endRow;
        }
        if (chunkEnd < firstRow) return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_STRIP_TABLE);
        uint32_t rows = chunkEnd - firstRow;
        uint32_t length = 0;
        if (rows == 0 || rowBytes == 0 || !MultiplySize(rows, rowBytes, &length) || length > room)
            return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_STRIP_TABLE);

        // Compared as offsets, before the cursor is formed, so that no pointer
        // ever points outside the data; an offset equal to the size is inside.
        if (offset > context->fileSize)
            return Refuse(context, FILTER_ERR_OUT_OF_RANGE, FILTER_REASON_TRUNCATED);
        bool complete = length <= context->fileSize - offset;
        if (!complete && chunkEnd != context->height)
            return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_TRUNCATED);
        place(offset, firstRow, chunkEnd, length);
        context->cursor = context->fileData + offset + (complete ? length : context->fileSize - offset);

        room -= length;
        if (chunkEnd >= endRow) return FILTER_OK;
        firstRow = chunkEnd;
    }
}

// Turns the first `bytes` bytes of a 24-bit row, as far as the file holds
// them, into blue, green, red; a pixel cut by the end of the file is turned
// as if its missing bytes were zero.
void PlaceRow24(uint8_t *out, const uint8_t *in, uint32_t bytes) {
    uint32_t whole = bytes / 3;
    ReverseColorOrder(out, in, whole);
    out += 3 * whole;
    in += 3 * whole;
    if (bytes % 3 == 0) return;
    out[0] = 0;
    out[1] = bytes % 3 == 2 ? in[1] : 0;
    out[2] = in[0];
}

}  // namespace

FilterResult ReadStripRows(TiffContext *context, uint32_t firstRow, uint32_t endRow,
                           uint8_t *destination, uint32_t destinationSize) {
    return WalkStripChunks(context, firstRow, endRow, destinationSize,
                           [&](uint32_t offset, uint32_t, uint32_t, uint32_t length) {
                               // A short chunk leaves the destination's bytes
                               // past the file as they were.
                               uint32_t left = context->fileSize - offset;
                               memcpy(destination, context->fileData + offset,
                                      length < left ? length : left);
                               destination += length;
                           });
}

FilterResult ReadUncompressedImage(TiffContext *context) {
    const uint32_t rowBytes = context->rowBytes;
    uint32_t stride = 0;
    uint32_t rasterSize = 0;
    assert(context->height != 0 && rowBytes != 0);

    // Every size here is a 32-bit quantity; an image whose raster would not
    // fit is refused before anything is allocated.
    if (!GetRasterSize(context, &stride, &rasterSize))
        return Refuse(context, FILTER_ERR_NO_MEMORY, FILTER_REASON_IMAGE_TOO_LARGE);
    // Not cleared as a whole: every row is written below, padding included.
    // The DIB of a 24-bit conversion is already there.
    if (!context->pixelsInDib) {
        context->pixels = static_cast<uint8_t *>(AllocateBlock(1, rasterSize, 0));
        if (context->pixels == nullptr)
            return Refuse(context, FILTER_ERR_NO_MEMORY, FILTER_REASON_NO_MEMORY);
    }

    // Each row goes from the caller's bytes straight to its raster row.
    const bool reverse = context->bitsPerPixel == 24;
    const uint32_t written = reverse ? rowBytes / 3 * 3 : rowBytes;
    FilterResult result = WalkStripChunks(
        context, 0, context->height, rasterSize,
        [&](uint32_t offset, uint32_t firstRow, uint32_t chunkEnd, uint32_t) {
            const uint8_t *in = context->fileData + offset;
            uint32_t left = context->fileSize - offset;   // file bytes from `in` on
            for (uint32_t row = firstRow; row < chunkEnd; row++) {
                uint8_t *out = context->pixels + RasterRowOffset(context, stride, row);
                uint32_t held = left < rowBytes ? left : rowBytes;
                // The file ends in this row: what it does not hold stays zero.
                if (held < rowBytes) memset(out, 0, stride);
                if (reverse) {
                    PlaceRow24(out, in, held < written ? held : written);
                } else {
                    memcpy(out, in, held);
                }
                if (held == rowBytes) memset(out + written, 0, stride - written);
                in += held;
                left -= held;
            }
        });

    if (result != FILTER_OK && !context->pixelsInDib) {
        ReleaseBlock(context->pixels);
        context->pixels = nullptr;
    }
    return result;
}
