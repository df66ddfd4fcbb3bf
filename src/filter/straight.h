// The extended reader's picture as straight samples, for outputs that keep
// what the image has (the tool's 16-bit and alpha PNG): an internal entry
// point beside the exports, which hand out 24-bit DIB sections only.
#ifndef TIFFFILTER_FILTER_STRAIGHT_H
#define TIFFFILTER_FILTER_STRAIGHT_H

#include <stdint.h>

#include "bitmap/straight_samples.h"
#include "tifffilter.h"

// Takes row y (0 at the top) of the picture, picture->rowBytes bytes, 16-bit
// samples in host order; rows come once each, from the top down. False stops
// the conversion (FILTER_ERR_UNRECOGNIZED). It must return to its caller: a
// long jump out of it would leave the conversion's memory held.
typedef bool (*StraightRowSink)(void *context, const StraightPicture *picture, uint32_t y,
                                const uint8_t *row);

// For the page options->page chooses (options as for ReadExtendedFacts; the
// extended reader reads it, FILTER_OPTION_EXTENDED set or not): FILTER_OK with *picture the straight picture
// in `depth` bits (0: the image's own, 8 or 16) when the image has samples a
// 24-bit DIB does not hold (IsStraightLayout), FILTER_OK with
// picture->channels 0 when the DIB holds the image, or the refusal of the
// extended reader with *reason. Reads the directory only, once, through the
// road (filter/road.h).
FilterResult DescribeExtendedStraight(const uint8_t *data, uint64_t size,
                                      const FilterOptions *options, uint32_t depth,
                                      StraightPicture *picture, FilterReason *reason);

// Decodes that page and hands its rows to sink, as DescribeExtendedStraight
// describes them; a band of rows a row of segments high is held at a time
// (the whole picture where the orientation moves rows). The directory is
// read once, through the road, and everything is fault guarded like
// ConvertExtended; FILTER_OK, or the first failure with *reason
// (FILTER_ERR_PIXEL_FORMAT when the page has no straight picture).
FilterResult ConvertExtendedStraight(const uint8_t *data, uint64_t size,
                                     const FilterOptions *options, uint32_t depth,
                                     StraightRowSink sink, void *context, FilterReason *reason);

#endif
