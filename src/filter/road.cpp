#include "filter/road.h"

#include <string.h>

#include "codecs/compressions.h"
#include "filter/extended.h"
#include "filter/options.h"
#include "tiff/directory.h"

void OpenRoad(Road *road, const uint8_t *data, uint64_t size, const FilterOptions *options) {
    road->options = TakeOptions(options);
    road->extendedAsked = (road->options.flags & FILTER_OPTION_EXTENDED) != 0;
    OpenTiffContext(&road->classic, data, size);
    // The defaults stand also when the header is refused.
    ResetTiffContext(&road->classic);
    road->classicResult = LoadTiffImage(&road->classic);
    road->extendedResult = FILTER_ERR_UNRECOGNIZED;
    road->extendedAnswers = 0;
    if (!road->extendedAsked) return;
    road->extendedResult =
        ReadExtendedImage(data, size, road->options.page, FindCompressionRules, &road->extended);
    road->extendedAnswers =
        road->options.page != 0 || MayExtendedReaderLift(road->classicResult) ||
        (road->extendedResult == FILTER_OK &&
         (road->extended.fillOrder == 2 || HasEightBitColorMap(&road->extended) ||
          HasRangedSamples(&road->extended) || IsReducedByBox(&road->extended, &road->options)));
}

bool DoesExtendedReaderLift(const Road *road, FilterResult result) {
    return road->extendedAsked && MayExtendedReaderLift(result);
}

void CloseRoad(Road *road) { FreeTiffContext(&road->classic); }
