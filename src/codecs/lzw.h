// LZW images with horizontal differencing (TIFF compression 5, predictor 2).
//
// DecodeLzwImage walks the strip table, decodes each strip with the strip
// kernel (codecs/lzw_strip.h) into a strip buffer, or into the strip's own rows
// of the DIB, undoes the differencing and places the rows.
#ifndef TIFFFILTER_CODECS_LZW_H
#define TIFFFILTER_CODECS_LZW_H

#include <stdint.h>

#include "codecs/lzw_strip.h"
#include "codecs/strip_jobs.h"
#include "platform/win32.h"
#include "tifffilter.h"
#include "tiff/context.h"

// Decodes compression 5 into context->pixels (null on entry, or the DIB's
// memory when pixelsInDib is set; rows placed through codecs/raster_rows.h).
// FILTER_OK, FILTER_ERR_COMPRESSION, FILTER_ERR_NO_MEMORY (also for a strip
// of more than LZW_MAX_CAPACITY bytes, which the kernel does not take),
// FILTER_ERR_OUT_OF_RANGE or FILTER_ERR_BAD_DATA. On failure after the raster
// was allocated, pixels keeps the partly filled raster for FreeTiffContext.
// threads, when not null, splits the strips of a DIB's rows among workers
// (codecs/strip_jobs.h), with the same rows, result and reason.
FilterResult DecodeLzwImage(TiffContext *context, const StripThreads *threads = nullptr);

#endif
