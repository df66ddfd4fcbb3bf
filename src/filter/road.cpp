#include "filter/road.h"

#include <string.h>

#include "base/limits.h"
#include "codecs/compressions.h"
#include "filter/extended.h"
#include "filter/options.h"
#include "tiff/directory.h"

void OpenRoad(Road *road, const uint8_t *data, uint64_t size, const FilterOptions *options) {
    road->options = TakeOptions(options);
    road->extendedAsked = (road->options.flags & FILTER_OPTION_EXTENDED) != 0;
    // The classic reader takes 32-bit sizes: a larger file is the extended
    // reader's alone, and without it refused as ImportGR refuses such a file.
    const bool classicReads = size <= UINT32_MAX;
    OpenTiffContext(&road->classic, data, classicReads ? static_cast<uint32_t>(size) : 0);
    // The defaults stand also when the header is refused.
    ResetTiffContext(&road->classic);
    if (classicReads) {
        road->classicResult = LoadTiffImage(&road->classic);
    } else {
        road->classic.reason = FILTER_REASON_FILE_TOO_LARGE;
        road->classicResult = FILTER_ERR_NO_MEMORY;
    }
    road->extendedResult = FILTER_ERR_UNRECOGNIZED;
    road->extendedAnswers = 0;
    if (!road->extendedAsked || size > MAX_DATA_BYTES) return;
    road->extendedResult =
        ReadExtendedImage(data, size, road->options.page, FindCompressionRules, &road->extended);
    road->extendedAnswers =
        !classicReads || road->options.page != 0 || MayExtendedReaderLift(road->classicResult) ||
        (road->extendedResult == FILTER_OK &&
         (road->extended.fillOrder == 2 || HasEightBitColorMap(&road->extended) ||
          HasRangedSamples(&road->extended) || IsReducedByBox(&road->extended, &road->options)));
}

bool DoesExtendedReaderLift(const Road *road, FilterResult result) {
    return road->extendedAsked && MayExtendedReaderLift(result);
}

void CloseRoad(Road *road) { FreeTiffContext(&road->classic); }
