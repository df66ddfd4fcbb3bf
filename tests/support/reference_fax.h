// Modified Huffman run lengths read the plain way, as the reference for the
// filter's ReadRunLength (codecs/fax.h): bits are taken one at a time and the
// string of bits read so far is looked up in the code words of ITU-T T.4,
// written out as text. It shares neither the filter's trees nor its bit
// reader. No GoogleTest here: fuzz targets use it.
#ifndef TIFFFILTER_TESTS_REFERENCE_FAX_H
#define TIFFFILTER_TESTS_REFERENCE_FAX_H

#include <stdint.h>

#include "codecs/fax.h"

// ReadRunLength's contract for a run of the given colour: the run length
// (EOL gives state->remaining), RUN_OUT_OF_INPUT, RUN_INVALID_CODE or
// RUN_TOO_LONG; state->bits moves past the bits taken, nothing else moves.
int32_t ReferenceReadRunLength(FaxRowState *state, bool black);

// The T.4 code word of a run of the given colour, 0 to 63 (terminating),
// 64 to 2560 in steps of 64 (make-up), or -1 for EOL; null for any other
// length. The strings are the ones the reference matches.
const char *ReferenceRunCodeWord(bool black, int32_t length);

#endif
