// Decoded samples of any layout to the blue-green-red pixels of the 24-bit
// top-down DIB, with the image's orientation applied.
//
// The pixels are libtiff's RGBA raster (TIFFReadRGBAImageOriented with
// ORIENTATION_TOPLEFT) composited onto a background colour: alpha, where
// there is one, is first made associated (colour premultiplied), then
//     out = min(255, colour + ((255 - alpha) x background + 127) / 255)
// per channel. Where the raster leaves aside what the file says (the alpha of
// gray and of CMYK, 16-bit CMYK) the samples are read as the file says, with
// the raster's arithmetic (samples.cpp states it). Orientations 2-4 flip the
// image as libtiff does; 5-8 turn it as EXIF does (5 transpose, 6 a quarter
// turn clockwise, 7 transverse, 8 a quarter turn anticlockwise), so the DIB
// is then height x width.
//
// Use: fill a SampleLayout from the directory; CheckSampleLayout refuses what
// is not read, before any bitmap is made; PrepareSampleConverter builds the
// tables once per image; ConvertSampleBlock converts each block of a segment's
// decoded rows into DIB pixels, as many times as there are blocks; then
// ReleaseSampleConverter. The conversion allocates nothing.
#ifndef TIFFFILTER_BITMAP_SAMPLES_H
#define TIFFFILTER_BITMAP_SAMPLES_H

#include <stddef.h>
#include <stdint.h>

#include "bitmap/sample_records.h"
#include "tifffilter.h"

// The kind of alpha libtiff's raster gives an image: samplesPerPixel and
// photometric as in the directory, extraCount the ExtraSamples values and
// firstExtra the first of them (ignored when extraCount is 0). An associated
// (1) or unassociated (2) first extra sample is that alpha; an unspecified one
// (0) counts as associated alpha beside RGB of four or more samples, as
// libtiff's raster takes it, and as none elsewhere. Only the first extra
// sample can be alpha.
uint32_t AlphaOfExtraSamples(uint32_t photometric, uint32_t samplesPerPixel,
                             uint32_t extraCount, uint32_t firstExtra);

// Width and height of the DIB for the image: width x height for orientations
// 1-4, height x width for 5-8.
void OrientedSize(uint32_t orientation, uint32_t width, uint32_t height, uint32_t *dibWidth,
                  uint32_t *dibHeight);

// FILTER_OK when the layout is read; otherwise FILTER_ERR_PIXEL_FORMAT with
// *reason:
//   _NO_SIZE           width or height 0
//   _ORIENTATION       out of 1-8
//   _SAMPLE_FORMAT     other than unsigned, signed, floating point; signed or
//                      floating point beside a photometric other than gray
//                      and RGB (CIELab aside)
//   _BITS_PER_SAMPLE   unsigned other than 1, 2, 4, 8, 16, 32; signed other
//                      than 8, 16, 32; floating point other than 16, 24, 32,
//                      64; 32-bit unsigned beside other than gray and RGB;
//                      RGB and CMYK below 8; palette above 8; YCbCr other
//                      than 8; CIELab other than 8 and 16
//   _PLANAR            a planar configuration other than 1 or 2
//   _EXTRA_SAMPLES     an alpha kind other than 0-2; alpha beside gray below
//                      8 bits or beside YCbCr
//   _SAMPLES_PER_PIXEL fewer samples than the colour and its alpha need;
//                      YCbCr other than 3
//   _COLOR_SPACE       a photometric not read (mask, ICCLab, ITULab, ...); a
//                      CIELab white point that gives no finite white;
//                      YCbCr subsampling other than 1x1, 1x2, 2x1, 2x2, 4x1,
//                      4x2, 4x4 (1x1 alone in separate planes), or luma
//                      coefficients or a ReferenceBlackWhite that divide by 0
//   _INK_SET           separated samples other than CMYK
//   _COLOR_MAP         a palette without its arrays
// These are what libtiff's raster does not read either, save gray and alpha
// of 16 bits, CMYK of 16 bits, and the signed, floating-point and 32-bit
// samples, which are read here (see SampleRangeNeeded). Allocates nothing;
// PrepareSampleConverter calls it first.
FilterResult CheckSampleLayout(const SampleLayout *layout, FilterReason *reason);

// Bytes of one stored row of a segment `width` pixels wide, in each plane
// (planar 2) or the one plane (contiguous), as the data holds it: rows start
// on a byte boundary. For subsampled YCbCr the stored unit is a row of
// subsampling blocks, subsampling[1] image rows high: ceil(width / h) blocks
// of h x v luma samples, then Cb and Cr. False when it does not fit in 32 bits
// or the layout is not read.
bool SampleRowBytes(const SampleLayout *layout, uint32_t width, uint32_t *rowBytes);

// Image rows per stored row: subsampling[1] for subsampled YCbCr, else 1.
uint32_t SampleRowsPerUnit(const SampleLayout *layout);

// Checks the layout (as CheckSampleLayout) and builds the converter's tables
// in one FilterHeap block. FILTER_OK, or the result and *reason of
// CheckSampleLayout, or FILTER_ERR_NO_MEMORY with FILTER_REASON_NO_MEMORY. On
// failure nothing is held and ReleaseSampleConverter may still be called.
FilterResult PrepareSampleConverter(const SampleLayout *layout, SampleConverter *converter,
                                    FilterReason *reason);

// Signed and floating-point samples are shown over the image's own range:
// before the first block is converted, every block is measured (each pixel
// in the image once) from a range with found 0, and the range set. Without
// it, floats are taken as lying in [0, 1] and signed samples are stretched
// over their type's range. The levels of a colour sample v, into 0..255:
//   32-bit unsigned   v >> 24
//   float, when every colour sample measured lies in [0, 1]
//                     floor(v x 255 + 1/2)
//   signed, and float otherwise
//                     floor((v - low) x 255 / (high - low) + 1/2), in doubles
//                     (the product, then the quotient; v, low and high
//                     divided by 256 first where (high - low) x 255
//                     overflows); 128 when low = high
// NaN, the infinities and the GDAL_NODATA value (compared in the sample's
// precision) are no data: left out of the range, and a pixel with a colour
// sample that is no data shows the background. WhiteIsZero shows 255 minus
// the level. Alpha of these formats: 32-bit by its high byte, signed as the
// part of the type's largest value, floats within [0, 1] (NaN 0), each
// rounded to 0..255.
bool SampleRangeNeeded(const SampleConverter *converter);

// Widens *range by the colour samples of the block's pixels that lie in the
// image. Results and checks as ConvertSampleBlock; nothing measured on
// failure or when no range is needed.
FilterResult MeasureSampleBlock(const SampleConverter *converter, const SampleBlock *block,
                                SampleRange *range);

// Sets the levels from the measured range (see SampleRangeNeeded).
void SetSampleRange(SampleConverter *converter, const SampleRange *range);

// Returns the converter's block to FilterHeap; clears it.
void ReleaseSampleConverter(SampleConverter *converter);

// Converts a block into the DIB at bits (the section's pixel memory,
// dibStride x dibHeight bytes), through the orientation. Pixels beyond the
// image's width or height (edge tiles, a strip longer than the image) are not
// written. Subsampled YCbCr is consumed one stored row (subsampling[1] image
// rows) at a time from the block's first row; a last unit cut short by `rows`
// or the image's height gives only its rows that remain. FILTER_OK, or
// FILTER_ERR_OUT_OF_RANGE (nothing written) when the block's planes do not
// hold its rows: a null plane, stride < SampleRowBytes(width), or
// (units - 1) x stride + SampleRowBytes(width) > planeSize.
FilterResult ConvertSampleBlock(const SampleConverter *converter, const SampleBlock *block,
                                uint8_t *bits);

#endif
