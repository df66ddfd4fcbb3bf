// GetImageInfo and GetImageInfoEx: what the directory says, without decoding.
#include "filter/image_info.h"

#include <setjmp.h>
#include <string.h>

#include "base/heap.h"
#include "filter/extended.h"
#include "filter/module.h"
#include "filter/road.h"
#include "platform/fault_guard.h"
#include "tiff/context.h"
#include "tiff/directory.h"
#include "tiff/tags.h"

FilterResult ReadImageInfo(const uint8_t *data, uint32_t size, uint32_t *dimensions,
                           uint32_t *resolution) {
    if (data == nullptr || size <= 8) return FILTER_ERR_UNRECOGNIZED;
    if (dimensions == nullptr && resolution == nullptr) return FILTER_OK;
    if (dimensions != nullptr) {
        dimensions[0] = 0;
        dimensions[1] = 0;
    }
    if (resolution != nullptr) *resolution = 0;

    TiffContext context;
    OpenTiffContext(&context, data, size);

    FilterResult result = LoadTiffImage(&context);
    if (result == FILTER_OK) {
        if (dimensions != nullptr) {
            dimensions[0] = context.width;
            dimensions[1] = context.height;
        }
        if (resolution != nullptr) *resolution = context.xDpi != 0 ? context.xDpi : 96;
    }
    FreeTiffContext(&context);
    return result;
}

namespace {

// The facts of a context after LoadTiffImage gave `result`.
void TakeFacts(const TiffContext *context, FilterResult result, ImageFacts *facts) {
    // These are the values the directory reading recorded, handed over also when the image was
    // refused; only dpi and reason depend on the result.
    const DirectoryFacts &read = context->facts;
    facts->width = read.width;
    facts->height = read.height;
    // A refused image reports 0, an accepted one without a usable resolution 96, as in
    // GetImageInfo.
    facts->dpi = result != FILTER_OK ? 0 : context->xDpi != 0 ? context->xDpi : 96;
    facts->xResolution[0] = read.xResolution.numerator;
    facts->xResolution[1] = read.xResolution.denominator;
    facts->yResolution[0] = read.yResolution.numerator;
    facts->yResolution[1] = read.yResolution.denominator;
    facts->resolutionUnit = read.resolutionUnit;
    facts->resolutionGiven = read.resolutionGiven;
    // Works on the context itself, so TakeFacts has to run before FreeTiffContext.
    facts->pageCount = CountMainImages(context);
    facts->page = 0;
    facts->bitsPerSample = read.bitsPerSample;
    // SamplesPerPixel, or as many samples as BitsPerSample gives values.
    facts->samplesPerPixel = read.samplesPerPixel != 0 ? read.samplesPerPixel
                             : read.bitsPerSampleCount != 0 ? read.bitsPerSampleCount
                                                            : 1;
    facts->extraSamples = read.extraSamples;
    facts->alpha = read.alpha;
    facts->sampleFormat = read.sampleFormat;
    facts->photometric = read.photometric;
    facts->compression = read.compression;
    facts->predictor = read.predictor;
    facts->planarConfiguration = read.planarConfiguration;
    facts->tileWidth = read.tileWidth;
    facts->tileLength = read.tileLength;
    facts->orientation = read.orientation;
    facts->fillOrder = read.fillOrder;
    facts->bigTiff = static_cast<uint32_t>(context->bigTiff);
    facts->reason = result != FILTER_OK ? context->reason : FILTER_REASON_NONE;
}

// Copies the facts into the caller's record, no more than its size allows,
// leaving its size as it is.
void HandOutFacts(ImageFacts *out, const ImageFacts *facts) {
    // Counts on out->size being at least 8, which GetImageInfoEx checks first; a size below that
    // of the skipped field would make the unsigned length wrap round.
    uint32_t bytes = out->size < sizeof *facts ? out->size : sizeof *facts;
    const uint32_t kSkipped = sizeof facts->size;
    memcpy(reinterpret_cast<uint8_t *>(out) + kSkipped,
           reinterpret_cast<const uint8_t *>(facts) + kSkipped, bytes - kSkipped);
}

// The facts the reader the road chose gives, and its result.
FilterResult FactsOnRoad(const Road *road, ImageFacts *facts) {
    if (road->extendedAnswers)
        return DescribeExtendedFacts(&road->extended, road->extendedResult, &road->options, facts);
    TakeFacts(&road->classic, road->classicResult, facts);
    // The classic reader's bitmap is the image itself.
    if (road->classicResult == FILTER_OK) {
        facts->previewWidth = facts->previewSourceWidth = facts->width;
        facts->previewHeight = facts->previewSourceHeight = facts->height;
        facts->previewScale = 1;
    }
    // Asked for the extended reader's facts, a directory without a
    // PhotometricInterpretation is told by what the classic reader draws:
    // red, green and blue for 24 bits.
    if (road->extendedAsked && road->classicResult == FILTER_OK &&
        !road->classic.facts.photometricGiven && road->classic.bitsPerPixel == 24)
        facts->photometric = kPhotometricRgb;
    return road->classicResult;
}

}  // namespace

FilterResult ReadImageFacts(const uint8_t *data, uint64_t size, const FilterOptions *options,
                            ImageFacts *facts, FilterReason *reason) {
    if (reason != nullptr) *reason = FILTER_REASON_NONE;
    Road road;
    memset(&road, 0, sizeof road);
    volatile FilterResult result = FILTER_ERR_UNRECOGNIZED;
    volatile FilterReason refusal = FILTER_REASON_NONE;
    HeapLedger ledger;
    OpenHeapLedger(&ledger);

    // The caller's record, options and data are all read inside the guard.
    FaultGuard guard;
    if (setjmp(guard.jump) == 0) {
        OpenFaultGuard(&guard);
        if (facts != nullptr && facts->size >= 8) {
            ImageFacts found;
            memset(&found, 0, sizeof found);
            found.size = sizeof found;
            if (data == nullptr || size <= 8) {
                // Too little to be a TIFF: the classic reader's defaults.
                ResetTiffContext(&road.classic);
                road.classic.reason = data != nullptr ? FILTER_REASON_TOO_SHORT : FILTER_REASON_NONE;
                TakeFacts(&road.classic, FILTER_ERR_UNRECOGNIZED, &found);
            } else {
                OpenRoad(&road, data, size, options);
                result = FactsOnRoad(&road, &found);
            }
            HandOutFacts(facts, &found);
            refusal = found.reason;
        }
    }
    CloseFaultGuard(&guard);
    if (guard.faulted) {
        result = FILTER_ERR_FAULT;
        refusal = FILTER_REASON_FAULT;
    }
    CloseRoad(&road);
    // What a fault left unreleased (an array being filled) goes now.
    CloseHeapLedger(&ledger, guard.faulted != 0);
    if (reason != nullptr) *reason = refusal;
    return result;
}
