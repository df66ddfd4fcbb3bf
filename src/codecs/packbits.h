// PackBits rows (compression 32773).
#ifndef TIFFFILTER_CODECS_PACKBITS_H
#define TIFFFILTER_CODECS_PACKBITS_H

#include <stdint.h>

// A RowDecoder (codecs/row_coded.h); wanted is the row's byte count. A run
// never continues into the next row: one that would end past the row's last
// byte is invalid (-1). A literal run that is not wholly in the input asks for
// more input (0) before its length is checked against the row.
int32_t DecodePackBitsRow(const uint8_t *input, uint32_t *position, uint8_t *output,
                          uint32_t outputOffset, uint32_t available, uint32_t wanted);

#endif
