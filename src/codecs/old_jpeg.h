// Old-style JPEG segments (compression 6), as libtiff reads them.
//
// The image's JPEG header comes from its interchange-format stream
// (JPEGInterchangeFormat: the markers up to the first scan, tables and
// frame) and, for what that does not give, from the tables in its tags
// (JPEGQTables, JPEGDCTables, JPEGACTables, JPEGRestartInterval, one table
// of each kind per component). Markers at the start of a segment (a scan
// header, or a whole stream) are read too. Each segment is then decoded as
// one stream: that header with a frame of the segment's size, the segment's
// coded data, an end marker. The samples come out as TIFF stores them
// (YCbCr in its subsampling blocks), with no colour conversion, as libtiff
// hands them to its RGBA reading.
#ifndef TIFFFILTER_CODECS_OLD_JPEG_H
#define TIFFFILTER_CODECS_OLD_JPEG_H

#include <stdint.h>

#include "codecs/jpeg.h"
#include "tifffilter.h"
#include "tiff/extended_directory.h"

// The image's tables, frame and scan as read from its stream and tags, and
// the room a segment's decoding takes (each decoder has its own).
struct OldJpegHeader;

// The YCbCr subsampling the image's JPEG frame has, where its interchange
// format (or its first segment) holds one that subsamples the chroma
// alike: libtiff takes the frame's over the YCbCrSubSampling tag, and the
// samples are stored in its blocks. Leaves image->ycbcrSubsampling as it is
// otherwise.
void TakeOldJpegSubsampling(ExtendedImage *image);

// Reads the image's header into a block of FilterHeap (*header; released by
// CloseOldJpeg). FILTER_OK, or FILTER_ERR_NO_MEMORY (FILTER_REASON_NO_MEMORY).
// A header that cannot be read fails when a segment is decoded.
FilterResult OpenOldJpeg(const ExtendedImage *image, OldJpegHeader **header, FilterReason *reason);
void CloseOldJpeg(OldJpegHeader *header);

// Decodes one segment's `count` bytes at `data`, `rows` of its rows, into
// stored rows `stride` bytes apart from out (rows / v of them for YCbCr
// blocks v rows high, rounded up). *rowsDecoded: the stored rows written.
// With band set, out holds JPEG_RAW_BAND_ROWS stored rows and each band is
// handed to band(context, ...) as it is decoded (JpegRawSegment).
// Results and reasons as DecodeJpegRawSegment (codecs/jpeg.h); a header
// that cannot be read, or makes no stream of the image's samples, is
// FILTER_ERR_BAD_DATA, FILTER_REASON_DAMAGED_CODES.
FilterResult DecodeOldJpegSegment(OldJpegHeader *header, const uint8_t *data, uint32_t count,
                                  uint32_t width, uint32_t rows, uint8_t *out, uint32_t stride,
                                  uint32_t *rowsDecoded, FilterReason *reason,
                                  JpegRawBand band = nullptr, void *context = nullptr);

#endif
