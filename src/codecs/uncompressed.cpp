#include "codecs/uncompressed.h"

#include <assert.h>
#include <string.h>

#include "codecs/raster_rows.h"
#include "codecs/strip_jobs.h"
#include "base/heap.h"

namespace {

// Walks rows firstRow up to endRow one chunk per strip, with every check of
// ReadStripRows made on a chunk before `place(offset, firstRow, chunkEnd,
// length)` is called to take its bytes from file offset `offset` (all inside
// the file; the bytes the file does not hold, only ever in the chunk that
// reaches the image's last row, count as zero); a result of `place` other
// than FILTER_OK ends the walk. `room` bounds the bytes of all chunks
// together.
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
        FilterResult placed = place(offset, firstRow, chunkEnd, length);
        if (placed != FILTER_OK) return placed;
        context->cursor = context->fileData + offset + (complete ? length : context->fileSize - offset);

        room -= length;
        if (chunkEnd >= endRow) return FILTER_OK;
        firstRow = chunkEnd;
    }
}

}  // namespace

FilterResult ReadStripRows(TiffContext *context, uint32_t firstRow, uint32_t endRow,
                           uint8_t *destination, uint32_t destinationSize) {
    return WalkStripChunks(context, firstRow, endRow, destinationSize,
                           [&](uint32_t offset, uint32_t, uint32_t, uint32_t length) -> FilterResult {
                               // A short chunk leaves the destination's bytes
                               // past the file as they were.
                               uint32_t left = context->fileSize - offset;
                               memcpy(destination, context->fileData + offset,
                                      length < left ? length : left);
                               destination += length;
                               return FILTER_OK;
                           });
}

namespace {

// Places the rows of a chunk that the file ends in: the whole rows it holds,
// the row it cuts with its missing bytes zero, and rows of zero pixels for the
// rest. The cut row is put together in a row of its own.
FilterResult PlaceCutChunk(RasterRows *rows, const uint8_t *in, uint32_t held, uint32_t firstRow,
                           uint32_t chunkEnd) {
    const uint32_t rowBytes = rows->context->rowBytes;
    const uint32_t whole = held / rowBytes;
    PlaceRows(rows, firstRow, whole, in, rowBytes);
    uint32_t row = firstRow + whole;
    const uint32_t cut = held % rowBytes;
    if (cut != 0) {
        uint8_t *last = static_cast<uint8_t *>(AllocateBlock(1, rowBytes, HEAP_ZERO_MEMORY));
        if (last == nullptr)
            return Refuse(rows->context, FILTER_ERR_NO_MEMORY, FILTER_REASON_NO_MEMORY);
        memcpy(last, in + (size_t)whole * rowBytes, cut);
        PlaceRows(rows, row, 1, last, 0);
        ReleaseBlock(last);
        row++;
    }
    PlaceZeroRows(rows, row, chunkEnd);
    return FILTER_OK;
}

// The rows as jobs (codecs/strip_jobs.h), for a DIB's rows: bands of rows
// taken straight from the caller's bytes, each band placing only its own
// rows. The strips' checks are all made first, by a walk that places
// nothing; the chunk the file cuts, only ever the last, is placed after the
// bands, on the calling thread.
struct BandPlan {
    const TiffContext *context;
    const RasterRows *rows;
    uint32_t bandRows;
    uint32_t endRow;   // the bands cover rows 0 up to here
};

// Image rows a band covers: about this many bytes of the bitmap.
const uint32_t kBandBytes = 256 * 1024;

void RunBandJob(void *planArgument, void *, uint32_t band, uint64_t, StripJobOutcome *) {
    const BandPlan *plan = static_cast<const BandPlan *>(planArgument);
    const TiffContext *context = plan->context;
    const uint32_t rowsPerStrip = context->rowsPerStrip;
    uint32_t row = band * plan->bandRows;
    const uint32_t end = plan->endRow - row < plan->bandRows ? plan->endRow : row + plan->bandRows;
    while (row < end) {
        // The rows of one strip within the band, which the walk found all
        // within the file.
        const uint32_t strip = row / rowsPerStrip;
        const uint64_t stripEnd = (uint64_t)(strip + 1) * rowsPerStrip;
        const uint32_t pieceEnd = stripEnd < end ? static_cast<uint32_t>(stripEnd) : end;
        const size_t offset =
            context->stripOffsets[strip] + (size_t)(row % rowsPerStrip) * context->rowBytes;
        PlaceRows(plan->rows, row, pieceEnd - row, context->fileData + offset, context->rowBytes);
        row = pieceEnd;
    }
}

FilterResult PlaceRowsOnThreads(TiffContext *context, RasterRows *rows, uint32_t rasterSize,
                                const StripThreads *threads) {
    const FilterReason entryReason = context->reason;
    // The chunk the file ends in: its first row, offset and the bytes the
    // file holds of it.
    uint32_t cutFirst = context->height, cutEnd = 0, cutOffset = 0, cutHeld = 0;
    FilterResult result = WalkStripChunks(
        context, 0, context->height, rasterSize,
        [&](uint32_t offset, uint32_t firstRow, uint32_t chunkEnd, uint32_t length) -> FilterResult {
            uint32_t left = context->fileSize - offset;
            if (length > left) {
                cutFirst = firstRow;
                cutEnd = chunkEnd;
                cutOffset = offset;
                cutHeld = left;
            }
            return FILTER_OK;
        });
    if (result != FILTER_OK) return result;
    const uint32_t dibStride = rows->stride;
    BandPlan plan = {context, rows, dibStride < kBandBytes ? kBandBytes / dibStride : 1, cutFirst};
    StripJobs jobs;
    memset(&jobs, 0, sizeof jobs);
    jobs.count = cutFirst / plan.bandRows + (cutFirst % plan.bandRows != 0 ? 1 : 0);
    jobs.workAllowed = UINT64_MAX;
    jobs.plan = &plan;
    jobs.run = RunBandJob;
    FilterReason reason = FILTER_REASON_NONE;
    result = threads->run(&jobs, threads->threads, &reason);
    if (result != FILTER_OK) return Refuse(context, result, reason);
    if (cutFirst < context->height) {
        result = PlaceCutChunk(rows, context->fileData + cutOffset, cutHeld, cutFirst, cutEnd);
        if (result != FILTER_OK) return result;
    }
    context->reason = entryReason;
    return FILTER_OK;
}

}  // namespace

FilterResult ReadUncompressedImage(TiffContext *context, const StripThreads *threads) {
    uint32_t stride = 0;
    uint32_t rasterSize = 0;
    assert(context->height != 0 && context->rowBytes != 0);

    // Every size here is a 32-bit quantity; an image whose raster would not
    // fit is refused before anything is allocated.
    if (!GetRasterSize(context, &stride, &rasterSize))
        return Refuse(context, FILTER_ERR_NO_MEMORY, FILTER_REASON_IMAGE_TOO_LARGE);
    // Not cleared as a whole: every row is written below, padding included.
    if (!TakeRaster(context, rasterSize, 0))
        return Refuse(context, FILTER_ERR_NO_MEMORY, FILTER_REASON_NO_MEMORY);
    RasterRows rows;
    StartRasterRows(&rows, context);

    // Split only over a DIB's rows: a raster of the decoders called alone is
    // filled in order.
    if (threads != nullptr && context->pixelsInDib) {
        FilterResult result = PlaceRowsOnThreads(context, &rows, rasterSize, threads);
        if (result != FILTER_OK) DropRaster(context);
        return result;
    }
    // Rows go from the caller's bytes straight to their place, a strip at a
    // time.
    FilterResult result = WalkStripChunks(
        context, 0, context->height, rasterSize,
        [&](uint32_t offset, uint32_t firstRow, uint32_t chunkEnd, uint32_t length) -> FilterResult {
            const uint8_t *in = context->fileData + offset;
            uint32_t left = context->fileSize - offset;   // file bytes from `in` on
            if (length <= left) {
                PlaceRows(&rows, firstRow, chunkEnd - firstRow, in, context->rowBytes);
                return FILTER_OK;
            }
            return PlaceCutChunk(&rows, in, left, firstRow, chunkEnd);
        });

    if (result != FILTER_OK) DropRaster(context);
    return result;
}
