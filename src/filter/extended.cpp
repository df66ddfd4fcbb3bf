// The extended reader's entry points. Until it lands, each gives the classic
// reader's refusal unchanged.
#include "filter/extended.h"

#include "filter/convert.h"

FilterResult ReadExtendedFacts(const uint8_t *data, uint32_t size, const FilterOptions *options,
                               ImageFacts *facts) {
    (void)options;
    (void)facts;   // already holds the classic reader's facts
    uint32_t dimensions[2];
    uint32_t dpi;
    return GetImageInfo(data, size, dimensions, &dpi);
}

FilterResult ConvertExtended(BitmapResult *record, const uint8_t *data, uint32_t size,
                             const FilterOptions *options) {
    (void)options;
    return ConvertBufferToBitmap(record, data, size);
}

bool MayExtendedReaderLift(FilterResult classicResult) {
    switch (classicResult) {
    case FILTER_ERR_BAD_DATA:
    case FILTER_ERR_OUT_OF_RANGE:
    case FILTER_ERR_COMPRESSION:
    case FILTER_ERR_VERSION:
    case FILTER_ERR_PIXEL_FORMAT:
        return true;
    default:
        return false;
    }
}
