// The extended reader behind GetImageInfoEx and ConvertBufToBmpEx: the TIFFs
// the classic reader refuses for lack of a feature (BigTIFF, pages, tiles,
// separate planes, CCITT T.4/T.6, JPEG, Deflate, 2 and 16 bits, alpha, CMYK,
// YCbCr, orientation).
//
// The road (filter/road.h) decides when it answers: with
// FILTER_OPTION_EXTENDED, for a page other than the first, for bits stored
// least significant first (FillOrder 2), for a ColorMap of 8-bit values, and
// where the classic reader refuses the file for a cause this reader may lift
// (MayExtendedReaderLift).
#ifndef TIFFFILTER_FILTER_EXTENDED_H
#define TIFFFILTER_FILTER_EXTENDED_H

#include <stdint.h>

#include "bitmap/sample_records.h"
#include "codecs/segments.h"
#include "platform/win32.h"
#include "tifffilter.h"
#include "tiff/extended_directory.h"

// What a conversion holds, released on every path, also after a fault: the
// caller zeroes it, keeps it where a fault leaves it reachable, and releases
// it with ReleaseExtendedWork.
struct ExtendedWork {
    ExtendedImage image;          // the image decoded, as the decoder sees it
    SegmentDecoder decoder;
    SampleConverter converter;
    uint8_t *buffers[kMaxSamplePlanes];
    HBITMAP reduced;              // a preview's bitmap while it is being made
};

void ReleaseExtendedWork(ExtendedWork *work);

// Converts an image that ReadExtendedImage read (FILTER_OK) into a 24-bit
// top-down DIB section, as the normalised `options` (TakeOptions) ask:
// composited onto their background, segments decoded on up to their threads
// (DecodeImageSegments), fitted into their preview box (filter/preview.h).
// record is zeroed; it holds the bitmap as soon as there is one, which the
// caller deletes on failure. FILTER_OK with record filled in, else the first
// failure with *reason.
FilterResult ConvertExtendedImage(const ExtendedImage *image, const FilterOptions *options,
                                  BitmapResult *record, ExtendedWork *work, FilterReason *reason);

// True when the options' preview box makes the image's picture smaller.
bool IsReducedByBox(const ExtendedImage *image, const FilterOptions *options);

// The facts of an image ReadExtendedImage read with `result`, into the whole
// record *facts (size set): GetImageInfoEx's codes, the reason of a refusal
// in facts->reason.
FilterResult DescribeExtendedFacts(const ExtendedImage *image, FilterResult result,
                                   const FilterOptions *options, ImageFacts *facts);

// The extended reader alone over the data, for the page the options choose
// (options as the caller gives them, null for the defaults): the facts into
// the caller's record (no more than its size), or the conversion as
// ConvertBufferToBitmap does it (wait cursor, fault guard, the record zeroed
// first; on failure bitmap null). ConvertExtendedWithReason tells the reason
// of a failure in *reason (FILTER_REASON_NONE on success; reason may be null).
FilterResult ReadExtendedFacts(const uint8_t *data, uint64_t size, const FilterOptions *options,
                               ImageFacts *facts);
FilterResult ConvertExtended(BitmapResult *record, const uint8_t *data, uint64_t size,
                             const FilterOptions *options);
FilterResult ConvertExtendedWithReason(BitmapResult *record, const uint8_t *data, uint64_t size,
                                       const FilterOptions *options, FilterReason *reason);

// A palette whose ColorMap values all lie below 256: libtiff takes them as
// 8-bit colours, where the classic reader takes their high bytes (black).
bool HasEightBitColorMap(const ExtendedImage *image);

// Signed or floating-point samples that the extended reader reads and shows
// over their range, where the classic reader takes them as unsigned bytes
// or as RGB.
bool HasRangedSamples(const ExtendedImage *image);

// Opens *decoder for the image whose samples *layout describes (the layout
// checked): the rows of its segments as the sample converter reads them.
// FILTER_OK; FILTER_ERR_PIXEL_FORMAT (YCbCr JPEG in separate planes,
// FILTER_REASON_PLANAR); FILTER_ERR_BAD_DATA (a row past 32 bits,
// FILTER_REASON_ROW_TOO_LARGE); OpenSegmentDecoder's failures.
FilterResult OpenImageDecoder(const ExtendedImage *image, const SampleLayout *layout,
                              SegmentDecoder *decoder, FilterReason *reason);

// The sample converter's description of the image read: the DIB's pixels
// composited onto `background`. colorMap, when the image has a palette,
// points into `colors` (3 x 256 values).
void DescribeSamples(const ExtendedImage *image, uint32_t background, uint16_t *colors,
                     SampleLayout *layout);

// True for a classic result that the extended reader may turn into a picture:
// a refusal of the file's structure, samples or compression. Bad arguments,
// data that is no TIFF, memory and caught faults stay as they are.
bool MayExtendedReaderLift(FilterResult classicResult);

#endif
