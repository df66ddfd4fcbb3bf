// libtiff doing the filter's job: decode a TIFF and expand it into a 24-bit
// BGR picture with rows padded to four bytes, with the filter's colour rules
// (ColorMap high bytes, gray ramps inverted for WhiteIsZero and for
// BlackIsZero modified Huffman, RGB turned to BGR). This is the peer the
// benchmarks measure us against.
#ifndef TIFFFILTER_BENCH_LIBTIFF_DIB_H
#define TIFFFILTER_BENCH_LIBTIFF_DIB_H

#include <stddef.h>
#include <stdint.h>

#include <tiffio.h>

// A TIFF held in memory, opened through TIFFClientOpen with a map procedure,
// so that libtiff reads the strips in place as it does from a mapped file.
TIFF *OpenMappedTiff(const uint8_t *data, size_t size);

// Width, height and the 24-bit row stride of the open image.
bool GetDibShape(TIFF *tiff, uint32_t *width, uint32_t *height, uint32_t *stride);

// Decodes the open image into `bits` (height x stride bytes, as GetDibShape
// gives them), rows top-down, or bottom-up as a BMP file stores them. Every
// byte is written, row padding included. An image of a kind only the
// extended reader reads is read as libtiff's most efficient client reads it:
// strips or tiles straight from the codec (TIFFReadEncodedStrip,
// TIFFReadEncodedTile; libjpeg's own YCbCr conversion), converted with the
// rules of libtiff's RGBA reading; the kinds that client does not cover go
// through TIFFReadRGBAImageOriented, composited onto white.
bool DecodeToDib(TIFF *tiff, uint8_t *bits, bool bottomUp);

// True for the kinds only the extended reader reads (tiles, 16 bits, four
// samples, CMYK, CCITT T.4 and T.6, JPEG, Deflate, ZSTD, LZMA, WebP): ours
// converts them with the extended reader (the tool's -x).
bool IsExtendedKind(TIFF *tiff);

#endif
