// Uncompressed strips (compression 1).
#ifndef TIFFFILTER_CODECS_UNCOMPRESSED_H
#define TIFFFILTER_CODECS_UNCOMPRESSED_H

#include "codecs/strip_jobs.h"
#include "platform/win32.h"
#include "tifffilter.h"
#include "tiff/context.h"

// Reads the whole image into context->pixels (null on entry, or the DIB's
// memory when pixelsInDib is set): height rows of (rowBytes + 3) & ~3 bytes,
// placed through RasterRowOffset, zero-padded, 24-bit pixels reordered from red,
// green, blue into blue, green, red. Rows go from the file's bytes straight
// to their place. On any failure pixels is null (or left to the DIB).
// FILTER_ERR_NO_MEMORY when the raster cannot be had, or when height x stride
// does not fit in 32 bits; otherwise the result ReadStripRows would give.
// threads, when not null, splits the rows of a DIB among workers
// (codecs/strip_jobs.h), with the same rows, result and reason.
FilterResult ReadUncompressedImage(TiffContext *context, const StripThreads *threads = nullptr);

// Copies image rows firstRow up to (not including) endRow, rowBytes each,
// back to back into destination (destinationSize bytes), one chunk per strip.
// Leaves cursor after the last byte read. StripByteCounts is not consulted:
// only the end of the file bounds a read, and the chunk that reaches the
// image's last row may end short (the missing bytes are left as they were).
// FILTER_ERR_BAD_DATA for a strip beyond the strip table, an empty or
// oversized chunk, or the file ending inside an earlier chunk;
// FILTER_ERR_OUT_OF_RANGE for a chunk starting beyond the end of the file.
FilterResult ReadStripRows(TiffContext *context, uint32_t firstRow, uint32_t endRow,
                           uint8_t *destination, uint32_t destinationSize);

#endif
