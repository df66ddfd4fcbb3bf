// ConvertBufToBmp: a TIFF held in memory becomes a 24-bit top-down DIB section.
#include "filter/convert.h"

#include <assert.h>
#include <setjmp.h>
#include <string.h>

#include "base/heap.h"
#include "bitmap/color_table.h"
#include "bitmap/dib.h"
#include "codecs/lzw.h"
#include "codecs/row_coded.h"
#include "codecs/uncompressed.h"
#include "filter/extended.h"
#include "filter/module.h"
#include "filter/road.h"
#include "filter/strip_threads.h"
#include "filter/test_hooks.h"
#include "platform/fault_guard.h"
#include "tiff/directory.h"
#include "tiff/tags.h"

FilterResult DecodeCompressedImage(TiffContext *context, const StripThreads *threads) {
    switch (context->compression) {
    case kCompressionModifiedHuffman:
    case kCompressionPackBits:
        return DecodeRowCodedImage(context, threads);
    case kCompressionLzw:
        return DecodeLzwImage(context, threads);
    default:
        context->reason = FILTER_REASON_COMPRESSION;
        return FILTER_ERR_COMPRESSION;
    }
}

namespace {

// The record's facts about the image, as the caller finds them beside the
// bitmap (or without one, when the bitmap cannot be made).
void FillRecordSizes(BitmapResult *record, const TiffContext *context) {
    record->dpi = context->xDpi != 0 ? context->xDpi : 96;
    record->width = context->width;
    record->height = context->height;
}

// The pipeline proper, on a context set up over the data and a record already
// zeroed. Owns nothing: the context's blocks go with FreeTiffContext, the
// bitmap with the record.
//
// The bitmap is made before the strips are decoded, so that the strips are
// decoded straight into its memory: a 24-bit image's rows land there as they
// are, and the rows of 1-, 4- and 8-bit images are expanded into it strip by
// strip, so that no image-size raster is held beside the bitmap: no
// image-size buffer, flip or copy. A file
// that both cannot get its bitmap and has damaged strips therefore reports
// FILTER_ERR_NO_MEMORY rather than the decoder's code.
//
// threads above 1 splits the strips among that many workers where they are
// independent (filter/strip_threads.h), with the same bitmap and result.
FilterResult ConvertLoadedImage(TiffContext *context, BitmapResult *record, uint32_t threads) {
    // A bitmap that cannot be made is refused before anything else, with the
    // code its creation's failure gives, so that a small file claiming
    // gigapixels costs nothing.
    if (!IsDibSizeSupported(context->width, context->height, 24)) {
        context->reason = FILTER_REASON_IMAGE_TOO_LARGE;
        return FILTER_ERR_NO_MEMORY;
    }
    FilterResult result = BuildColorTable(context);
    if (result != FILTER_OK) return result;

    // A DIB's dimensions are signed 32-bit: the size check above keeps both
    // far below that.
    assert(context->width <= INT32_MAX && context->height <= INT32_MAX);
    void *dibBits = nullptr;
    HBITMAP bitmap = CreateTopDownDib(static_cast<int32_t>(context->width),
                                      static_cast<int32_t>(context->height), 24, &dibBits, nullptr);
    if (bitmap == nullptr) {
        FillRecordSizes(record, context);
        context->reason = FILTER_REASON_NO_MEMORY;
        return FILTER_ERR_NO_MEMORY;
    }
    // A bitmap without pixel memory would be handed out blank as if it were
    // the image: it is deleted and the call fails like any other.
    if (dibBits == nullptr) {
        DeleteObject(bitmap);
        context->reason = FILTER_REASON_NO_MEMORY;
        return FILTER_ERR_NO_MEMORY;
    }
    // In the record from now on, so that a caught fault releases it too.
    record->bitmap = bitmap;
    context->pixels = static_cast<uint8_t *>(dibBits);
    context->pixelsInDib = 1;

    const StripThreads split = {RunStripJobs, threads};
    const StripThreads *splitting = threads > 1 ? &split : nullptr;
    result = context->compression == kCompressionNone ? ReadUncompressedImage(context, splitting)
                                                      : DecodeCompressedImage(context, splitting);
    if (result != FILTER_OK) {
        DeleteObject(record->bitmap);
        memset(record, 0, sizeof *record);
        DropRaster(context);
        return result;
    }
    PassTestFaultSite(TEST_FAULT_CONVERT_DECODE);
    FillRecordSizes(record, context);

    PassTestFaultSite(TEST_FAULT_CONVERT_FILL);
    return FILTER_OK;
}

}  // namespace

namespace {

// Converts with the reader the road chose; the classic reader's failure goes
// on to the extended reader where that may lift it.
FilterResult ConvertOnRoad(Road *road, BitmapResult *record, ExtendedWork *work,
                           FilterReason *reason) {
    if (!road->extendedAnswers) {
        FilterResult result = road->classicResult == FILTER_OK
                                  ? ConvertLoadedImage(&road->classic, record, road->options.threads)
                                  : road->classicResult;
        *reason = result != FILTER_OK ? road->classic.reason : FILTER_REASON_NONE;
        if (!DoesExtendedReaderLift(road, result)) return result;
        // The classic reader's arrays are done with; the record starts afresh.
        memset(record, 0, sizeof *record);
    }
    if (road->extendedResult != FILTER_OK) {
        *reason = road->extended.reason;
        return road->extendedResult;
    }
    return ConvertExtendedImage(&road->extended, &road->options, record, work, reason);
}

}  // namespace

FilterResult ConvertBufferWithOptions(BitmapResult *bitmapOut, const uint8_t *data, uint64_t size,
                                      const FilterOptions *options, FilterReason *reason) {
    HCURSOR previousCursor = OpenWaitCursor();

    // Zeroed before the guard opens, so that the common exit can release
    // them whatever happened; inside the region only the callees change
    // them, through their addresses.
    Road road;
    memset(&road, 0, sizeof road);
    ExtendedWork work;
    memset(&work, 0, sizeof work);
    volatile FilterResult result = FILTER_ERR_UNRECOGNIZED;
    volatile FilterReason innerReason = FILTER_REASON_NONE;
    volatile int recordZeroed = 0;
    HeapLedger ledger;
    OpenHeapLedger(&ledger);

    // The options, the directories and the decoding are all read inside the
    // guard: any of them may lie in memory the caller cannot read.
    FaultGuard guard;
    if (setjmp(guard.jump) == 0) {
        OpenFaultGuard(&guard);
        if (bitmapOut != nullptr && data != nullptr && size != 0) {
            memset(bitmapOut, 0, sizeof *bitmapOut);
            recordZeroed = 1;
            OpenRoad(&road, data, size, options);
            result = ConvertOnRoad(&road, bitmapOut, &work, const_cast<FilterReason *>(&innerReason));
        }
    }
    CloseFaultGuard(&guard);

    if (guard.faulted) {
        result = FILTER_ERR_FAULT;
        innerReason = FILTER_REASON_FAULT;
    }
    // A failure hands out no bitmap; only a record that could be written is
    // touched again: the fault may have been the record itself.
    if (result != FILTER_OK && recordZeroed && bitmapOut->bitmap != nullptr) {
        DeleteObject(bitmapOut->bitmap);
        memset(bitmapOut, 0, sizeof *bitmapOut);
    }
    if (guard.faulted && recordZeroed) memset(bitmapOut, 0, sizeof *bitmapOut);
    ReleaseExtendedWork(&work);
    CloseRoad(&road);
    // What a fault left unreleased (an array being filled, a codec's state,
    // also on a decoding thread) goes now.
    CloseHeapLedger(&ledger, guard.faulted != 0 || result == FILTER_ERR_FAULT);
    CloseWaitCursor(previousCursor);
    if (reason != nullptr) *reason = innerReason;
    return result;
}

FilterResult ConvertBufferToBitmap(BitmapResult *bitmapOut, const uint8_t *data, uint32_t size,
                                   FilterReason *reason) {
    return ConvertBufferWithOptions(bitmapOut, data, size, nullptr, reason);
}
