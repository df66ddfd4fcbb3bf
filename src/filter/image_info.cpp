// GetImageInfo and GetImageInfoEx: what the directory says, without decoding.
#include "filter/image_info.h"

#include <string.h>

#include "filter/extended.h"
#include "filter/module.h"
#include "filter/options.h"
#include "tiff/context.h"
#include "tiff/directory.h"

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
    const DirectoryFacts &read = context->facts;
    facts->width = read.width;
    facts->height = read.height;
    facts->dpi = result != FILTER_OK ? 0 : context->xDpi != 0 ? context->xDpi : 96;
    facts->xResolution[0] = read.xResolution.numerator;
    facts->xResolution[1] = read.xResolution.denominator;
    facts->yResolution[0] = read.yResolution.numerator;
    facts->yResolution[1] = read.yResolution.denominator;
    facts->resolutionUnit = read.resolutionUnit;
    facts->resolutionGiven = read.resolutionGiven;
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

// GetImageInfo's reading with every fact of it; the result is GetImageInfo's.
FilterResult ReadClassicFacts(const uint8_t *data, uint32_t size, ImageFacts *facts) {
    TiffContext context;
    OpenTiffContext(&context, data, size);
    // The defaults stand also when the header is refused.
    ResetTiffContext(&context);
    FilterResult result = FILTER_ERR_UNRECOGNIZED;
    if (data == nullptr || size <= 8) {
        context.reason = data != nullptr ? FILTER_REASON_TOO_SHORT : FILTER_REASON_NONE;
    } else {
        result = LoadTiffImage(&context);
    }
    TakeFacts(&context, result, facts);
    FreeTiffContext(&context);
    return result;
}

// Copies the facts into the caller's record, no more than its size allows,
// leaving its size as it is.
void HandOutFacts(ImageFacts *out, const ImageFacts *facts) {
    uint32_t bytes = out->size < sizeof *facts ? out->size : sizeof *facts;
    const uint32_t kSkipped = sizeof facts->size;
    memcpy(reinterpret_cast<uint8_t *>(out) + kSkipped,
           reinterpret_cast<const uint8_t *>(facts) + kSkipped, bytes - kSkipped);
}

}  // namespace

FilterResult ReadImageFacts(const uint8_t *data, uint32_t size, const FilterOptions *options,
                            ImageFacts *facts, FilterReason *reason) {
    if (reason != nullptr) *reason = FILTER_REASON_NONE;
    if (facts == nullptr || facts->size < 8) return FILTER_ERR_UNRECOGNIZED;
    const FilterOptions taken = TakeOptions(options);
    ImageFacts found;
    memset(&found, 0, sizeof found);
    found.size = sizeof found;
    FilterResult result = ReadClassicFacts(data, size, &found);
    if ((taken.flags & FILTER_OPTION_EXTENDED) != 0 &&
        (MayExtendedReaderLift(result) ||
         (result == FILTER_OK && DoesExtendedReaderTakeOver(data, size, &taken)))) {
        result = ReadExtendedFacts(data, size, &taken, &found);
    }
    HandOutFacts(facts, &found);
    if (reason != nullptr) *reason = found.reason;
    return result;
}
