// The directory readers behind GetImageInfo and GetImageInfoEx.
#ifndef TIFFFILTER_FILTER_IMAGE_INFO_H
#define TIFFFILTER_FILTER_IMAGE_INFO_H

#include <stdint.h>

#include "tifffilter.h"

// GetImageInfo: the classic reader's width, height and dpi, with its
// arguments, results and outputs as the header states them.
FilterResult ReadImageInfo(const uint8_t *data, uint32_t size, uint32_t *dimensions,
                           uint32_t *resolution);

// GetImageInfoEx with the reason of a refusal also in *reason (may be null):
// the same as facts->reason, also when facts->size leaves that field out.
FilterResult ReadImageFacts(const uint8_t *data, uint64_t size, const FilterOptions *options,
                            ImageFacts *facts, FilterReason *reason);

#endif
