// ThunderScan segments (compression 32809): 4-bit gray, two pixels a byte,
// the first in the high half.
//
// Each code byte names its kind in its top two bits: 00 a run (the low six
// bits: how many more pixels repeat the last one), 01 three 2-bit deltas
// (0, +1, none, -1), 10 two 3-bit deltas (0, +1, +2, +3, none, -3, -2, -1),
// 11 a pixel given whole (the low four bits). Deltas apply to the last pixel
// modulo 16; every row starts from a last pixel of 0 on the byte after the
// previous row's codes, and its codes end with its last pixel: a run or
// delta past it is cut there.
#ifndef TIFFFILTER_CODECS_THUNDERSCAN_H
#define TIFFFILTER_CODECS_THUNDERSCAN_H

#include <stdint.h>

// Decodes `rows` rows of `width` pixels from the `size` bytes at data into
// out, rows rowBytes ((width + 1) / 2 or more) bytes apart. A row the codes
// end inside keeps the pixels it got, the rest of it and the rows after it
// 0. Returns the code bytes read. Work linear in size + rows x rowBytes.
uint32_t DecodeThunderScanRows(const uint8_t *data, uint32_t size, uint8_t *out,
                               uint32_t rowBytes, uint32_t width, uint32_t rows);

#endif
