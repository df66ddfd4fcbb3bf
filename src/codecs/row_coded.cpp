#include "codecs/row_coded.h"

#include <assert.h>
#include <string.h>

#include "codecs/color_order.h"
#include "codecs/fax.h"
#include "codecs/packbits.h"
#include "codecs/raster_rows.h"
#include "codecs/strip_jobs.h"
#include "base/heap.h"
#include "base/work_meter.h"
#include "tiff/tags.h"

namespace {

// What the rows of one image need: the row codec, what it must produce per
// row, and the raster's geometry.
struct RowCodedPlan {
    RowDecoder decoder;
    uint32_t wanted;
    uint32_t stride;
    uint32_t rasterSize;
    uint64_t workAllowed;   // code bytes the rows may be given to read (CodedWorkAllowed)
};

// The input window: the file's bytes from readOffset on, at most
// ROW_CODED_WINDOW_SIZE of them. They are read where they lie instead of
// being copied into a buffer of that size: the row codecs see the same bytes
// and the same count, so every row and result is the same, and a load costs
// nothing, also for a file whose strips all point at one place or alternate
// between two (docs/benchmarks.md, "Comments' figures").
struct RowWindow {
    const uint8_t *bytes;  // fileData + readOffset
    uint32_t readOffset;   // file offset of bytes[0]
    uint32_t inPos;        // first byte of the next row's codes
    uint32_t available;    // window bytes from inPos on
};

// Chooses the row codec and checks the sizes, before anything is allocated,
// so that a refused image costs nothing.
FilterResult PlanRowCodedImage(TiffContext *context, RowCodedPlan *plan) {
    if (context->compression == kCompressionModifiedHuffman && context->bitsPerPixel != 1)
        return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_BITS_PER_SAMPLE);
    if (context->compression == kCompressionPackBits) {
        plan->decoder = DecodePackBitsRow;
        plan->wanted = context->rowBytes;
    } else if (context->compression == kCompressionModifiedHuffman) {
        plan->decoder = DecodeFaxRow;
        plan->wanted = context->width;
    } else {
        return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_COMPRESSION);
    }
    assert(context->height != 0 && context->rowBytes != 0);
    // A raster that does not fit in 32 bits, or a row the codec's signed
    // result cannot count (a modified Huffman row of 2^31 pixels or more), is
    // an image too large for the decoder's memory.
    if (plan->wanted > INT32_MAX || !GetRasterSize(context, &plan->stride, &plan->rasterSize))
        return Refuse(context, FILTER_ERR_CODEC_MEMORY, FILTER_REASON_IMAGE_TOO_LARGE);
    plan->workAllowed = CodedWorkAllowed(context->fileSize, plan->rasterSize);
    return FILTER_OK;
}

// Charges the code bytes a decoder call was given to read against what the
// image allows (`allowed` of it left); FILTER_ERR_BAD_DATA, as too much
// work, once the total passes it.
FilterResult ChargeWork(TiffContext *context, uint64_t allowed, volatile uint64_t *work,
                        uint32_t bytes) {
    MeterCodeBytes(bytes);
    MeterRows(1);
    const uint64_t total = *work + bytes;
    *work = total;
    if (total <= allowed) return FILTER_OK;
    return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_TOO_MUCH_WORK);
}

// Loads the window from file offset readOffset on: min(window size, bytes
// left) bytes. FILTER_ERR_BAD_DATA for an offset beyond the end of the file.
FilterResult LoadWindow(TiffContext *context, RowWindow *window, uint32_t readOffset) {
    // Compared before the pointer is formed: an offset past the data must not
    // even be added to it.
    if (!IsSpanInFile(context, readOffset, 0))
        return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_TRUNCATED);
    context->cursor = context->fileData + readOffset;
    uint32_t copied = 0;
    if (ReadBytes(context, nullptr, ROW_CODED_WINDOW_SIZE, &copied) == 0)
        return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_TRUNCATED);
    window->bytes = context->cursor;
    // The cursor ends after the window, as after a read of it.
    context->cursor += copied;
    window->readOffset = readOffset;
    window->inPos = 0;
    window->available = copied;
    return FILTER_OK;
}

// Bytes of packed rows held for expansion into a palette DIB: rows are
// expanded a batch at a time, so that the expansion's set-up is paid once per
// batch and no image-size raster is needed. At least one row.
const uint32_t kBatchBytes = 64 * 1024;

// Where the rows of one image go. A raster or the 24-bit DIB receives every
// row in its place as it is decoded; rows for a palette DIB are decoded into
// `batch` and expanded from there, `batchRows` at a time.
struct RowTarget {
    RasterRows rows;
    uint8_t *batch;        // null unless rows.expand
    uint32_t batchRows;    // rows the batch holds
    uint32_t batchFirst;   // image row of the batch's first row
};

// Where image row `row` is decoded: *base and *offset for the row codec.
void LocateRow(RowTarget *target, const RowCodedPlan *plan, uint32_t row, uint8_t **base,
               uint32_t *offset) {
    if (target->batch == nullptr) {
        *base = target->rows.context->pixels;
        *offset = RasterRowOffset(target->rows.context, plan->stride, row);
    } else {
        *base = target->batch;
        *offset = (row - target->batchFirst) * plan->stride;
    }
}

// Expands the batch's rows batchFirst up to endRow into the DIB.
void FlushBatch(RowTarget *target, const RowCodedPlan *plan, uint32_t endRow) {
    if (target->batch == nullptr) return;
    PlaceRows(&target->rows, target->batchFirst, endRow - target->batchFirst, target->batch,
              plan->stride);
    target->batchFirst = endRow;
}

// Decodes the rows of strip `strip` from image row *row on (the strip's
// first), until the strip's rows or the image's are done; *row ends after
// the last row decoded, *work counts the code bytes charged, against
// `allowed`. The strip is read from its own offset, whatever the byte counts
// say and wherever the strip before it ended.
FilterResult DecodeStrip(TiffContext *context, const RowCodedPlan *plan, RowWindow *window,
                         RowTarget *target, uint32_t strip, uint32_t *rowOut,
                         volatile uint64_t *work, uint64_t allowed) {
    const bool swapColours = context->bitsPerPixel == 24;
    uint32_t &row = *rowOut;
    FilterResult result = LoadWindow(context, window, context->stripOffsets[strip]);
    if (result != FILTER_OK) return result;
    uint32_t stripRowsLeft = context->rowsPerStrip;
    while (stripRowsLeft > 0 && row < context->height) {
        uint8_t *base = nullptr;
        uint32_t outOffset = 0;
        LocateRow(target, plan, row, &base, &outOffset);
        uint32_t start = window->inPos;
        int32_t decoded = plan->decoder(window->bytes, &window->inPos, base, outOffset,
                                        window->available, plan->wanted);
        if (decoded == static_cast<int32_t>(plan->wanted)) {
            uint32_t used = window->inPos - start;
            result = ChargeWork(context, allowed, work, used);
            if (result != FILTER_OK) return result;
            // A completed row is never decoded again, so its colours
            // are reordered now, while the row is still in cache.
            if (swapColours) {
                uint8_t *pixels = base + outOffset;
                ReverseColorOrder(pixels, pixels, context->rowBytes / 3);
            }
            window->available -= used;
            row++;
            stripRowsLeft--;
            if (target->batch != nullptr && row - target->batchFirst == target->batchRows)
                FlushBatch(target, plan, row);
        } else if (decoded == 0 && window->inPos != 0) {
            // The row's codes cross the end of the load: load again
            // from the row's first byte and decode it anew, so that no
            // row is ever split across two loads. The attempt may have
            // read every byte it was given.
            result = ChargeWork(context, allowed, work, window->available);
            if (result != FILTER_OK) return result;
            result = LoadWindow(context, window, window->readOffset + window->inPos);
            if (result != FILTER_OK) return result;
        } else {
            // Invalid codes, or a row that cannot be completed even
            // from a load that starts with it: cut short when the load
            // reached the end of the file.
            bool cut = decoded == 0 && window->readOffset + window->inPos + window->available ==
                                           context->fileSize;
            return Refuse(context, FILTER_ERR_BAD_DATA,
                          cut ? FILTER_REASON_TRUNCATED : FILTER_REASON_DAMAGED_CODES);
        }
    }
    return FILTER_OK;
}

// Decodes the rows of every strip into the raster, image row 0 first, until
// all height rows are done or the strips run out; *rowsDone ends as the rows
// decoded.
FilterResult DecodeStripRows(TiffContext *context, const RowCodedPlan *plan, RowWindow *window,
                             RowTarget *target, uint32_t *rowsDone) {
    volatile uint64_t work = 0;
    for (uint32_t strip = 0; strip < context->stripCount && *rowsDone < context->height; strip++) {
        FilterResult result =
            DecodeStrip(context, plan, window, target, strip, rowsDone, &work, plan->workAllowed);
        if (result != FILTER_OK) return result;
    }
    return FILTER_OK;
}

// The strips as jobs (codecs/strip_jobs.h), for a DIB's rows. Nothing
// crosses from one strip to the next when they are decoded in order but the
// rows done and the work charged: every strip loads its window from its own
// offset and holds rowsPerStrip rows (the last the rows that remain), so its
// first row is known beforehand; every row is decoded into its own place,
// or into the batch that is expanded into the rows' places; and the charges,
// all made before the failure that ends a strip, count against the
// allowance in the strips' order (RunStripJobs).
struct RowJobPlan {
    const TiffContext *context;
    const RowCodedPlan *plan;
    const RowTarget *target;   // the calling thread's; each worker's is a copy with its own batch
    uint32_t batchBytes;
};

// A worker's context (its cursor and reason), window and target; another
// worker's batch in the same block after it.
struct RowScratch {
    TiffContext context;
    RowWindow window;
    RowTarget target;
};

void ReadyRowScratch(const RowJobPlan *plan, RowScratch *scratch, uint8_t *batch) {
    scratch->context = *plan->context;
    scratch->target = *plan->target;
    scratch->target.batch = batch;
}

void *OpenRowScratch(void *planArgument) {
    const RowJobPlan *plan = static_cast<const RowJobPlan *>(planArgument);
    RowScratch *scratch = static_cast<RowScratch *>(
        AllocateBlock(1, static_cast<uint32_t>(sizeof(RowScratch)) + plan->batchBytes, 0));
    if (scratch == nullptr) return nullptr;
    ReadyRowScratch(plan, scratch,
                    plan->batchBytes != 0 ? reinterpret_cast<uint8_t *>(scratch + 1) : nullptr);
    return scratch;
}

void CloseRowScratch(void *, void *scratch) { ReleaseBlock(scratch); }

void ResetRowScratch(void *, void *) {}

void RunRowJob(void *planArgument, void *scratchArgument, uint32_t strip, uint64_t workBefore,
               StripJobOutcome *outcome) {
    const RowJobPlan *plan = static_cast<const RowJobPlan *>(planArgument);
    RowScratch *scratch = static_cast<RowScratch *>(scratchArgument);
    // Jobs are only the strips that hold rows: the first lies within the image.
    uint32_t row = strip * plan->context->rowsPerStrip;
    scratch->target.batchFirst = row;
    const uint64_t allowed = plan->plan->workAllowed;
    FilterResult result =
        workBefore > allowed
            ? Refuse(&scratch->context, FILTER_ERR_BAD_DATA, FILTER_REASON_TOO_MUCH_WORK)
            : DecodeStrip(&scratch->context, plan->plan, &scratch->window, &scratch->target,
                          strip, &row, &outcome->work, allowed - workBefore);
    if (result == FILTER_OK) {
        FlushBatch(&scratch->target, plan->plan, row);
        return;
    }
    outcome->result = result;
    outcome->reason = scratch->context.reason;
}

// DecodeStripRows with the strips split among workers: the same rows,
// result and reason.
FilterResult DecodeStripsOnThreads(TiffContext *context, const RowCodedPlan *plan,
                                   RowTarget *target, uint32_t *rowsDone,
                                   const StripThreads *threads) {
    const FilterReason entryReason = context->reason;
    const uint32_t rowsPerStrip = context->rowsPerStrip;
    const uint64_t stripsWithRows = ((uint64_t)context->height + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t count = stripsWithRows < context->stripCount
                               ? static_cast<uint32_t>(stripsWithRows) : context->stripCount;
    RowJobPlan jobPlan = {context, plan, target, 0};
    if (target->batch != nullptr) jobPlan.batchBytes = target->batchRows * plan->stride;
    // The calling thread's scratch is on its stack, with the image's batch.
    RowScratch callerScratch;
    ReadyRowScratch(&jobPlan, &callerScratch, target->batch);
    StripJobs jobs;
    memset(&jobs, 0, sizeof jobs);
    jobs.count = count;
    jobs.workAllowed = plan->workAllowed;
    jobs.scratchBytes = static_cast<uint32_t>(sizeof(RowScratch)) + jobPlan.batchBytes;
    jobs.plan = &jobPlan;
    jobs.callerScratch = &callerScratch;
    jobs.openScratch = OpenRowScratch;
    jobs.closeScratch = CloseRowScratch;
    jobs.resetScratch = ResetRowScratch;
    jobs.run = RunRowJob;
    FilterReason reason = FILTER_REASON_NONE;
    FilterResult result = threads->run(&jobs, threads->threads, &reason);
    if (result != FILTER_OK) return Refuse(context, result, reason);
    const uint64_t decoded = (uint64_t)count * rowsPerStrip;
    *rowsDone = decoded < context->height ? static_cast<uint32_t>(decoded) : context->height;
    // The batch holds nothing more for the caller to flush.
    target->batchFirst = *rowsDone;
    context->reason = entryReason;
    return FILTER_OK;
}

}  // namespace

FilterResult DecodeRowCodedImage(TiffContext *context, const StripThreads *threads) {
    RowCodedPlan plan;
    FilterResult result = PlanRowCodedImage(context, &plan);
    if (result != FILTER_OK) return result;

    RowWindow window = {nullptr, 0, 0, 0};
    RowTarget target = {};
    if (!TakeRaster(context, plan.rasterSize, HEAP_ZERO_MEMORY))
        return Refuse(context, FILTER_ERR_CODEC_MEMORY, FILTER_REASON_NO_MEMORY);
    StartRasterRows(&target.rows, context);
    if (target.rows.expand) {
        // Packed rows at the raster's stride, whose size the plan checked.
        target.batchRows = kBatchBytes / plan.stride;
        if (target.batchRows == 0) target.batchRows = 1;
        if (target.batchRows > context->height) target.batchRows = context->height;
        target.batch = static_cast<uint8_t *>(AllocateBlock(target.batchRows, plan.stride, 0));
        if (target.batch == nullptr)
            result = Refuse(context, FILTER_ERR_CODEC_MEMORY, FILTER_REASON_NO_MEMORY);
    }
    uint32_t rowsDone = 0;
    // Split only over a DIB's rows: a raster of the decoders called alone is
    // filled in order.
    if (result == FILTER_OK)
        result = threads != nullptr && context->pixelsInDib && context->rowsPerStrip != 0
                     ? DecodeStripsOnThreads(context, &plan, &target, &rowsDone, threads)
                     : DecodeStripRows(context, &plan, &window, &target, &rowsDone);
    if (result == FILTER_OK) {
        // Rows the strips did not reach show zero pixels.
        FlushBatch(&target, &plan, rowsDone);
        if (target.rows.expand) PlaceZeroRows(&target.rows, rowsDone, context->height);
    }

    ReleaseBlock(target.batch);
    if (result != FILTER_OK) DropRaster(context);
    return result;
}
