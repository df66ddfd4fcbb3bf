// The arithmetic of libtiff's RGBA raster, found by reading images of every
// sample value through it (8-bit results; v a sample, a alpha, / cuts toward
// zero):
//   gray of b < 8 bits   v x 255 / (2^b - 1); 8 bits v; 16 bits v >> 8;
//                        WhiteIsZero 255 minus that
//   palette              a ColorMap whose values all lie below 256 holds them
//                        as they are, any other v >> 8
//   RGB, CMYK, alpha     16 bits: (v x 255 + 32767) / 65535
//   unassociated alpha   colour (c x a + 127) / 255
//   CMYK                 R = (255 - K) x (255 - C) / 255, G from M, B from Y
//   YCbCr                Y' = (Y - black) x 255 / (white - black) and
//                        Cb' = (Cb - black) x 127 / (white - black), each cut
//                        toward zero (ReferenceBlackWhite in the order Y, Cb,
//                        Cr); in 16-bit fixed point, F(x) = x x 2^16 + 1/2 cut:
//                        R = Y' + (F(2 - 2Lr) Cr' + 2^15) >> 16
//                        B = Y' + (F(2 - 2Lb) Cb' + 2^15) >> 16
//                        G = Y' + (2^15 - F(Lr(2 - 2Lr)/Lg) Cr'
//                                       - F(Lb(2 - 2Lb)/Lg) Cb') >> 16
//                        each held to 0..255 (>> rounds down)
// and the composite onto the background, ours:
//   out = min(255, c + ((255 - a) x background + 127) / 255)
// Where the raster drops what the file says, the samples are read as the
// file says, with the same arithmetic: the alpha of gray (also 16-bit, also
// WhiteIsZero in separate planes) and of CMYK, 16-bit CMYK, and the last
// 4x4 YCbCr block of each row of an odd number of blocks after a strip's
// first, which the raster leaves out.
#include "bitmap/samples.h"

#include <math.h>
#include <string.h>

#include "base/heap.h"
#include "bitmap/dib.h"
#include "bitmap/sample_rows.h"
#include "bitmap/sample_values.h"
#include "tiff/tags.h"

namespace {

// Chroma and luma codes scaled through ReferenceBlackWhite are held within
// this range, so that every product below fits in 64 bits.
const double kCodeLimit = 32767.0;

uint32_t ColorSamplesOf(uint32_t photometric) {
    switch (photometric) {
    case kPhotometricWhiteIsZero:
    case kPhotometricBlackIsZero:
    case kPhotometricPalette:
        return 1;
    case kPhotometricSeparated:
        return 4;
    default:
        return 3;
    }
}

bool IsSubsampled(const SampleLayout *layout) {
    return layout->photometric == kPhotometricYCbCr &&
           (layout->subsampling[0] != 1 || layout->subsampling[1] != 1);
}

// A rational as a float, as the directory's float tags hold it.
float RationalValue(const uint32_t value[2]) {
    return (float)((double)value[0] / (double)value[1]);
}

bool AllGiven(const uint32_t (*values)[2], uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        if (values[i][1] == 0) return false;
    }
    return true;
}

void LumaCoefficients(const SampleLayout *layout, float luma[3]) {
    static const float kDefault[3] = {0.299f, 0.587f, 0.114f};
    bool given = AllGiven(layout->ycbcrCoefficients, 3);
    for (int i = 0; i < 3; i++) luma[i] = given ? RationalValue(layout->ycbcrCoefficients[i]) : kDefault[i];
}

void ReferenceValues(const SampleLayout *layout, float reference[6]) {
    static const float kDefault[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
    bool given = AllGiven(layout->referenceBlackWhite, 6);
    for (int i = 0; i < 6; i++) {
        reference[i] = given ? RationalValue(layout->referenceBlackWhite[i]) : kDefault[i];
    }
}

// The YCbCr parameters are read when the arithmetic stays finite and bounded:
// luma coefficients within 0..1 (green at least 1/1000, it divides), and a
// reference white apart from its black.
bool YCbCrParametersRead(const SampleLayout *layout) {
    float luma[3];
    float reference[6];
    LumaCoefficients(layout, luma);
    ReferenceValues(layout, reference);
    for (int i = 0; i < 3; i++) {
        if (!(luma[i] >= 0.0f && luma[i] <= 1.0f)) return false;
    }
    if (!(luma[1] >= 0.001f)) return false;
    for (int i = 0; i < 6; i += 2) {
        if (!isfinite(reference[i]) || !isfinite(reference[i + 1]) ||
            reference[i] == reference[i + 1]) {
            return false;
        }
    }
    return true;
}

bool SubsamplingRead(const SampleLayout *layout) {
    uint32_t h = layout->subsampling[0];
    uint32_t v = layout->subsampling[1];
    // The blocks libtiff's raster reads: 1x1, 1x2, 2x1, 2x2, 4x1, 4x2, 4x4.
    bool known = (h == 1 || h == 2 || h == 4) && (v == 1 || v == 2 || v == 4) &&
                 (v <= h || (h == 1 && v == 2));
    // Separate planes hold chroma at full size only in the layout libtiff reads.
    return known && (layout->planarConfiguration == 1 || (h == 1 && v == 1));
}

// Samples other than unsigned of 16 bits or less: converted one sample at a
// time through SampleLevel (sample_rows.cpp).
bool IsWideKind(const SampleLayout *layout) {
    return layout->sampleFormat != kSampleUnsigned || layout->bitsPerSample == 32;
}

// Unsigned samples of widths other than 8 and 16 bits, save gray and palette
// of 1, 2 or 4 bits without alpha (looked up by their packed bytes): read
// one sample at a time through OddSampleLevel (sample_rows.cpp).
bool IsOddKind(const SampleLayout *layout) {
    const uint32_t bits = layout->bitsPerSample;
    if (layout->sampleFormat != kSampleUnsigned || bits == 8 || bits == 16 || bits == 32) return false;
    const bool oneSample = layout->photometric == kPhotometricPalette ||
                           ((layout->photometric == kPhotometricWhiteIsZero ||
                             layout->photometric == kPhotometricBlackIsZero) &&
                            layout->alpha == kAlphaNone);
    return !(oneSample && (bits == 1 || bits == 2 || bits == 4));
}

// The CIELab reference white, X, Y, Z with Y = 100, from the WhitePoint
// chromaticity (x, y), D50's by default, as libtiff's raster takes it.
void LabReferenceWhite(const SampleLayout *layout, float white[3]) {
    float x = 96.4250f / (96.4250f + 100.0f + 82.4680f);
    float y = 100.0f / (96.4250f + 100.0f + 82.4680f);
    if (AllGiven(layout->whitePoint, 2)) {
        x = RationalValue(layout->whitePoint[0]);
        y = RationalValue(layout->whitePoint[1]);
    }
    white[1] = 100.0f;
    white[0] = x / y * white[1];
    white[2] = (1.0f - x - y) / y * white[1];
}

// A white point whose reference white is finite and positive.
bool WhitePointRead(const SampleLayout *layout) {
    float white[3];
    LabReferenceWhite(layout, white);
    for (int i = 0; i < 3; i++) {
        if (!isfinite(white[i]) || !(white[i] > 0.0f) || white[i] > 1.0e6f) return false;
    }
    return true;
}

// The display libtiff's raster converts CIELab for: sRGB primaries, the
// reference white at 100, black at 1, gamma 2.4, in 1500 steps of light.
void BuildLabTables(const SampleLayout *layout, SampleTables *tables) {
    LabReferenceWhite(layout, tables->labWhite);
    for (uint32_t i = 0; i <= kLabSteps; i++)
        tables->labLevels[i] = 255.0f * (float)pow((double)i / kLabSteps, 1.0 / 2.4f);
}

void SetLevels(SampleConverter *converter, double low, double high);

FilterResult Refuse(FilterReason why, FilterReason *reason) {
    if (reason != nullptr) *reason = why;
    return FILTER_ERR_PIXEL_FORMAT;
}

// Scaled to 0..kCodeLimit either way, then cut toward zero.
int64_t ScaledCode(double code, double black, double white, double range) {
    double value = (code - black) * range / (white - black);
    if (value > kCodeLimit) value = kCodeLimit;
    if (value < -kCodeLimit) value = -kCodeLimit;
    return (int64_t)value;
}

int64_t Fixed16(double value) {
    return (int64_t)(value * 65536.0 + 0.5);
}

void BuildYCbCrTables(const SampleLayout *layout, SampleTables *tables) {
    float luma[3];
    float reference[6];
    LumaCoefficients(layout, luma);
    ReferenceValues(layout, reference);
    double red = luma[0];
    double green = luma[1];
    double blue = luma[2];
    int64_t crRed = Fixed16(2.0 - 2.0 * red);
    int64_t cbBlue = Fixed16(2.0 - 2.0 * blue);
    int64_t crGreen = Fixed16(red * (2.0 - 2.0 * red) / green);
    int64_t cbGreen = Fixed16(blue * (2.0 - 2.0 * blue) / green);
    const int64_t half = 1 << 15;
    for (int code = 0; code < 256; code++) {
        int64_t y = ScaledCode(code, reference[0], reference[1], 255.0);
        int64_t cb = ScaledCode(code, reference[2], reference[3], 127.0);
        int64_t cr = ScaledCode(code, reference[4], reference[5], 127.0);
        tables->luma[code] = y;
        // Floor division by 2^16: the right shift of a negative value rounds
        // down on every compiler the filter is built with.
        tables->crToRed[code] = (crRed * cr + half) >> 16;
        tables->cbToBlue[code] = (cbBlue * cb + half) >> 16;
        tables->crToGreen[code] = -crGreen * cr;
        tables->cbToGreen[code] = -cbGreen * cb + half;
    }
}

void BuildColors(const SampleLayout *layout, SampleTables *tables) {
    if (layout->photometric == kPhotometricPalette) {
        uint32_t count = 1u << layout->bitsPerSample;
        // A ColorMap whose values all lie below 256 holds 8-bit colours.
        bool eightBit = true;
        for (int c = 0; c < 3; c++) {
            for (uint32_t i = 0; i < count; i++) {
                if (layout->colorMap[c][i] >= 256) eightBit = false;
            }
        }
        for (uint32_t i = 0; i < count; i++) {
            for (int c = 0; c < 3; c++) {
                uint16_t value = layout->colorMap[c][i];
                tables->colors[i][2 - c] = (uint8_t)(eightBit ? value : value >> 8);
            }
        }
        return;
    }
    // Gray levels: 8-bit index i (16-bit samples keep their high byte), or a
    // sample of b < 8 bits scaled by 255 / (2^b - 1), cut toward zero.
    uint32_t bits = layout->bitsPerSample < 8 ? layout->bitsPerSample : 8;
    uint32_t top = (1u << bits) - 1;
    for (uint32_t i = 0; i <= top; i++) {
        uint32_t level = i * 255 / top;
        if (layout->photometric == kPhotometricWhiteIsZero) level = 255 - level;
        memset(tables->colors[i], (int)level, 3);
    }
}

// The 8 / bits pixels of each byte value, most significant bits first.
void BuildPacked(uint32_t bits, SampleTables *tables) {
    uint32_t mask = (1u << bits) - 1;
    for (uint32_t value = 0; value < 256; value++) {
        for (uint32_t k = 0; k < 8 / bits; k++) {
            uint32_t index = (value >> (8 - bits - k * bits)) & mask;
            memcpy(tables->packed[value] + 3 * k, tables->colors[index], 3);
        }
    }
}

void BuildBackdrop(uint32_t background, SampleTables *tables) {
    for (int c = 0; c < 3; c++) {
        uint32_t channel = (background >> (8 * c)) & 0xFF;  // blue, green, red
        for (uint32_t a = 0; a < 256; a++) {
            tables->backdrop[c][a] = (uint8_t)(((255 - a) * channel + 127) / 255);
        }
    }
}

}  // namespace

uint32_t AlphaOfExtraSamples(uint32_t photometric, uint32_t samplesPerPixel, uint32_t extraCount,
                             uint32_t firstExtra) {
    if (extraCount == 0) return kAlphaNone;
    if (firstExtra == kAlphaAssociated || firstExtra == kAlphaUnassociated) return firstExtra;
    // An unspecified fourth sample of RGB is taken as associated alpha.
    if (firstExtra == 0 && photometric == kPhotometricRgb && samplesPerPixel >= 4) {
        return kAlphaAssociated;
    }
    return kAlphaNone;
}

void OrientedSize(uint32_t orientation, uint32_t width, uint32_t height, uint32_t *dibWidth,
                  uint32_t *dibHeight) {
    bool turned = orientation >= 5 && orientation <= 8;
    *dibWidth = turned ? height : width;
    *dibHeight = turned ? width : height;
}

FilterResult CheckSampleLayout(const SampleLayout *layout, FilterReason *reason) {
    if (layout->width == 0 || layout->height == 0) return Refuse(FILTER_REASON_NO_SIZE, reason);
    if (layout->orientation < 1 || layout->orientation > 8) {
        return Refuse(FILTER_REASON_ORIENTATION, reason);
    }
    uint32_t bits = layout->bitsPerSample;
    switch (layout->sampleFormat) {
    case kSampleUnsigned:
        if (bits == 0 || (bits > 16 && bits != 24 && bits != 32))
            return Refuse(FILTER_REASON_BITS_PER_SAMPLE, reason);
        break;
    case kSampleSigned:
        if (bits != 8 && bits != 16 && bits != 32) return Refuse(FILTER_REASON_BITS_PER_SAMPLE, reason);
        break;
    case kSampleFloat:
        if (bits != 16 && bits != 24 && bits != 32 && bits != 64)
            return Refuse(FILTER_REASON_BITS_PER_SAMPLE, reason);
        break;
    default:
        return Refuse(FILTER_REASON_SAMPLE_FORMAT, reason);
    }
    // Signed, floating-point and 32-bit samples are read as gray and RGB;
    // CIELab's a* and b* are signed whatever SampleFormat says.
    if (IsWideKind(layout)) {
        uint32_t photometric = layout->photometric;
        bool grayOrRgb = photometric == kPhotometricWhiteIsZero || photometric == kPhotometricBlackIsZero ||
                         photometric == kPhotometricRgb;
        bool lab = photometric == kPhotometricCieLab && layout->sampleFormat == kSampleSigned && bits <= 16;
        if (!grayOrRgb && !lab) {
            return Refuse(layout->sampleFormat == kSampleUnsigned ? FILTER_REASON_BITS_PER_SAMPLE
                                                                  : FILTER_REASON_SAMPLE_FORMAT,
                          reason);
        }
    }
    if (layout->planarConfiguration != 1 && layout->planarConfiguration != 2) {
        return Refuse(FILTER_REASON_PLANAR, reason);
    }
    if (layout->alpha > kAlphaUnassociated) return Refuse(FILTER_REASON_EXTRA_SAMPLES, reason);
    switch (layout->photometric) {
    case kPhotometricWhiteIsZero:
    case kPhotometricBlackIsZero:
        break;
    case kPhotometricPalette:
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return Refuse(FILTER_REASON_BITS_PER_SAMPLE, reason);
        if (layout->colorMap[0] == nullptr || layout->colorMap[1] == nullptr ||
            layout->colorMap[2] == nullptr) {
            return Refuse(FILTER_REASON_COLOR_MAP, reason);
        }
        // The palette's colour is not blended with an extra sample.
        break;
    case kPhotometricRgb:
        break;
    case kPhotometricSeparated:
        if (layout->inkSet != 1) return Refuse(FILTER_REASON_INK_SET, reason);
        break;
    case kPhotometricYCbCr:
        if (bits != 8) return Refuse(FILTER_REASON_BITS_PER_SAMPLE, reason);
        if (!SubsamplingRead(layout)) return Refuse(FILTER_REASON_COLOR_SPACE, reason);
        if (!YCbCrParametersRead(layout)) return Refuse(FILTER_REASON_COLOR_SPACE, reason);
        // libtiff reads YCbCr of three samples only, and alpha beside
        // subsampled chroma has no place in the blocks.
        if (layout->alpha != kAlphaNone) return Refuse(FILTER_REASON_EXTRA_SAMPLES, reason);
        if (layout->samplesPerPixel != 3) return Refuse(FILTER_REASON_SAMPLES_PER_PIXEL, reason);
        break;
    case kPhotometricCieLab:
        if (bits != 8 && bits != 16) return Refuse(FILTER_REASON_BITS_PER_SAMPLE, reason);
        if (!WhitePointRead(layout)) return Refuse(FILTER_REASON_COLOR_SPACE, reason);
        break;
    default:
        // ICCLab and ITULab as libtiff's raster takes them: not read.
        return Refuse(FILTER_REASON_COLOR_SPACE, reason);
    }
    uint32_t needed = ColorSamplesOf(layout->photometric) +
                      (layout->alpha != kAlphaNone && layout->photometric != kPhotometricPalette);
    if (layout->samplesPerPixel < needed) return Refuse(FILTER_REASON_SAMPLES_PER_PIXEL, reason);
    if (reason != nullptr) *reason = FILTER_REASON_NONE;
    return FILTER_OK;
}

namespace {

bool RowBytesOf(const SampleLayout *layout, uint32_t width, uint32_t *rowBytes) {
    uint64_t bits;
    if (IsSubsampled(layout)) {
        uint32_t h = layout->subsampling[0];
        uint32_t v = layout->subsampling[1];
        bits = ((uint64_t)width + h - 1) / h * (h * v + 2) * 8;
    } else {
        uint64_t samples = layout->planarConfiguration == 2 ? 1 : layout->samplesPerPixel;
        bits = (uint64_t)width * samples * layout->bitsPerSample;
    }
    uint64_t bytes = (bits + 7) / 8;
    if (bytes > UINT32_MAX) return false;
    *rowBytes = (uint32_t)bytes;
    return true;
}

}  // namespace

bool SampleRowBytes(const SampleLayout *layout, uint32_t width, uint32_t *rowBytes) {
    return CheckSampleLayout(layout, nullptr) == FILTER_OK && RowBytesOf(layout, width, rowBytes);
}

uint32_t SampleRowsPerUnit(const SampleLayout *layout) {
    return IsSubsampled(layout) ? layout->subsampling[1] : 1;
}

FilterResult PrepareSampleConverter(const SampleLayout *layout, SampleConverter *converter,
                                    FilterReason *reason) {
    memset(converter, 0, sizeof(*converter));
    FilterResult result = CheckSampleLayout(layout, reason);
    if (result != FILTER_OK) return result;
    converter->layout = *layout;
    for (int c = 0; c < 3; c++) converter->layout.colorMap[c] = nullptr;
    uint32_t photometric = layout->photometric;
    converter->colorSamples = ColorSamplesOf(photometric);
    bool alpha = layout->alpha != kAlphaNone && photometric != kPhotometricPalette;
    if (!alpha) converter->layout.alpha = kAlphaNone;
    converter->planesUsed = converter->colorSamples + (alpha ? 1 : 0);
    converter->nodataFloat = (float)layout->nodata;
    // Until the image's range is set: floats as if within [0, 1], signed
    // samples over their type's range.
    converter->levelMode = layout->sampleFormat == kSampleFloat ? kLevelUnit : kLevelHighByte;
    if (layout->sampleFormat == kSampleSigned) {
        double top = (double)((1ull << (layout->bitsPerSample - 1)) - 1);
        SetLevels(converter, -top - 1.0, top);
    }
    switch (photometric) {
    case kPhotometricWhiteIsZero:
    case kPhotometricBlackIsZero:
        converter->kind = alpha ? kKindGray : kKindIndexed;
        break;
    case kPhotometricPalette:
        converter->kind = kKindIndexed;
        break;
    case kPhotometricRgb:
        converter->kind = kKindRgb;
        break;
    case kPhotometricSeparated:
        converter->kind = kKindCmyk;
        break;
    case kPhotometricCieLab:
        converter->kind = kKindLab;
        break;
    default:
        converter->kind = IsSubsampled(layout) ? kKindYCbCrBlocks : kKindYCbCr;
        break;
    }

    OrientedSize(layout->orientation, layout->width, layout->height, &converter->dibWidth,
                 &converter->dibHeight);
    int64_t stride = (int64_t)DibStride(converter->dibWidth, 24);
    converter->dibStride = (uint32_t)stride;
    int64_t right = 3 * (int64_t)(converter->dibWidth - 1);
    int64_t bottom = stride * (int64_t)(converter->dibHeight - 1);
    // Where image pixel (0, 0) lands, and where the next pixel and row go.
    static const struct {
        int8_t originRight, originBottom, pixelAcross, pixelDown, rowAcross, rowDown;
    } kPlacements[8] = {
        {0, 0, 1, 0, 0, 1},    // 1: as stored
        {1, 0, -1, 0, 0, 1},   // 2: mirrored left to right
        {1, 1, -1, 0, 0, -1},  // 3: turned half round
        {0, 1, 1, 0, 0, -1},   // 4: mirrored top to bottom
        {0, 0, 0, 1, 1, 0},    // 5: transposed
        {1, 0, 0, 1, -1, 0},   // 6: a quarter turn clockwise
        {1, 1, 0, -1, -1, 0},  // 7: transverse
        {0, 1, 0, -1, 1, 0},   // 8: a quarter turn anticlockwise
    };
    const auto &placement = kPlacements[layout->orientation - 1];
    converter->origin = placement.originRight * right + placement.originBottom * bottom;
    converter->pixelStep = placement.pixelAcross * 3 + placement.pixelDown * stride;
    converter->rowStep = placement.rowAcross * 3 + placement.rowDown * stride;

    SampleTables *tables =
        static_cast<SampleTables *>(AllocateBlock(1, sizeof(SampleTables), HEAP_ZERO_MEMORY));
    if (tables == nullptr) {
        if (reason != nullptr) *reason = FILTER_REASON_NO_MEMORY;
        return FILTER_ERR_NO_MEMORY;
    }
    if (photometric == kPhotometricCieLab) {
        BuildLabTables(layout, tables);
    } else if (IsWideKind(layout)) {
        converter->kind = kKindWide;
    } else if (IsOddKind(layout)) {
        converter->kind = kKindOdd;
    } else if (photometric == kPhotometricYCbCr) {
        BuildYCbCrTables(layout, tables);
    } else if (photometric <= kPhotometricPalette && photometric != kPhotometricRgb) {
        BuildColors(layout, tables);
        if (layout->bitsPerSample < 8) BuildPacked(layout->bitsPerSample, tables);
    }
    BuildBackdrop(layout->background, tables);
    converter->tables = reinterpret_cast<uint8_t *>(tables);
    return FILTER_OK;
}

void ReleaseSampleConverter(SampleConverter *converter) {
    ReleaseBlock(converter->tables);
    memset(converter, 0, sizeof(*converter));
}

namespace {

// The pixels of a block that lie in the image: *columns x *rows from its
// first (0 x 0 when none). FILTER_ERR_OUT_OF_RANGE when its planes do not
// hold its rows (ConvertSampleBlock says when).
FilterResult BlockExtent(const SampleConverter *converter, const SampleBlock *block,
                         uint32_t *columns, uint32_t *rows) {
    const SampleLayout *layout = &converter->layout;
    *columns = 0;
    *rows = 0;
    if (converter->tables == nullptr) return FILTER_ERR_OUT_OF_RANGE;
    if (block->rows == 0 || block->width == 0) return FILTER_OK;
    bool planar = layout->planarConfiguration == 2;
    uint32_t planes = planar ? converter->planesUsed : 1;
    for (uint32_t p = 0; p < planes; p++) {
        if (block->planes[p] == nullptr) return FILTER_ERR_OUT_OF_RANGE;
    }
    uint32_t rowBytes = 0;
    if (!RowBytesOf(layout, block->width, &rowBytes) || block->stride < rowBytes) {
        return FILTER_ERR_OUT_OF_RANGE;
    }
    uint32_t perUnit = SampleRowsPerUnit(layout);
    uint64_t units = ((uint64_t)block->rows + perUnit - 1) / perUnit;
    if ((units - 1) * block->stride + rowBytes > block->planeSize) return FILTER_ERR_OUT_OF_RANGE;

    if (block->x >= layout->width || block->y >= layout->height) return FILTER_OK;
    *columns = block->width < layout->width - block->x ? block->width : layout->width - block->x;
    *rows = block->rows < layout->height - block->y ? block->rows : layout->height - block->y;
    return FILTER_OK;
}

// The row of a block's stored row r, from pixel `left` on.
SampleRow BlockRow(const SampleConverter *converter, const SampleBlock *block, uint32_t r,
                   uint32_t left) {
    bool planar = converter->layout.planarConfiguration == 2;
    SampleRow row;
    memset(&row, 0, sizeof row);
    row.step = planar ? 1 : converter->layout.samplesPerPixel;
    for (uint32_t s = 0; s < converter->planesUsed; s++) {
        row.base[s] = (planar ? block->planes[s] : block->planes[0]) + (size_t)r * block->stride;
        row.first[s] = (planar ? 0 : s) + left * row.step;
    }
    return row;
}

template <uint32_t Format, uint32_t Bits>
void MeasureRows(const SampleConverter *converter, const SampleBlock *block, uint32_t columns,
                 uint32_t rows, SampleRange *range) {
    double low = range->low, high = range->high;
    uint32_t found = range->found;
    for (uint32_t r = 0; r < rows; r++) {
        SampleRow row = BlockRow(converter, block, r, 0);
        for (uint32_t c = 0; c < converter->colorSamples; c++) {
            for (uint32_t i = 0; i < columns; i++) {
                double v = SampleValue<Format, Bits>(row.base[c], row.first[c] + (size_t)i * row.step);
                if (IsNoData<Format, Bits>(converter, v)) continue;
                if (found == 0) {
                    low = high = v;
                    found = 1;
                }
                low = v < low ? v : low;
                high = v > high ? v : high;
            }
        }
    }
    range->low = low;
    range->high = high;
    range->found = found;
}

// Levels over [low, high]; a default range before the image's own is known.
void SetLevels(SampleConverter *converter, double low, double high) {
    converter->half = 1.0;
    converter->low = low;
    if (!(high > low)) {
        converter->levelMode = kLevelMiddle;
        return;
    }
    converter->levelMode = kLevelStretch;
    double width = high - low;
    // A range too wide for (v - low) x 255 is taken at 1/256 of its size,
    // which is exact.
    if (!isfinite(width * 255.0)) {
        converter->half = 1.0 / 256;
        converter->low = low / 256;
        width = high / 256 - low / 256;
    }
    converter->width = width;
}

}  // namespace

bool SampleRangeNeeded(const SampleConverter *converter) {
    return converter->kind == kKindWide && converter->layout.sampleFormat != kSampleUnsigned;
}

FilterResult MeasureSampleBlock(const SampleConverter *converter, const SampleBlock *block,
                                SampleRange *range) {
    uint32_t columns = 0, rows = 0;
    FilterResult result = BlockExtent(converter, block, &columns, &rows);
    if (result != FILTER_OK || columns == 0 || !SampleRangeNeeded(converter)) return result;
    uint32_t bits = converter->layout.bitsPerSample;
    if (converter->layout.sampleFormat == kSampleSigned) {
        if (bits == 8) MeasureRows<kSampleSigned, 8>(converter, block, columns, rows, range);
        else if (bits == 16) MeasureRows<kSampleSigned, 16>(converter, block, columns, rows, range);
        else MeasureRows<kSampleSigned, 32>(converter, block, columns, rows, range);
    } else {
        if (bits == 16) MeasureRows<kSampleFloat, 16>(converter, block, columns, rows, range);
        else if (bits == 24) MeasureRows<kSampleFloat, 24>(converter, block, columns, rows, range);
        else if (bits == 32) MeasureRows<kSampleFloat, 32>(converter, block, columns, rows, range);
        else MeasureRows<kSampleFloat, 64>(converter, block, columns, rows, range);
    }
    return FILTER_OK;
}

void SetSampleRange(SampleConverter *converter, const SampleRange *range) {
    if (!SampleRangeNeeded(converter)) return;
    if (range->found == 0) {
        converter->levelMode = kLevelMiddle;   // every pixel is no data
    } else if (converter->layout.sampleFormat == kSampleFloat && range->low >= 0.0 && range->high <= 1.0) {
        converter->levelMode = kLevelUnit;
    } else {
        SetLevels(converter, range->low, range->high);
    }
}

FilterResult ConvertSampleBlock(const SampleConverter *converter, const SampleBlock *block,
                                uint8_t *bits) {
    const SampleLayout *layout = &converter->layout;
    if (bits == nullptr) return FILTER_ERR_OUT_OF_RANGE;
    uint32_t columns = 0, rows = 0;
    FilterResult result = BlockExtent(converter, block, &columns, &rows);
    if (result != FILTER_OK || columns == 0 || rows == 0) return result;
    bool planar = layout->planarConfiguration == 2;
    uint8_t *origin = bits + converter->origin + (int64_t)block->x * converter->pixelStep +
                      (int64_t)block->y * converter->rowStep;
    if (converter->kind == kKindYCbCrBlocks) {
        ConvertYCbCrBlocks(converter, block, columns, rows, origin);
        return FILTER_OK;
    }

    SampleRow row;
    row.step = planar ? 1 : layout->samplesPerPixel;
    for (uint32_t s = 0; s < converter->planesUsed; s++) {
        row.base[s] = planar ? block->planes[s] : block->planes[0];
        row.first[s] = planar ? 0 : s;
    }
    SampleRowFunction convert = ChooseSampleRow(converter);
    // A turned image's rows become DIB columns: taken a band of columns at a
    // time, every row of the block, so that each DIB row is written in one
    // run of the block's rows rather than a pixel at a time
    // (docs/benchmarks.md, "Turned blocks").
    uint32_t band = converter->pixelStep == 3 || converter->pixelStep == -3 ? columns : 64;
    for (uint32_t left = 0; left < columns; left += band) {
        uint32_t count = columns - left < band ? columns - left : band;
        SamplePixels out = {origin + (ptrdiff_t)left * (ptrdiff_t)converter->pixelStep,
                            (ptrdiff_t)converter->pixelStep};
        for (uint32_t r = 0; r < rows; r++) {
            SampleRow current = row;
            for (uint32_t s = 0; s < converter->planesUsed; s++) {
                current.base[s] += (size_t)r * block->stride;
                current.first[s] += left * row.step;
            }
            convert(converter, current, count, out);
            out.at += (ptrdiff_t)converter->rowStep;
        }
    }
    return FILTER_OK;
}
