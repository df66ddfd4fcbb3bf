// Row-coded strips: the driver shared by PackBits and modified Huffman.
//
// Both compressions code every row on its own, starting on a byte boundary, so
// one driver walks the strips through a fixed input window and hands each row
// to a row decoder.
#ifndef TIFFFILTER_CODECS_ROW_CODED_H
#define TIFFFILTER_CODECS_ROW_CODED_H

#include <stdint.h>

#include "platform/win32.h"
#include "tifffilter.h"
#include "tiff/context.h"

// Bytes of the input window: the stretch of the file a row codec may read,
// taken where it lies at the start of every strip and whenever a row's codes
// cross its end.
enum : uint32_t { ROW_CODED_WINDOW_SIZE = 50000 };

// The most code bytes the rows of an image may be given to read: twice the
// file (each byte read by the row that completes, and at most once more by a
// row that crossed the end of a load and was decoded again) plus eight per
// byte of the raster, which strips that share their codes may read again for
// every row they produce. No encoder's file comes near it: modified Huffman
// spends at most 9 bits on two pixels (about 4.5 bytes a raster byte),
// PackBits 2 bytes a byte. A file past it is refused with FILTER_ERR_BAD_DATA
// and FILTER_REASON_TOO_MUCH_WORK: a file of 2 bytes a strip whose strips all
// point at 50000 bytes of codes that make no pixels would otherwise cost
// 50000 bytes of decoding for every strip (32 s for 256 KB of one-row
// strips).
inline uint64_t RowCodedWorkAllowed(uint32_t fileSize, uint64_t rasterSize) {
    return 2 * static_cast<uint64_t>(fileSize) + 8 * rasterSize;
}

// A row codec. Decodes one row whose codes start at input[*position], reading
// at most `available` bytes from there, into output + outputOffset.
//   wanted  the row is complete: *position is just past the last byte it used
//   0       the input ran out first: *position untouched, the row partly written
//   other   invalid codes: *position untouched
// `wanted` is what the row must produce (bytes for PackBits, pixels for
// modified Huffman) and must not exceed INT32_MAX, so that the result is
// never mistaken for a failure.
typedef int32_t (*RowDecoder)(const uint8_t *input, uint32_t *position, uint8_t *output,
                              uint32_t outputOffset, uint32_t available, uint32_t wanted);

// Decodes compression 2 or 32773 into context->pixels (null on entry, or the
// DIB's memory when pixelsInDib is set), rows placed through RasterRowOffset,
// 24-bit pixels as blue, green, red. Moves context->cursor for every window
// load. FILTER_OK (also when the strips end before the last row; such
// rows stay zero), FILTER_ERR_BAD_DATA (with context->reason
// FILTER_REASON_TOO_MUCH_WORK when the rows' codes pass
// RowCodedWorkAllowed), or FILTER_ERR_CODEC_MEMORY, which also refuses a
// raster whose size does not fit in 32 bits. On failure pixels is null.
FilterResult DecodeRowCodedImage(TiffContext *context);

#endif
