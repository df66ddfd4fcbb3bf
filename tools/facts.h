// The filter's facts of a file as the tool shows them: the words of a
// refusal and the names of TIFF's numbers. Everything here comes from
// GetImageInfoEx and the result of a conversion; the tool reads no TIFF
// structure of its own.
#ifndef TIFFFILTER_TOOLS_FACTS_H
#define TIFFFILTER_TOOLS_FACTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/win32.h"
#include "tifffilter.h"

// GetImageInfoEx on the bytes (FILTER_OPTION_EXTENDED and `page` when
// `extended`): its result, with the facts in *facts.
FilterResult ReadFacts(const uint8_t *data, size_t size, bool extended, ImageFacts *facts,
                       uint32_t page = 0);

// The words after a failure's code and meaning: the filter's reason made
// specific by the facts ("Compression 7 (JPEG) is not read", the size of a
// bitmap that cannot be had), or the kind of a file that is no TIFF; empty
// when there is nothing to add. When the classic reader refused a file that
// the extended reader reads, says so.
std::string ExplainRefusal(const uint8_t *data, size_t size, FilterResult result,
                           FilterReason reason, const ImageFacts &facts, bool extended);

// Names of TIFF's numbers: "JPEG" for compression 7; "" for a number without one.
const char *CompressionName(uint32_t compression);
const char *PhotometricName(uint32_t photometric);
const char *ResolutionUnitName(uint32_t unit);
const char *SampleFormatName(uint32_t format);
const char *AlphaName(uint32_t alpha);
const char *OrientationName(uint32_t orientation);

#endif
