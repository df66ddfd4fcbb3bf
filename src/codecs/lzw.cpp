#include "codecs/lzw.h"

#include <assert.h>
#include <string.h>

#include "bitmap/dib.h"
#include "codecs/color_order.h"
#include "codecs/raster_rows.h"
#include "codecs/strip_jobs.h"
#include "base/heap.h"
#include "base/work_meter.h"

namespace {

// The buffers of one DecodeLzwImage call; the raster lives in the context.
struct LzwBuffers {
    // rowBytes x rowsPerStrip decoded bytes and LZW_OUTPUT_SLACK; when the
    // rows are expanded into the DIB, only sideRows rows of them; none when
    // 24-bit rows are decoded in the DIB (DecodesInDib).
    uint8_t *strip;
    uint32_t sideRows;
    LzwTable *table;
    // The most strip bytes a strip without a byte count is taken to have
    // (CapacityFor its decoded bytes): its codes past them are lost and the
    // strip ends there. A byte count raises it.
    uint32_t inputCapacity;
};

// The room `capacity` strip bytes and capacity + 1 codes of 16 bits take
// together; 0 when it passes 32 bits. The strips are read where they lie, but
// an image whose strips would need more than that is refused
// (FILTER_ERR_NO_MEMORY) before anything is decoded.
uint32_t InputBufferSize(uint64_t capacity) {
    uint64_t size = 3 * capacity + 2;
    return size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
}

// One sixteenth more room for the codes than the bytes they stand for.
uint64_t CapacityFor(uint64_t bytes) { return bytes + bytes / 16; }

// Copies one decoded row into its raster row, `stride` bytes; 24-bit pixels
// are reordered from red, green, blue into blue, green, red. The raster is not cleared
// when it is allocated, so the bytes after the pixels are cleared here.
void PlaceRow(const uint8_t *row, uint8_t *destination, uint32_t rowBytes, uint32_t stride,
              uint32_t bitsPerPixel) {
    uint32_t placed = rowBytes;
    if (bitsPerPixel != 24) {
        memcpy(destination, row, rowBytes);
    } else {
        ReverseColorOrder(destination, row, rowBytes / 3);
        placed = rowBytes / 3 * 3;
    }
    memset(destination + placed, 0, stride - placed);
}

// Undoes the horizontal differencing of one row on its way to `destination`,
// rowBytes bytes: every byte becomes the running sum, modulo 256, of its
// sample channel along the row, and 24-bit pixels are reordered into blue, green, red.
// One pass instead of a pass in place and a copy (docs/benchmarks.md,
// "Differences summed on their way"). `destination` may
// be `row` or lie before it: each pixel is read before anything at or past
// its place is written. Only 8-bit gray and 8, 8, 8 RGB get here
// (DecodeLzwImage).
void SumDifferencedRow(const uint8_t *row, uint8_t *destination, uint32_t rowBytes,
                       uint32_t samples) {
    assert(samples == 1 || (samples == 3 && rowBytes % 3 == 0));
    if (samples == 1) {
        uint8_t sum = 0;
        for (uint32_t i = 0; i < rowBytes; i++) {
            sum = static_cast<uint8_t>(sum + row[i]);
            destination[i] = sum;
        }
    } else {
        // Five pixels a step where the processor has SSSE3 (docs/benchmarks.md,
        // "Differences summed on their way").
        UndoDifferencesToBgr(destination, row, rowBytes / 3);
    }
}

// PlaceRow for a row with horizontal differencing, undone on the way.
void PlaceDifferencedRow(const uint8_t *row, uint8_t *destination, uint32_t rowBytes,
                         uint32_t stride, uint32_t samples) {
    SumDifferencedRow(row, destination, rowBytes, samples);
    memset(destination + rowBytes, 0, stride - rowBytes);
}

// Undoes the differencing of `count` rows of 8-bit gray in place: every byte
// becomes the running sum, modulo 256, of the row up to it.
void UndoDifferencing(uint8_t *row, uint32_t rowBytes, uint32_t count) {
    for (uint32_t k = 0; k < count; k++, row += rowBytes) {
        uint8_t sum = 0;
        for (uint32_t i = 0; i < rowBytes; i++) {
            sum = static_cast<uint8_t>(sum + row[i]);
            row[i] = sum;
        }
    }
}

// Clears the bytes after the pixels of `count` 24-bit rows of `width` pixels.
void ClearDibPadding(uint8_t *row, uint32_t stride, uint32_t width, uint32_t count) {
    const uint32_t pixels = 3 * width;
    if (stride == pixels) return;
    for (uint32_t k = 0; k < count; k++, row += stride) memset(row + pixels, 0, stride - pixels);
}

// Raises inputCapacity to hold n strip bytes: (n + n / 16) brought up to an
// even number, refused as FILTER_ERR_NO_MEMORY where the input buffer of that
// size could not be had.
FilterResult EnlargeInputCapacity(LzwBuffers *buffers, uint32_t n) {
    uint64_t capacity = CapacityFor(n);
    capacity += capacity & 1;
    if (InputBufferSize(capacity) == 0) return FILTER_ERR_NO_MEMORY;
    buffers->inputCapacity = static_cast<uint32_t>(capacity);
    return FILTER_OK;
}

// Finds the strip's bytes in the file: *bytes and *n, with the checks of a
// positioned read into the input buffer. Leaves the cursor after them.
FilterResult FindStrip(TiffContext *context, LzwBuffers *buffers, uint32_t strip, bool positioned,
                       const uint8_t **bytes, uint32_t *n) {
    if (positioned) {
        // Tested before the pointer is formed, so that it never points outside
        // the data; the same bound as IsCursorInFile.
        uint32_t offset = context->stripOffsets[strip];
        if (!IsSpanInFile(context, offset, 0))
            return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_TRUNCATED);
        context->cursor = context->fileData + offset;
    }
    const uint32_t left =
        context->fileSize - static_cast<uint32_t>(context->cursor - context->fileData);
    uint32_t length = 0;
    if (context->stripByteCounts != nullptr) {
        length = context->stripByteCounts[strip];
        // A count beyond the data is refused before it can raise the capacity.
        if (length > left) return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_TRUNCATED);
        if (length > buffers->inputCapacity) {
            FilterResult result = EnlargeInputCapacity(buffers, length);
            if (result != FILTER_OK) return Refuse(context, result, FILTER_REASON_IMAGE_TOO_LARGE);
        }
    } else {
        // Without byte counts the strip is taken as what fits; codes beyond
        // the cut are lost and the strip ends there.
        length = buffers->inputCapacity < left ? buffers->inputCapacity : left;
    }
    *bytes = context->cursor;
    *n = length;
    context->cursor += length;
    return FILTER_OK;
}

// Checks every size the decoding derives against 32 bits, before anything is
// allocated: the strip size, the input capacity and the raster.
FilterResult CheckSizes(const TiffContext *context, uint32_t *stripSize, uint32_t *inputCapacity,
                        uint32_t *stride, uint32_t *rasterSize) {
    // The kernel takes at most LZW_MAX_CAPACITY bytes a strip; a DIB's size
    // limit keeps every convertible image below it.
    if (!MultiplySize(context->rowBytes, context->rowsPerStrip, stripSize) ||
        *stripSize > LZW_MAX_CAPACITY)
        return FILTER_ERR_NO_MEMORY;
    uint64_t capacity = CapacityFor(*stripSize) & ~(uint64_t)1;
    if (capacity > UINT32_MAX || InputBufferSize(capacity) == 0) return FILTER_ERR_NO_MEMORY;
    *inputCapacity = static_cast<uint32_t>(capacity);
    return GetRasterSize(context, stride, rasterSize) ? FILTER_OK : FILTER_ERR_NO_MEMORY;
}

// Rows expanded into the DIB are decoded in the DIB itself, packed at the end
// of the strip's own rows, and expanded forward from there: row r's 24-bit
// pixels end before its packed bytes begin as long as the strip has at least
// SideRows rows after it, so only the strip's last SideRows rows pass through
// the strip buffer, and a strip of no more rows than that is decoded there
// whole (docs/benchmarks.md, "LZW rows in the DIB").
uint32_t SideRows(const TiffContext *context) {
    const uint64_t dibStride = DibStride(context->width, 24);
    // Each row gains at least 2 x width bytes in expanding.
    assert(dibStride >= (uint64_t)context->rowBytes + 2 * context->width);
    const uint64_t gain = dibStride - context->rowBytes;
    // Row r of R expands in place when (R - r) x gain - LZW_OUTPUT_SLACK,
    // the bytes between its start and its packed bytes, hold its 3 x width:
    // every row that `rows` rows or more follow.
    uint64_t rows = (LZW_OUTPUT_SLACK + 3 * (uint64_t)context->width + gain - 1) / gain - 1;
    return rows < context->rowsPerStrip ? static_cast<uint32_t>(rows) : context->rowsPerStrip;
}

// 24-bit rows are decoded in the DIB itself, each strip's packed rows ending
// where its last row ends, by the kernel that writes nothing past its output
// (the bytes after the strip are the next strip's rows, or past the DIB's
// end); then reordered into blue, green, red row by row from the first, each row
// moving towards its start by the padding of the rows before it in the strip,
// so that no strip buffer is needed at all, in the same time
// (docs/benchmarks.md, "LZW rows in the DIB").
bool DecodesInDib(const TiffContext *context) {
    return context->pixelsInDib && context->bitsPerPixel == 24;
}

// Reorders `count` packed rows of rowBytes at `packed` into 24-bit rows `stride`
// bytes apart at `region` (stride >= rowBytes; packed lies at or after region
// and ends where row count - 1 ends), undoing the differencing on the way, and
// clears the rows' padding. Row k's pixels move back by (count - k) x padding
// bytes, or stay where they are: each byte is read before anything at or past
// its place is written.
void PlaceRowsInDib(uint8_t *region, const uint8_t *packed, uint32_t count, uint32_t rowBytes,
                    uint32_t stride, bool predictorOn) {
    assert(packed >= region && packed + (size_t)count * rowBytes == region + (size_t)count * stride);
    for (uint32_t k = 0; k < count; k++)
        RowToBgr(region + (size_t)k * stride, packed + (size_t)k * rowBytes, rowBytes / 3, predictorOn);
    ClearDibPadding(region, stride, rowBytes / 3, count);
}

FilterResult AllocateBuffers(TiffContext *context, LzwBuffers *buffers, uint32_t stripSize,
                             uint32_t rasterSize) {
    // Not cleared: each strip clears what its codes leave unwritten
    // (DecodeStrips).
    if (RowsExpandIntoDib(context)) {
        buffers->sideRows = SideRows(context);
        stripSize = buffers->sideRows * context->rowBytes;
    }
    if (!DecodesInDib(context)) {
        buffers->strip = static_cast<uint8_t *>(AllocateBlock(1, stripSize + LZW_OUTPUT_SLACK, 0));
        if (buffers->strip == nullptr) return FILTER_ERR_NO_MEMORY;
    }
    // A raster is not cleared here: every row is either placed whole,
    // padding included, or cleared when the decoding ends (DecodeLzwImage).
    if (!TakeRaster(context, rasterSize, 0)) return FILTER_ERR_NO_MEMORY;
    buffers->table = static_cast<LzwTable *>(AllocateBlock(1, sizeof(LzwTable), 0));
    if (buffers->table == nullptr) return FILTER_ERR_NO_MEMORY;
    InitLzwTable(buffers->table);
    return FILTER_OK;
}

// Decodes one strip's n bytes at `bytes` into its stripRows rows from image
// row rowsDone on (none for a strip past the image's last row), through
// `table` and `side`, the strip buffer (the side rows when rows expand into
// the DIB). Writes nothing of the image but those rows; what the codes leave
// unwritten is cleared first. FILTER_OK, or FILTER_ERR_BAD_DATA for damaged
// codes.
FilterResult DecodeStripRows(const TiffContext *context, LzwTable *table, uint8_t *side,
                             uint32_t sideRows, const RasterRows *rows, const uint8_t *bytes,
                             uint32_t n, uint32_t rowsDone, uint32_t stripRows) {
    const uint32_t rowBytes = context->rowBytes;
    const bool predictorOn = context->predictor == 2;
    const bool exact = DecodesInDib(context);

    // Where the strip's packed rows are decoded: the strip buffer, or the
    // end of its own rows in the DIB (SideRows, DecodesInDib).
    const uint32_t stripBytes = stripRows * rowBytes;
    const bool expandInDib = rows->expand && stripRows > sideRows;
    uint8_t *region = nullptr;
    uint8_t *packed = side;
    if (expandInDib || exact) {
        // A strip past the image's last row has no rows of its own: it is
        // decoded with no room, for its result only, at the DIB's start.
        region = context->pixels;
        if (stripRows > 0) region += RasterRowOffset(context, rows->stride, rowsDone);
        packed = region + (size_t)stripRows * rows->stride - stripBytes;
        if (!exact) packed -= LZW_OUTPUT_SLACK;
    }

    // A strip whose codes end early must not show the rows of the strip
    // before it: what the codes leave unwritten is cleared, as if the
    // strip buffer started out zero for every strip.
    uint32_t written = 0;
    FilterResult result = exact ? DecodeLzwStripExactly(table, bytes, n, packed, stripBytes, &written)
                                : DecodeLzwStrip(table, bytes, n, packed, stripBytes, &written);
    if (result != FILTER_OK) return result;
    memset(packed + written, 0, stripBytes - written);

    if (exact) {
        PlaceRowsInDib(region, packed, stripRows, rowBytes, rows->stride, predictorOn);
    } else if (rows->expand) {
        if (predictorOn) UndoDifferencing(packed, rowBytes, stripRows);
        if (expandInDib) {
            const uint32_t forward = stripRows - sideRows;
            memcpy(side, packed + (size_t)forward * rowBytes, (size_t)sideRows * rowBytes);
            PlaceRows(rows, rowsDone, forward, packed, rowBytes);
            PlaceRows(rows, rowsDone + forward, sideRows, side, rowBytes);
            // The packed bytes left in the rows' padding go.
            ClearDibPadding(region, rows->stride, context->width, stripRows);
        } else {
            PlaceRows(rows, rowsDone, stripRows, packed, rowBytes);
        }
    } else {
        const uint8_t *row = side;
        for (uint32_t k = 0; k < stripRows; k++) {
            uint8_t *destination =
                context->pixels + RasterRowOffset(context, rows->stride, rowsDone + k);
            if (predictorOn)
                PlaceDifferencedRow(row, destination, rowBytes, rows->stride,
                                    context->samplesPerPixel);
            else
                PlaceRow(row, destination, rowBytes, rows->stride, context->bitsPerPixel);
            row += rowBytes;
        }
    }
    MeterRows(stripRows);
    return FILTER_OK;
}

// *rowsLeft starts at height and ends as the number of image rows not placed,
// whatever the result: the placed rows are always the image's first ones.
FilterResult DecodeStrips(TiffContext *context, LzwBuffers *buffers, RasterRows *rows,
                          uint32_t *rowsLeftOut) {
    const uint32_t height = context->height;
    uint32_t stripRows = context->rowsPerStrip;
    uint32_t &rowsLeft = *rowsLeftOut;
    uint32_t previousEnd = 0;

    for (uint32_t strip = 0; strip < context->stripCount; strip++) {
        uint32_t rowsDone = height - rowsLeft;
        // The first strip's rows are bounded by the image (DecodeLzwImage),
        // every later strip's by the rows that remain.
        assert(stripRows <= rowsLeft);

        // A strip that starts where the previous one ended is read on from
        // the cursor, which already stands there.
        bool positioned = strip == 0 || context->stripOffsets[strip] != previousEnd;
        const uint8_t *bytes = nullptr;
        uint32_t n = 0;
        FilterResult result = FindStrip(context, buffers, strip, positioned, &bytes, &n);
        if (result != FILTER_OK) return result;
        previousEnd = context->stripOffsets[strip] + n;

        result = DecodeStripRows(context, buffers->table, buffers->strip, buffers->sideRows, rows,
                                 bytes, n, rowsDone, stripRows);
        if (result != FILTER_OK) return Refuse(context, result, FILTER_REASON_DAMAGED_CODES);

        rowsLeft -= stripRows;
        if (rowsLeft < stripRows) stripRows = rowsLeft;
    }
    return FILTER_OK;
}

// The strips as jobs (codecs/strip_jobs.h), for a DIB's rows. What crosses
// from one strip to the next when they are decoded in order carries nothing
// a job needs: each strip begins with a ClearCode, after which the table
// reaches only entries the strip defines; its bytes lie at its own offset
// also when it is read on from the cursor (the cursor stands there); the
// strip buffer is cleared past what the codes write; and a strip's rows, its
// packed bytes in the DIB and their slack all lie within its own rows. The
// input capacity that byte counts raise decides only whether a strip is
// refused, which a walk over the strip table in order decides before any
// strip is decoded (FindStrip); the strips decode after it with their bytes
// known.
struct LzwJobPlan {
    const TiffContext *context;
    const RasterRows *rows;
    uint32_t inputCapacity;   // before any byte count raised it
    uint32_t sideBytes;       // the strip buffer of each worker, slack included; 0 for none
    uint32_t sideRows;
};

// A worker's table and strip buffer; another worker's in one block after
// this record.
struct LzwScratch {
    LzwTable *table;
    uint8_t *side;
};

void *OpenLzwScratch(void *planArgument) {
    const LzwJobPlan *plan = static_cast<const LzwJobPlan *>(planArgument);
    const uint32_t size = static_cast<uint32_t>(sizeof(LzwScratch) + sizeof(LzwTable)) + plan->sideBytes;
    LzwScratch *scratch = static_cast<LzwScratch *>(AllocateBlock(1, size, 0));
    if (scratch == nullptr) return nullptr;
    scratch->table = reinterpret_cast<LzwTable *>(scratch + 1);
    InitLzwTable(scratch->table);
    scratch->side = plan->sideBytes != 0 ? reinterpret_cast<uint8_t *>(scratch->table + 1) : nullptr;
    return scratch;
}

void CloseLzwScratch(void *, void *scratch) { ReleaseBlock(scratch); }

void ResetLzwScratch(void *, void *scratch) { InitLzwTable(static_cast<LzwScratch *>(scratch)->table); }

void RunLzwJob(void *planArgument, void *scratchArgument, uint32_t strip, uint64_t,
               StripJobOutcome *outcome) {
    const LzwJobPlan *plan = static_cast<const LzwJobPlan *>(planArgument);
    LzwScratch *scratch = static_cast<LzwScratch *>(scratchArgument);
    const TiffContext *context = plan->context;
    const uint32_t offset = context->stripOffsets[strip];
    const uint32_t left = context->fileSize - offset;
    const uint32_t n = context->stripByteCounts != nullptr ? context->stripByteCounts[strip]
                       : plan->inputCapacity < left        ? plan->inputCapacity
                                                           : left;
    const uint64_t first = (uint64_t)strip * context->rowsPerStrip;
    const uint32_t rowsDone = first < context->height ? static_cast<uint32_t>(first) : context->height;
    const uint32_t rowsLeft = context->height - rowsDone;
    const uint32_t stripRows = rowsLeft < context->rowsPerStrip ? rowsLeft : context->rowsPerStrip;
    const FilterResult result =
        DecodeStripRows(context, scratch->table, scratch->side, plan->sideRows, plan->rows,
                        context->fileData + offset, n, rowsDone, stripRows);
    if (result != FILTER_OK) {
        outcome->result = result;
        outcome->reason = FILTER_REASON_DAMAGED_CODES;
    }
}

// DecodeStrips with the strips split among workers: the strip table walked
// first, then the strips before the first it refuses decoded as jobs. The
// same result, reason and rows as DecodeStrips.
FilterResult DecodeStripsOnThreads(TiffContext *context, LzwBuffers *buffers, RasterRows *rows,
                                   uint32_t *rowsLeft, const StripThreads *threads) {
    const FilterReason entryReason = context->reason;
    const uint32_t inputCapacity = buffers->inputCapacity;
    uint32_t refused = context->stripCount;
    FilterResult refusal = FILTER_OK;
    for (uint32_t strip = 0; strip < context->stripCount; strip++) {
        const uint8_t *bytes = nullptr;
        uint32_t n = 0;
        refusal = FindStrip(context, buffers, strip, true, &bytes, &n);
        if (refusal != FILTER_OK) {
            refused = strip;
            break;
        }
    }
    const FilterReason refusalReason = context->reason;

    LzwJobPlan plan = {context, rows, inputCapacity, 0, buffers->sideRows};
    // The calling thread works with the image's own table and buffer.
    LzwScratch callerScratch = {buffers->table, buffers->strip};
    if (!DecodesInDib(context)) plan.sideBytes = buffers->sideRows * context->rowBytes + LZW_OUTPUT_SLACK;
    StripJobs jobs;
    memset(&jobs, 0, sizeof jobs);
    jobs.count = refused;
    jobs.workAllowed = UINT64_MAX;
    jobs.scratchBytes = static_cast<uint32_t>(sizeof(LzwScratch) + sizeof(LzwTable)) + plan.sideBytes;
    jobs.plan = &plan;
    jobs.openScratch = OpenLzwScratch;
    jobs.closeScratch = CloseLzwScratch;
    jobs.resetScratch = ResetLzwScratch;
    jobs.run = RunLzwJob;
    jobs.callerScratch = &callerScratch;
    FilterReason reason = FILTER_REASON_NONE;
    FilterResult result = threads->run(&jobs, threads->threads, &reason);
    if (result == FILTER_OK && refused < context->stripCount) {
        result = refusal;
        reason = refusalReason;
    }
    // Placed or not after a failure, the rows count as the strips before it
    // gave them; only the rows after a success are read.
    const uint64_t placed = (uint64_t)context->rowsPerStrip * context->stripCount;
    *rowsLeft = placed < context->height ? context->height - static_cast<uint32_t>(placed) : 0;
    if (result != FILTER_OK) return Refuse(context, result, reason);
    context->reason = entryReason;
    return FILTER_OK;
}

}  // namespace

FilterResult DecodeLzwImage(TiffContext *context, const StripThreads *threads) {
    // Horizontal differencing is undone on whole bytes only: 8-bit gray and
    // 8, 8, 8 RGB.
    if (context->predictor == 2 && context->samplesPerPixel == 1 && context->bitsPerPixel != 8)
        return Refuse(context, FILTER_ERR_COMPRESSION, FILTER_REASON_PREDICTOR);

    // The first strip's rows are bounded by the image before anything is
    // allocated, so that a damaged RowsPerStrip cannot claim a strip buffer
    // far larger than the raster.
    if (context->rowsPerStrip > context->height)
        return Refuse(context, FILTER_ERR_OUT_OF_RANGE, FILTER_REASON_STRIP_TABLE);

    LzwBuffers buffers = {nullptr, 0, nullptr, 0};
    uint32_t stripSize = 0;
    uint32_t stride = 0;
    uint32_t rasterSize = 0;
    uint32_t rowsLeft = context->height;
    FilterResult result =
        CheckSizes(context, &stripSize, &buffers.inputCapacity, &stride, &rasterSize);
    if (result != FILTER_OK) {
        context->reason = FILTER_REASON_IMAGE_TOO_LARGE;
    } else {
        result = AllocateBuffers(context, &buffers, stripSize, rasterSize);
        if (result != FILTER_OK) context->reason = FILTER_REASON_NO_MEMORY;
    }
    if (context->pixels != nullptr) {
        RasterRows rows;
        StartRasterRows(&rows, context);
        // Split only over a DIB's rows: a raster of the decoders called
        // alone is filled in order.
        if (result == FILTER_OK)
            result = threads != nullptr && context->pixelsInDib
                         ? DecodeStripsOnThreads(context, &buffers, &rows, &rowsLeft, threads)
                         : DecodeStrips(context, &buffers, &rows, &rowsLeft);
        // The rows never placed are the image's last; they show zero pixels
        // (in a raster after a failure too, though nothing reads them then).
        if (result == FILTER_OK || !rows.expand)
            PlaceZeroRows(&rows, context->height - rowsLeft, context->height);
    }

    ReleaseBlock(buffers.strip);
    ReleaseBlock(buffers.table);
    return result;
}
