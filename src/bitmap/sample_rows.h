// Inside the sample converter (bitmap/samples.h): its tables, and the row
// conversions it chooses among. Read only by samples.cpp and sample_rows.cpp.
#ifndef TIFFFILTER_BITMAP_SAMPLE_ROWS_H
#define TIFFFILTER_BITMAP_SAMPLE_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "bitmap/sample_records.h"

enum SampleConversionKind : uint32_t {
    kKindIndexed = 1,  // gray without alpha, palette: one lookup per pixel
    kKindGray,         // gray with alpha
    kKindRgb,
    kKindCmyk,
    kKindYCbCr,        // one Y, Cb, Cr per pixel
    kKindYCbCrBlocks,  // subsampled
    kKindWide,         // gray or RGB of signed, floating-point or 32-bit samples
    kKindLab,          // CIELab of 8 or 16 bits
    kKindOdd,          // gray, RGB or CMYK of unsigned samples of other widths
};

// The steps of light of the CIELab display (libtiff's table size).
static const uint32_t kLabSteps = 1500;

// The tables behind one converter, in its one FilterHeap block.
struct SampleTables {
    uint8_t colors[256][4];     // blue, green, red, 0 of each 8-bit gray level or palette index
    uint8_t backdrop[3][256];   // blue, green, red: (255 - a) x background / 255, rounded
    uint8_t packed[256][24];    // 1-, 2- or 4-bit indexed: the pixels of each byte value
    // YCbCr to RGB, in 16-bit fixed point.
    int64_t luma[256];
    int64_t crToRed[256];
    int64_t cbToBlue[256];
    int64_t crToGreen[256];
    int64_t cbToGreen[256];
    // CIELab: the reference white (X, Y, Z) and the level of each step of light.
    float labWhite[3];
    float labLevels[kLabSteps + 1];
};

// One stored row's samples: sample s of pixel i is element first[s] + i x step
// of base[s] (elements of bitsPerSample bits).
struct SampleRow {
    const uint8_t *base[kMaxSamplePlanes];
    uint32_t first[kMaxSamplePlanes];
    uint32_t step;
};

// Where a row's pixels go: pixel i at at + i x step bytes.
struct SamplePixels {
    uint8_t *at;
    ptrdiff_t step;
};

// Converts `count` pixels of one row. The row holds them; the DIB has room.
typedef void (*SampleRowFunction)(const SampleConverter *converter, const SampleRow &row,
                                  uint32_t count, SamplePixels out);

// The conversion for the converter's layout and orientation: a fast one where
// there is one, unless converter->reference asks for the plain per-sample
// one (which tests compare it with). Not for kKindYCbCrBlocks.
SampleRowFunction ChooseSampleRow(const SampleConverter *converter);

// Subsampled YCbCr: `rows` image rows of `columns` pixels from the block's
// stored rows to the DIB, origin being where the block's first pixel goes.
void ConvertYCbCrBlocks(const SampleConverter *converter, const SampleBlock *block,
                        uint32_t columns, uint32_t rows, uint8_t *origin);

#endif
