// Decoded samples as straight samples for outputs that keep alpha and 16-bit
// samples (the tool's PNG), instead of the DIB's composited pixels: gray,
// gray and alpha, RGB or RGBA rows of 8- or 16-bit samples (host order),
// alpha straight (associated colour divided back out), the image's
// orientation applied. Only gray and RGB of 8 or 16 bits whose samples the
// 24-bit DIB cannot hold (alpha, 16 bits) take this road; every other layout
// is the DIB's.
//
// Use: IsStraightLayout on a layout that CheckSampleLayout accepts;
// DescribeStraight; then ConvertStraightBlock for each block, into a band of
// the oriented picture's rows.
#ifndef TIFFFILTER_BITMAP_STRAIGHT_SAMPLES_H
#define TIFFFILTER_BITMAP_STRAIGHT_SAMPLES_H

#include <stdint.h>

#include "bitmap/sample_records.h"
#include "tifffilter.h"

// The shape of the straight picture.
struct StraightPicture {
    uint32_t width, height;   // as oriented (OrientedSize)
    uint32_t channels;        // 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA
    uint32_t bits;            // 8 or 16 a sample
    uint32_t rowBytes;        // width x channels x bits / 8
};

// True for gray or RGB of 8 or 16 bits with alpha, or of 16 bits: the
// layouts whose samples a 24-bit DIB does not hold. The layout has passed
// CheckSampleLayout.
bool IsStraightLayout(const SampleLayout *layout);

// The picture of a straight layout in `depth` bits a sample (0: the layout's
// own, 8 or 16). False when a row does not fit in 32 bits.
bool DescribeStraight(const SampleLayout *layout, uint32_t depth, StraightPicture *picture);

// Writes the block's pixels that land in rows [bandTop, bandTop + bandRows)
// of the oriented picture into band (bandRows x rowBytes bytes, its first
// row being row bandTop). Samples widen 8 to 16 bits by x 257 and narrow
// 16 to 8 as the DIB does (gray v >> 8, colour and alpha
// (v x 255 + 32767) / 65535); associated colour becomes straight as
// c x max / a, rounded, 0 where a is 0; WhiteIsZero is inverted into gray.
// FILTER_ERR_OUT_OF_RANGE (nothing written) when the block's planes do not
// hold its rows, as ConvertSampleBlock checks.
FilterResult ConvertStraightBlock(const SampleLayout *layout, const StraightPicture *picture,
                                  const SampleBlock *block, uint8_t *band, uint32_t bandTop,
                                  uint32_t bandRows);

#endif
