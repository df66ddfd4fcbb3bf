// A picture made smaller by area averaging: each output pixel is the mean of
// the source area it covers, partly covered source pixels weighed by the
// part they share, so that no detail aliases into the smaller picture.
#ifndef TIFFFILTER_BITMAP_REDUCE_H
#define TIFFFILTER_BITMAP_REDUCE_H

#include <stdint.h>

#include "tifffilter.h"

// Pixels of `channels` bytes (3 or 4), rows `stride` bytes apart.
struct PixelRows {
    uint8_t *bits;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t channels;
};

// Reduces source into target (target no larger than source either way, both
// of one channel count, neither empty): every channel of an output pixel is
// the area-weighed mean of the source pixels under it, rounded. Row padding
// of target is left as it is. FILTER_OK, or FILTER_ERR_NO_MEMORY (the rows
// of sums). Work: one pass over the source, linear in its pixels.
FilterResult ReduceByAreaAverage(const PixelRows *source, const PixelRows *target);

// The same for a source that shows a fullWidth x fullHeight picture at
// 1 / step (a JPEG decoded by DCT scaling): each of its pixels stands for
// step x step pixels of the full picture, those of its last column and row
// for what is left of it. target no larger than the full picture. Bands of
// target rows are reduced on up to `threads` threads (0 or 1: the calling
// thread), the same bytes for any number.
FilterResult ReduceScaledByAreaAverage(const PixelRows *source, uint32_t step, uint32_t fullWidth,
                                       uint32_t fullHeight, const PixelRows *target,
                                       uint32_t threads);

#endif
