// Modified Huffman run lengths read as first built, kept as the reference for
// ReadRunLength's eight-bit steps: the tree walked one bit at a time, one
// branch per bit. No GoogleTest here: fuzz targets use it.
#ifndef TIFFFILTER_TESTS_REFERENCE_FAX_H
#define TIFFFILTER_TESTS_REFERENCE_FAX_H

#include <stdint.h>

#include "codecs/fax.h"

// ReadRunLength's contract, bit by bit.
int32_t ReferenceReadRunLength(FaxRowState *state, const RunCodeTree *tree);

#endif
