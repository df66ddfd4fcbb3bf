// The byte order of 24-bit pixels: the file holds red, green, blue; the
// raster holds blue, green, red.
#ifndef TIFFFILTER_CODECS_COLOR_ORDER_H
#define TIFFFILTER_CODECS_COLOR_ORDER_H

#include <stdint.h>

// Writes `pixels` 3-byte pixels from `in` to `out` with their first and third
// bytes exchanged. `out` may be `in` (the row is turned in place); otherwise
// the two must not overlap.
void ReverseColorOrder(uint8_t *out, const uint8_t *in, uint32_t pixels);

#endif
