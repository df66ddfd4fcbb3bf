// The records of the sample converter (bitmap/samples.h): the image's
// layout, the converter prepared from it, and a block of decoded rows.
#ifndef TIFFFILTER_BITMAP_SAMPLE_RECORDS_H
#define TIFFFILTER_BITMAP_SAMPLE_RECORDS_H

#include <stdint.h>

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
    uint32_t bitsPerSample;      // 1 to 16, 24, 32 or 64 (whole bytes wider than 8 in host order)
    uint32_t samplesPerPixel;    // all samples, extra ones included
    uint32_t alpha;              // SampleAlpha; see AlphaOfExtraSamples
    uint32_t sampleFormat;       // 1 unsigned, 2 signed, 3 floating point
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
    // CIELab only: WhitePoint (x, y) as rationals; denominators 0 when absent.
    uint32_t whitePoint[2][2];
    // Signed and floating-point samples only: the GDAL_NODATA value, when
    // nodataGiven; colour samples equal to it are transparent.
    uint32_t nodataGiven;
    double nodata;
};

// The range of an image's colour samples that MeasureSampleBlock gathers:
// the finite ones apart from GDAL_NODATA. found 0: none yet.
struct SampleRange {
    double low, high;
    uint32_t found;
};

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
    // Signed and floating-point samples, set by SetSampleRange: how a colour
    // sample v becomes a level (SampleLevelMode), and for kLevelStretch
    // level = floor((v x half - low) x 255 / width + 1/2), the product
    // then the quotient, half being 1/256 where width x 255 would overflow a
    // double, else 1.
    uint32_t levelMode;
    double low, width, half;
    float nodataFloat;            // layout.nodata as a float, for samples of 32 bits or less
    uint8_t *tables;              // one FilterHeap block: the layout's lookup tables
};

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

#endif
