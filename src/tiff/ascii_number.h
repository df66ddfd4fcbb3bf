// A number written in ASCII in a tag's value (GDAL_NODATA).
#ifndef TIFFFILTER_TIFF_ASCII_NUMBER_H
#define TIFFFILTER_TIFF_ASCII_NUMBER_H

#include <stdint.h>

// Reads the decimal number at text[0 .. size): blanks around it, an optional
// sign, digits with an optional point, an optional exponent (e or E, sign,
// digits); or "nan" or "inf"/"infinity" in any case, signed. The text may
// end early at a NUL. True with *value set when it is all one number; the
// value is the nearest double, or as near as long double arithmetic takes it
// where more than 19 digits or large exponents are written. Reads nothing
// past size; allocates nothing; does not look at the locale.
bool ReadAsciiNumber(const uint8_t *text, uint32_t size, double *value);

#endif
