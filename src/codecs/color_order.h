// The byte order of 24-bit pixels: the file holds red, green, blue; the
// raster holds blue, green, red.
#ifndef TIFFFILTER_CODECS_COLOR_ORDER_H
#define TIFFFILTER_CODECS_COLOR_ORDER_H

#include <stdint.h>

// Writes `pixels` 3-byte pixels from `in` to `out` with their first and third
// bytes exchanged. `out` may be `in` (the row is reordered in place) or lie
// before it (the row moves towards its start as it is reordered): every byte is
// read before anything at or past its place is written. `out` must not lie
// after `in` within the row.
void ReverseColorOrder(uint8_t *out, const uint8_t *in, uint32_t pixels);

// Writes `pixels` 3-byte pixels from `in`, a row of 8-bit red, green, blue
// differences (Predictor 2), to `out` as blue, green, red: each channel the
// running sum, modulo 256, of its differences along the row. `out` may be
// `in` or lie before it, as for ReverseColorOrder.
void UndoDifferencesToBgr(uint8_t *out, const uint8_t *in, uint32_t pixels);

// UndoDifferencesToBgr for a differenced row, ReverseColorOrder otherwise.
inline void RowToBgr(uint8_t *out, const uint8_t *in, uint32_t pixels, bool differenced) {
    if (differenced) UndoDifferencesToBgr(out, in, pixels);
    else ReverseColorOrder(out, in, pixels);
}

#endif
