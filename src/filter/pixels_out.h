// The pixel layout a conversion hands out: the 24-bit DIB section, or with
// FILTER_OPTION_PREMULTIPLIED the 32-bit one of premultiplied alpha.
#ifndef TIFFFILTER_FILTER_PIXELS_OUT_H
#define TIFFFILTER_FILTER_PIXELS_OUT_H

#include <stdint.h>

#include "tifffilter.h"

// ConvertBufToBmpEx: ConvertBufferWithOptions, and where options (every field
// present) carry FILTER_OPTION_PREMULTIPLIED, the picture as a 32-bit top-down
// DIB section of premultiplied blue, green, red, alpha. reason may be null.
FilterResult ConvertWithPixelsOut(BitmapResult *bitmapOut, const uint8_t *data, uint64_t size,
                                  const FilterOptions *options, FilterReason *reason);

#endif
