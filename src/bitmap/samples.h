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
// tables once per image; ConvertSampleBlock turns each block of a segment's
// decoded rows into DIB pixels, as many times as there are blocks; then
// ReleaseSampleConverter. The conversion allocates nothing.
#ifndef TIFFFILTER_BITMAP_SAMPLES_H
#define TIFFFILTER_BITMAP_SAMPLES_H

#include <stddef.h>
#include <stdint.h>

#include "tifffilter.h"

// Colour samples plus one alpha sample, the most a pixel uses (CMYK + alpha).
// Planar images pass one plane per used sample, never more.
static const uint32_t kMaxSamplePlanes = 5;

// ImageFacts.alpha's values.
enum SampleAlpha : uint32_t {
    kAlphaNone = 0,
    kAlphaAssociated = 1,   // colour already premultiplied
    kAlphaUnassociated = 2, // colour as it stands; premultiplied here
};

// The image's facts as the directory gives them (TIFF defaults where a tag is
// absent). Rationals are numerator, denominator as stored; a denominator of 0
// in any of them means the tag is absent (its TIFF default is taken).
struct SampleLayout {
    uint32_t width;              // ImageWidth, > 0
    uint32_t height;             // ImageLength, > 0
    uint32_t orientation;        // 1 to 8
    uint32_t photometric;        // kPhotometric...; JPEG's YCbCr, which the codec
                                 // delivers as RGB, is described as kPhotometricRgb
    uint32_t bitsPerSample;      // 1, 2, 4, 8 or 16 (16-bit samples in host order)
    uint32_t samplesPerPixel;    // all samples, extra ones included
    uint32_t alpha;              // SampleAlpha; see AlphaOfExtraSamples
    uint32_t sampleFormat;       // 1 (unsigned) is read
    uint32_t planarConfiguration;// 1 contiguous, 2 one plane per sample
    uint32_t inkSet;             // Separated: 1 (CMYK) is read
    // Palette: three arrays (red, green, blue) of 2^bitsPerSample values each,
    // host order; null otherwise. Only read by PrepareSampleConverter.
    const uint16_t *colorMap[3];
    // YCbCr only (uncompressed): horizontal and vertical subsampling, each 1,
    // 2 or 4 with vertical <= horizontal, or 1x2; the luma coefficients (red, green,
    // blue); ReferenceBlackWhite (six values).
    uint32_t subsampling[2];
    uint32_t ycbcrCoefficients[3][2];
    uint32_t referenceBlackWhite[6][2];
    uint32_t background;         // 0x00RRGGBB that alpha is composited onto
};

// The kind of alpha libtiff's raster gives an image: samplesPerPixel and
// photometric as in the directory, extraCount the ExtraSamples values and
// firstExtra the first of them (ignored when extraCount is 0). An associated
// (1) or unassociated (2) first extra sample is that alpha; an unspecified one
// (0) counts as associated alpha when the pixel has more samples than its
// colour needs, as libtiff's raster takes it. Only the first extra sample can
// be alpha.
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
//   _SAMPLE_FORMAT     other than unsigned
//   _BITS_PER_SAMPLE   other than 1, 2, 4, 8, 16; RGB and CMYK below 8;
//                      palette above 8; YCbCr other than 8
//   _PLANAR            a planar configuration other than 1 or 2
//   _EXTRA_SAMPLES     an alpha kind other than 0-2; alpha beside gray below
//                      8 bits or beside YCbCr
//   _SAMPLES_PER_PIXEL fewer samples than the colour and its alpha need;
//                      YCbCr other than 3
//   _COLOR_SPACE       a photometric not read (mask, the Lab kinds, ...);
//                      YCbCr subsampling other than 1x1, 1x2, 2x1, 2x2, 4x1,
//                      4x2, 4x4 (1x1 alone in separate planes), or luma
//                      coefficients or a ReferenceBlackWhite that divide by 0
//   _INK_SET           separated samples other than CMYK
//   _COLOR_MAP         a palette without its arrays
// These are what libtiff's raster does not read either, save gray and alpha
// of 16 bits and CMYK of 16 bits, which are read here. Allocates nothing;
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

// Built once per image by PrepareSampleConverter; its fields are its own.
struct SampleConverter {
    SampleLayout layout;          // colorMap pointers cleared: the values live in tables
    uint32_t colorSamples;        // 1 gray/palette, 3 RGB/YCbCr, 4 CMYK
    uint32_t planesUsed;          // planes ConvertSampleBlock reads (planar 2)
    uint32_t dibWidth, dibHeight; // OrientedSize
    uint32_t dibStride;           // bytes per DIB row
    // The DIB offset of image pixel (0, 0) and the steps, in bytes, to the
    // next pixel of an image row and to the next image row.
    int64_t origin, pixelStep, rowStep;
    uint32_t kind;                // the conversion chosen for the layout
    uint32_t reference;           // 1: the plain per-sample conversion, which tests
                                  // set after preparing to compare the fast ones with
    uint8_t *tables;              // one FilterHeap block: the layout's lookup tables
};

// Checks the layout (as CheckSampleLayout) and builds the converter's tables
// in one FilterHeap block. FILTER_OK, or the result and *reason of
// CheckSampleLayout, or FILTER_ERR_NO_MEMORY with FILTER_REASON_NO_MEMORY. On
// failure nothing is held and ReleaseSampleConverter may still be called.
FilterResult PrepareSampleConverter(const SampleLayout *layout, SampleConverter *converter,
                                    FilterReason *reason);

// Returns the converter's block to FilterHeap; clears it.
void ReleaseSampleConverter(SampleConverter *converter);

// A block of decoded rows of one segment (a strip or a tile).
struct SampleBlock {
    // Contiguous: planes[0]. Planar 2: planes[0 .. planesUsed-1], the colour
    // samples in order, then alpha (the first extra sample).
    const uint8_t *planes[kMaxSamplePlanes];
    uint32_t planeSize;   // bytes each plane holds
    uint32_t stride;      // bytes from one stored row to the next (>= SampleRowBytes)
    uint32_t width;       // pixels in each stored row (a tile's full width)
    uint32_t rows;        // image rows in the block
    uint32_t x, y;        // image position of the block's first pixel
};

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
