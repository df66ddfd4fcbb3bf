// Row-coded strips: the driver shared by PackBits and modified Huffman.
//
// Both compressions code every row on its own, starting on a byte boundary, so
// one driver walks the strips through a fixed input window and hands each row
// to a row decoder.
#ifndef TIFFFILTER_CODECS_ROW_CODED_H
#define TIFFFILTER_CODECS_ROW_CODED_H

#include <stdint.h>

#include "base/limits.h"
#include "codecs/strip_jobs.h"
#include "platform/win32.h"
#include "tifffilter.h"
#include "tiff/context.h"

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
// CodedWorkAllowed), or FILTER_ERR_CODEC_MEMORY, which also refuses a
// raster whose size does not fit in 32 bits. On failure pixels is null.
// threads, when not null, splits the strips of a DIB's rows among workers
// (codecs/strip_jobs.h), with the same rows, result and reason.
FilterResult DecodeRowCodedImage(TiffContext *context, const StripThreads *threads = nullptr);

#endif
