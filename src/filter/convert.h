// The buffer-to-bitmap pipeline behind ConvertBufToBmp.
#ifndef TIFFFILTER_FILTER_CONVERT_H
#define TIFFFILTER_FILTER_CONVERT_H

#include "codecs/strip_jobs.h"
#include "platform/win32.h"
#include "tifffilter.h"
#include "tiff/context.h"

// Sends a compressed image (compression not 1, after a successful
// LoadTiffImage) to its strip decoder: 2 and 32773 to DecodeRowCodedImage, 5
// to DecodeLzwImage. Returns the decoder's result, or FILTER_ERR_COMPRESSION
// for any other compression. threads, when not null, splits the strips of a
// DIB's rows among workers (codecs/strip_jobs.h).
FilterResult DecodeCompressedImage(TiffContext *context, const StripThreads *threads = nullptr);

// ConvertBufToBmp with its first failure told: the same steps, wait cursor and
// fault guard, and the same record afterwards, but the result says why no
// bitmap came:
//   FILTER_ERR_UNRECOGNIZED   bitmapOut or data null, or size 0 (record untouched)
//   a reader's or decoder's code, or FILTER_ERR_NO_MEMORY when the bitmap or
//   its pixel memory cannot be had
//   FILTER_ERR_FAULT          a fault was caught
// Whenever the result is not FILTER_OK, bitmapOut->bitmap is null. reason,
// when not null, receives why (FILTER_REASON_NONE on success, or when the
// failing step could not tell).
FilterResult ConvertBufferToBitmap(BitmapResult *bitmapOut, const uint8_t *data, uint32_t size,
                                   FilterReason *reason = nullptr);

// ConvertBufToBmpEx with the reason of a failure in *reason (reason may be
// null): the reader the road chooses (filter/road.h) converts, and where the
// classic reader's conversion fails for a cause the extended reader may lift,
// the extended reader. The options, the directories and the decoding are
// read inside one fault guard (FILTER_ERR_FAULT). Records and codes as
// ConvertBufferToBitmap.
FilterResult ConvertBufferWithOptions(BitmapResult *bitmapOut, const uint8_t *data, uint64_t size,
                                      const FilterOptions *options, FilterReason *reason);

#endif
