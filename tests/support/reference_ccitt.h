// A plain reader of cleanly coded CCITT segments, the reference for the
// filter's DecodeFaxSegment (codecs/ccitt.h) on them. It follows ITU-T T.4
// and T.6 as written: codes are matched as strings of bits against the code
// words, and two-dimensional rows find b1 and b2 as the changing elements of
// the row above, pixel by pixel. It shares nothing with the filter's
// decoder. What the filter does with damaged data is libtiff's, and is
// checked against libtiff; this reference only says whether a segment is
// clean and what a clean segment holds. No GoogleTest here: fuzz targets
// use it.
#ifndef TIFFFILTER_TESTS_REFERENCE_CCITT_H
#define TIFFFILTER_TESTS_REFERENCE_CCITT_H

#include <stdint.h>

#include <vector>

// Clean: every one of `rows` rows is coded whole, each code a code word of
// its place, every row ending exactly at the width (bits after the last row
// are not read); T.4 (compression 3) rows follow an EOL (zeros of fill
// before it allowed) and, coded with T4Options bit 0, a tag bit; no pass mode is left once b1 stands at the end of the line above;
// no run is empty but a first white one and a last one of a
// horizontal mode that reaches the width; a one-dimensional row holds at
// most the width rounded up to 32 runs, twice that with T4Options bit 0
// (libtiff's limit). Then *pixels holds
// the rows, (width + 7) / 8 bytes each, black 1, and the result is true.
// Any other compression than 3 is read as T.6.
bool ReferenceDecodeCleanFax(const uint8_t *data, uint32_t size, uint32_t compression, uint32_t options,
                             bool lsbFirst, uint32_t width, uint32_t rows, std::vector<uint8_t> *pixels);

#endif
