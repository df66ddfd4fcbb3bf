// The extended reader behind GetImageInfoEx and ConvertBufToBmpEx: the TIFFs
// the classic reader refuses for lack of a feature (BigTIFF, pages, tiles,
// separate planes, CCITT T.4/T.6, JPEG, Deflate, 2 and 16 bits, alpha, CMYK,
// YCbCr, orientation).
//
// The exports take the classic road first; they call these two only when
// options carries FILTER_OPTION_EXTENDED and the classic result is a refusal
// the extended reader may lift (MayExtendedReaderLift). Wherever the classic
// reader reads a file, its result is the answer, except where
// DoesExtendedReaderTakeOver says otherwise.
#ifndef TIFFFILTER_FILTER_EXTENDED_H
#define TIFFFILTER_FILTER_EXTENDED_H

#include <stdint.h>

#include "bitmap/sample_records.h"
#include "tifffilter.h"
#include "tiff/extended_directory.h"

// The facts of the page options->page chooses. options is not null (every
// field present, defaults filled in) and has FILTER_OPTION_EXTENDED set;
// facts is a whole record (size = sizeof (ImageFacts)) that holds on entry
// what the classic reader read, its reason included. Returns GetImageInfo's
// codes, with the reason of a refusal in facts->reason.
FilterResult ReadExtendedFacts(const uint8_t *data, uint32_t size, const FilterOptions *options,
                               ImageFacts *facts);

// Converts the page options->page chooses into a 24-bit top-down DIB section
// in *record, as ConvertBufferToBitmap does (wait cursor, fault guard, the
// record zeroed first; on failure bitmap null). record and data are not null,
// size is not 0, options as for ReadExtendedFacts. Returns FILTER_OK
// exactly when record->bitmap is set, else the first failure.
FilterResult ConvertExtended(BitmapResult *record, const uint8_t *data, uint32_t size,
                             const FilterOptions *options);

// ConvertExtended, with the reason of a failure in *reason (FILTER_REASON_NONE
// on success).
FilterResult ConvertExtendedWithReason(BitmapResult *record, const uint8_t *data, uint32_t size,
                                       const FilterOptions *options, FilterReason *reason);

// True when the extended reader answers for the file even where the classic
// reader reads it: a page other than the first, or a first image whose bits
// are stored least significant first (FillOrder 2), which the classic reader
// ignores, or whose ColorMap holds 8-bit values (every value below 256),
// whose high bytes the classic reader takes. options as for
// ReadExtendedFacts. Reads the directories only.
bool DoesExtendedReaderTakeOver(const uint8_t *data, uint32_t size, const FilterOptions *options);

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
