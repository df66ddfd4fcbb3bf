#include "bitmap/sample_rows.h"

#include <assert.h>
#include <string.h>

#include "bitmap/sample_values.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ---- the plain conversions: any layout, one sample at a time ----

// Bits is 8 or 16, or 0 for rows of `bits` < 8.
template <uint32_t Bits>
inline uint32_t Fetch(const uint8_t *base, size_t index, uint32_t bits) {
    if (Bits == 8) return base[index];
    if (Bits == 16) {
        uint16_t value;
        memcpy(&value, base + 2 * index, 2);
        return value;
    }
    // Rows of fewer than 8 bits: samples packed from the most significant bit.
    size_t bit = index * bits;
    uint32_t shift = 8 - bits - (uint32_t)(bit & 7);
    return (uint32_t)(base[bit >> 3] >> shift) & ((1u << bits) - 1);
}

// A sample brought to 8 bits, rounded: libtiff's reduction of 16-bit colour
// and alpha.
template <uint32_t Bits>
inline uint32_t Reduce(uint32_t value, uint32_t bits) {
    if (Bits == 8) return value;
    if (Bits == 16) return (value * 255 + 32767) / 65535;
    return value * 255 / ((1u << bits) - 1);
}

inline uint32_t Premultiply(uint32_t value, uint32_t alpha) {
    return (value * alpha + 127) / 255;
}

inline void Put(uint8_t *out, uint32_t blue, uint32_t green, uint32_t red) {
    out[0] = (uint8_t)blue;
    out[1] = (uint8_t)green;
    out[2] = (uint8_t)red;
}

// Colour premultiplied by alpha, over the background.
inline void PutOver(uint8_t *out, const SampleTables *tables, uint32_t blue, uint32_t green,
                    uint32_t red, uint32_t alpha) {
    if (alpha != 255) {
        blue += tables->backdrop[0][alpha];
        green += tables->backdrop[1][alpha];
        red += tables->backdrop[2][alpha];
        // Associated colour the file gives above its alpha stays in range.
        if (blue > 255) blue = 255;
        if (green > 255) green = 255;
        if (red > 255) red = 255;
    }
    Put(out, blue, green, red);
}

// Colour with its alpha of the given kind (255 without one) over the
// background.
inline void PutColor(uint8_t *out, const SampleTables *tables, uint32_t alphaKind, uint32_t blue,
                     uint32_t green, uint32_t red, uint32_t alpha) {
    if (alphaKind == kAlphaUnassociated) {
        red = Premultiply(red, alpha);
        green = Premultiply(green, alpha);
        blue = Premultiply(blue, alpha);
    }
    PutOver(out, tables, blue, green, red, alpha);
}

template <uint32_t Bits>
void IndexedRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
                SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    uint32_t bits = converter->layout.bitsPerSample;
    for (uint32_t i = 0; i < count; i++, out.at += out.step) {
        uint32_t index = Fetch<Bits>(row.base[0], row.first[0] + (size_t)i * row.step, bits);
        if (Bits == 16) index >>= 8;
        const uint8_t *color = tables->colors[index];
        Put(out.at, color[0], color[1], color[2]);
    }
}

template <uint32_t Bits>
void GrayRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
             SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    uint32_t bits = converter->layout.bitsPerSample;
    bool unassociated = converter->layout.alpha == kAlphaUnassociated;
    for (uint32_t i = 0; i < count; i++, out.at += out.step) {
        uint32_t index = Fetch<Bits>(row.base[0], row.first[0] + (size_t)i * row.step, bits);
        if (Bits == 16) index >>= 8;
        uint32_t level = tables->colors[index][0];
        uint32_t alpha =
            Reduce<Bits>(Fetch<Bits>(row.base[1], row.first[1] + (size_t)i * row.step, bits), bits);
        if (unassociated) level = Premultiply(level, alpha);
        PutOver(out.at, tables, level, level, level, alpha);
    }
}

template <uint32_t Bits>
void RgbRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
            SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    uint32_t alphaKind = converter->layout.alpha;
    for (uint32_t i = 0; i < count; i++, out.at += out.step) {
        size_t at = (size_t)i * row.step;
        uint32_t red = Reduce<Bits>(Fetch<Bits>(row.base[0], row.first[0] + at, Bits), Bits);
        uint32_t green = Reduce<Bits>(Fetch<Bits>(row.base[1], row.first[1] + at, Bits), Bits);
        uint32_t blue = Reduce<Bits>(Fetch<Bits>(row.base[2], row.first[2] + at, Bits), Bits);
        uint32_t alpha = alphaKind == kAlphaNone
                             ? 255
                             : Reduce<Bits>(Fetch<Bits>(row.base[3], row.first[3] + at, Bits), Bits);
        PutColor(out.at, tables, alphaKind, blue, green, red, alpha);
    }
}

template <uint32_t Bits>
void CmykRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
             SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    uint32_t alphaKind = converter->layout.alpha;
    for (uint32_t i = 0; i < count; i++, out.at += out.step) {
        size_t at = (size_t)i * row.step;
        uint32_t cyan = Reduce<Bits>(Fetch<Bits>(row.base[0], row.first[0] + at, Bits), Bits);
        uint32_t magenta = Reduce<Bits>(Fetch<Bits>(row.base[1], row.first[1] + at, Bits), Bits);
        uint32_t yellow = Reduce<Bits>(Fetch<Bits>(row.base[2], row.first[2] + at, Bits), Bits);
        uint32_t white = 255 - Reduce<Bits>(Fetch<Bits>(row.base[3], row.first[3] + at, Bits), Bits);
        uint32_t red = white * (255 - cyan) / 255;
        uint32_t green = white * (255 - magenta) / 255;
        uint32_t blue = white * (255 - yellow) / 255;
        uint32_t alpha = alphaKind == kAlphaNone
                             ? 255
                             : Reduce<Bits>(Fetch<Bits>(row.base[4], row.first[4] + at, Bits), Bits);
        PutColor(out.at, tables, alphaKind, blue, green, red, alpha);
    }
}

// Gray, RGB or CMYK of unsigned samples of widths other than 8, 16 and 32
// (and gray below 8 bits without alpha): every sample, alpha included,
// through OddSampleLevel, then as the 8-bit samples of its kind.
void OddRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
            SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const uint32_t bits = converter->layout.bitsPerSample;
    const uint32_t colors = converter->colorSamples;
    const uint32_t alphaKind = converter->layout.alpha;
    const bool inverted = converter->layout.photometric == kPhotometricWhiteIsZero;
    for (uint32_t i = 0; i < count; i++, out.at += out.step) {
        size_t at = (size_t)i * row.step;
        uint32_t s[4];
        for (uint32_t c = 0; c < colors; c++)
            s[c] = OddSampleLevel(OddSampleValue(row.base[c], row.first[c] + at, bits), bits);
        uint32_t red, green, blue;
        if (colors == 1) {
            red = green = blue = inverted ? 255 - s[0] : s[0];
        } else if (colors == 4) {
            uint32_t white = 255 - s[3];
            red = white * (255 - s[0]) / 255;
            green = white * (255 - s[1]) / 255;
            blue = white * (255 - s[2]) / 255;
        } else {
            red = s[0];
            green = s[1];
            blue = s[2];
        }
        uint32_t alpha = 255;
        if (alphaKind != kAlphaNone)
            alpha = OddSampleLevel(OddSampleValue(row.base[colors], row.first[colors] + at, bits), bits);
        PutColor(out.at, tables, alphaKind, blue, green, red, alpha);
    }
}

inline uint32_t Clamp255(int64_t value) {
    return value < 0 ? 0 : value > 255 ? 255 : (uint32_t)value;
}

inline void PutYCbCr(uint8_t *out, const SampleTables *tables, uint32_t y, uint32_t cb,
                     uint32_t cr) {
    int64_t luma = tables->luma[y];
    uint32_t red = Clamp255(luma + tables->crToRed[cr]);
    uint32_t green = Clamp255(luma + ((tables->cbToGreen[cb] + tables->crToGreen[cr]) >> 16));
    uint32_t blue = Clamp255(luma + tables->cbToBlue[cb]);
    Put(out, blue, green, red);
}

void YCbCrRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
              SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    for (uint32_t i = 0; i < count; i++, out.at += out.step) {
        size_t at = (size_t)i * row.step;
        PutYCbCr(out.at, tables, row.base[0][row.first[0] + at], row.base[1][row.first[1] + at],
                 row.base[2][row.first[2] + at]);
    }
}

// Gray or RGB of signed, floating-point or 32-bit samples: each colour
// sample's level through the converter's mode; a pixel with a colour sample
// that is no data is transparent.
template <uint32_t Format, uint32_t Bits>
void WideRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
             SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const uint32_t colors = converter->colorSamples;
    const uint32_t alphaKind = converter->layout.alpha;
    const bool stretched = Format != kSampleUnsigned;
    const bool inverted = converter->layout.photometric == kPhotometricWhiteIsZero;
    for (uint32_t i = 0; i < count; i++, out.at += out.step) {
        size_t at = (size_t)i * row.step;
        uint32_t level[3] = {0, 0, 0};
        bool clear = false;
        for (uint32_t c = 0; c < colors; c++) {
            double v = SampleValue<Format, Bits>(row.base[c], row.first[c] + at);
            if (stretched && IsNoData<Format, Bits>(converter, v)) clear = true;
            level[c] = LevelOf(converter, v);
            if (inverted) level[c] = 255 - level[c];
        }
        if (colors == 1) level[1] = level[2] = level[0];
        uint32_t alpha = 255;
        if (alphaKind != kAlphaNone)
            alpha = AlphaLevel<Format, Bits>(SampleValue<Format, Bits>(row.base[colors], row.first[colors] + at));
        if (clear) {
            PutOver(out.at, tables, 0, 0, 0, 0);
            continue;
        }
        PutColor(out.at, tables, alphaKind, level[2], level[1], level[0], alpha);
    }
}

// CIELab 1976 to the display libtiff's raster shows it on: L* a* b* to XYZ
// by the CIE formulas (constants as libtiff rounds them), XYZ to light by
// the sRGB matrix, the light clipped to 1..100 and cut to one of kLabSteps
// steps, each step's level (255 x (step / kLabSteps)^(1 / 2.4)) rounded. All
// in single precision, as libtiff computes it, so that every level agrees.
inline float LabInverse(float f, float white) {
    return f < 0.2069f ? white * (f - 0.13793f) / 7.787f : white * f * f * f;
}

template <uint32_t Bits>
void LabRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
            SamplePixels out) {
    static const float kMatrix[3][3] = {
        {3.2410f, -1.5374f, -0.4986f}, {-0.9692f, 1.8760f, 0.0416f}, {0.0556f, -0.2040f, 1.0570f}};
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const float xn = tables->labWhite[0], yn = tables->labWhite[1], zn = tables->labWhite[2];
    const float step = (100.0f - 1.0f) / (float)kLabSteps;
    const uint32_t alphaKind = converter->layout.alpha;
    for (uint32_t i = 0; i < count; i++, out.at += out.step) {
        size_t at = (size_t)i * row.step;
        // 16-bit terms: L* over 0..65535, a* and b* in 1/256.
        uint32_t lightness;
        int32_t a, b;
        if (Bits == 8) {
            lightness = row.base[0][row.first[0] + at] * 257u;
            a = (int8_t)row.base[1][row.first[1] + at] * 256;
            b = (int8_t)row.base[2][row.first[2] + at] * 256;
        } else {
            lightness = Fetch<16>(row.base[0], row.first[0] + at, 16);
            a = (int16_t)Fetch<16>(row.base[1], row.first[1] + at, 16);
            b = (int16_t)Fetch<16>(row.base[2], row.first[2] + at, 16);
        }
        float l = (float)lightness * 100.0f / 65535.0f;
        float y, fy;
        if (l < 8.856f) {
            y = (l * yn) / 903.292f;
            fy = 7.787f * (y / yn) + 16.0f / 116.0f;
        } else {
            fy = (l + 16.0f) / 116.0f;
            y = yn * fy * fy * fy;
        }
        float x = LabInverse((float)a / 256.0f / 500.0f + fy, xn);
        float z = LabInverse(fy - (float)b / 256.0f / 200.0f, zn);
        uint32_t rgb[3];
        for (int c = 0; c < 3; c++) {
            float light = kMatrix[c][0] * x + kMatrix[c][1] * y + kMatrix[c][2] * z;
            if (light < 1.0f) light = 1.0f;
            if (light > 100.0f) light = 100.0f;
            uint32_t index = (uint32_t)((light - 1.0f) / step);
            if (index > kLabSteps) index = kLabSteps;
            rgb[c] = (uint32_t)(tables->labLevels[index] + 0.5f);
        }
        uint32_t alpha = 255;
        if (alphaKind != kAlphaNone)
            alpha = Reduce<Bits>(Fetch<Bits>(row.base[3], row.first[3] + at, Bits), Bits);
        PutColor(out.at, tables, alphaKind, rgb[2], rgb[1], rgb[0], alpha);
    }
}

// Gray of signed, floating-point or 32-bit samples without alpha: WideRow
// with the level's mode fixed (float-deflate-predictor3, docs/benchmarks.md).
template <uint32_t Format, uint32_t Bits, uint32_t Mode>
void WideGrayFastRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
                     SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const uint32_t flip = converter->layout.photometric == kPhotometricWhiteIsZero ? 255 : 0;
    const uint8_t blue = tables->backdrop[0][0], green = tables->backdrop[1][0], red = tables->backdrop[2][0];
    for (uint32_t i = 0; i < count; i++, out.at += out.step) {
        double v = SampleValue<Format, Bits>(row.base[0], row.first[0] + (size_t)i * row.step);
        if (Format != kSampleUnsigned && IsNoData<Format, Bits>(converter, v)) {
            Put(out.at, blue, green, red);
            continue;
        }
        uint32_t level = LevelIn<Mode>(converter, v) ^ flip;
        Put(out.at, level, level, level);
    }
}

template <uint32_t Format, uint32_t Bits>
SampleRowFunction ChooseWideGrayRow(uint32_t mode) {
    switch (mode) {
    case kLevelUnit: return WideGrayFastRow<Format, Bits, kLevelUnit>;
    case kLevelStretch: return WideGrayFastRow<Format, Bits, kLevelStretch>;
    case kLevelMiddle: return WideGrayFastRow<Format, Bits, kLevelMiddle>;
    default: return WideGrayFastRow<Format, Bits, kLevelHighByte>;
    }
}

// The fast gray conversion of the layouts the reader takes.
SampleRowFunction ChooseWideGrayFastRow(const SampleConverter *converter) {
    const uint32_t bits = converter->layout.bitsPerSample;
    const uint32_t mode = converter->levelMode;
    switch (converter->layout.sampleFormat) {
    case kSampleSigned:
        if (bits == 8) return ChooseWideGrayRow<kSampleSigned, 8>(mode);
        if (bits == 16) return ChooseWideGrayRow<kSampleSigned, 16>(mode);
        return ChooseWideGrayRow<kSampleSigned, 32>(mode);
    case kSampleFloat:
        if (bits == 16) return ChooseWideGrayRow<kSampleFloat, 16>(mode);
        if (bits == 24) return ChooseWideGrayRow<kSampleFloat, 24>(mode);
        if (bits == 32) return ChooseWideGrayRow<kSampleFloat, 32>(mode);
        return ChooseWideGrayRow<kSampleFloat, 64>(mode);
    default:
        return ChooseWideGrayRow<kSampleUnsigned, 32>(mode);
    }
}

template <uint32_t Format>
SampleRowFunction ChooseWideRow(uint32_t bits) {
    switch (bits) {
    case 8: return WideRow<Format, 8>;
    case 16: return WideRow<Format, 16>;
    case 24: return WideRow<Format, 24>;
    case 32: return WideRow<Format, 32>;
    default: return WideRow<Format, 64>;
    }
}

// ---- fast conversions of the common layouts ----
//
// Each gives what the plain conversion of its layout gives, byte for byte
// (the fuzz target sample_blocks compares the two on every input). The
// integer forms below equal the plain divisions for every operand they get;
// each was checked over all of them:
//   Multiply255(v, a) = (v a + 127) / 255           v, a <= 255
//   Divide255(x)      = x / 255                     x <= 65025
//   Narrow16(v)       = (v 255 + 32767) / 65535     v <= 65535
inline uint32_t Multiply255(uint32_t value, uint32_t alpha) {
    uint32_t t = value * alpha + 128;
    return (t + (t >> 8)) >> 8;
}

inline uint32_t Divide255(uint32_t x) {
    return (x + 1 + (x >> 8)) >> 8;
}

inline uint32_t Narrow16(uint32_t value) {
    return ((value + 128) * 0xFF01u) >> 24;
}

// PutOver without its branch (the backdrop of alpha 255 is 0). Premultiplied
// colour is at most its alpha, so only associated colour, as the file gives
// it, can pass 255.
template <bool Clamp>
inline void PutOverFast(uint8_t *out, const SampleTables *tables, uint32_t blue, uint32_t green,
                        uint32_t red, uint32_t alpha) {
    blue += tables->backdrop[0][alpha];
    green += tables->backdrop[1][alpha];
    red += tables->backdrop[2][alpha];
    if (Clamp) {
        blue = blue > 255 ? 255 : blue;
        green = green > 255 ? 255 : green;
        red = red > 255 ? 255 : red;
    }
    Put(out, blue, green, red);
}

// Forward: pixels written left to right, 3 bytes apart (orientations 1, 4).
template <bool Forward>
inline uint8_t *PixelAt(const SamplePixels &out, uint32_t i) {
    return Forward ? out.at + 3 * (size_t)i : out.at + (ptrdiff_t)i * out.step;
}

// Gray or palette of 1, 2 or 4 bits, one sample a pixel, left to right, the
// row starting on a byte: each byte's pixels from its table entry
// (docs/benchmarks.md, "Sample rows").
template <uint32_t Bits>
void PackedForwardRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
                      SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const uint32_t perByte = 8 / Bits;
    assert(row.first[0] % perByte == 0);
    const uint8_t *in = row.base[0] + (size_t)row.first[0] / perByte;
    uint32_t whole = count / perByte;
    uint8_t *at = out.at;
    for (uint32_t i = 0; i < whole; i++, at += 3 * perByte) memcpy(at, tables->packed[in[i]], 3 * perByte);
    if (count % perByte != 0) memcpy(at, tables->packed[in[whole]], 3 * (count % perByte));
}

// Gray or palette of 1, 2 or 4 bits, one sample a pixel, in any direction:
// the bits at a constant width.
template <uint32_t Bits, bool Forward>
void PackedFastRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
                   SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const uint8_t *in = row.base[0];
    const size_t first = (size_t)row.first[0] * Bits;
    const uint32_t mask = (1u << Bits) - 1;
    for (uint32_t i = 0; i < count; i++) {
        size_t bit = first + (size_t)i * Bits;
        uint32_t index = (uint32_t)(in[bit >> 3] >> (8 - Bits - (bit & 7))) & mask;
        memcpy(PixelAt<Forward>(out, i), tables->colors[index], 3);
    }
}

// 8-bit gray or palette, one sample a pixel, or 16-bit gray: each pixel's 4
// table bytes stored at once, the fourth landing on the next pixel, which
// overwrites it; the row's last pixel takes 3 bytes, so nothing past the
// row is touched.
template <uint32_t Bits, bool Forward>
void IndexedFastRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
                    SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const uint8_t *in = row.base[0] + (Bits / 8) * (size_t)row.first[0];
    size_t step = (Bits / 8) * (size_t)row.step;
    if (count == 0) return;
    for (uint32_t i = 0; i + 1 < count; i++, in += step) {
        uint32_t index = Bits == 8 ? in[0] : Fetch<16>(in, 0, 16) >> 8;
        memcpy(PixelAt<Forward>(out, i), tables->colors[index], Forward ? 4 : 3);
    }
    uint32_t index = Bits == 8 ? in[0] : Fetch<16>(in, 0, 16) >> 8;
    memcpy(PixelAt<Forward>(out, count - 1), tables->colors[index], 3);
}

// 8- or 16-bit gray with alpha, contiguous or in planes (docs/benchmarks.md,
// "Sample rows").
template <uint32_t Bits, uint32_t Alpha, bool Forward>
void GrayAlphaFastRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
                      SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const uint8_t *gray = row.base[0] + (Bits / 8) * (size_t)row.first[0];
    const uint8_t *alphas = row.base[1] + (Bits / 8) * (size_t)row.first[1];
    const size_t step = (Bits / 8) * (size_t)row.step;
    for (uint32_t i = 0; i < count; i++, gray += step, alphas += step) {
        uint32_t index = Bits == 8 ? gray[0] : Fetch<16>(gray, 0, 16) >> 8;
        uint32_t alpha = Bits == 8 ? alphas[0] : Narrow16(Fetch<16>(alphas, 0, 16));
        uint32_t level = tables->colors[index][0];
        if (Alpha == kAlphaUnassociated) level = Multiply255(level, alpha);
        PutOverFast<Alpha == kAlphaAssociated>(PixelAt<Forward>(out, i), tables, level, level, level, alpha);
    }
}

template <uint32_t Bits>
SampleRowFunction ChooseGrayAlphaRow(uint32_t alpha, bool forward) {
    if (alpha == kAlphaUnassociated) {
        return forward ? GrayAlphaFastRow<Bits, kAlphaUnassociated, true>
                       : GrayAlphaFastRow<Bits, kAlphaUnassociated, false>;
    }
    return forward ? GrayAlphaFastRow<Bits, kAlphaAssociated, true>
                   : GrayAlphaFastRow<Bits, kAlphaAssociated, false>;
}

// RGB or CMYK of 8 or 16 bits, with or without alpha. Contiguous: Samples is
// the pixel's sample count, or 0 to take it from the row. Separate planes
// (Samples 0): one sample a plane.
template <uint32_t Bits, bool Cmyk, uint32_t Alpha, uint32_t Samples, bool Forward, bool Planar>
void ColorFastRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
                  SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const uint32_t used = (Cmyk ? 4 : 3) + (Alpha != kAlphaNone);
    const uint8_t *in = row.base[0] + (Bits / 8) * (size_t)row.first[0];
    const uint8_t *plane[5] = {};
    if (Planar) {
        for (uint32_t k = 0; k < used; k++) plane[k] = row.base[k] + (Bits / 8) * (size_t)row.first[k];
    }
    size_t step = (Bits / 8) * (size_t)(Samples != 0 ? Samples : row.step);
    for (uint32_t i = 0; i < count; i++, in += step) {
        uint32_t s[5];
        for (uint32_t k = 0; k < used; k++) {
            if (Planar) {
                s[k] = Bits == 8 ? plane[k][i] : Narrow16(Fetch<16>(plane[k], i, 16));
            } else {
                s[k] = Bits == 8 ? in[k] : Narrow16(Fetch<16>(in, k, 16));
            }
        }
        uint32_t red = s[0], green = s[1], blue = s[2];
        if (Cmyk) {
            uint32_t white = 255 - s[3];
            red = Divide255(white * (255 - s[0]));
            green = Divide255(white * (255 - s[1]));
            blue = Divide255(white * (255 - s[2]));
        }
        uint8_t *at = PixelAt<Forward>(out, i);
        if (Alpha == kAlphaNone) {
            Put(at, blue, green, red);
            continue;
        }
        uint32_t alpha = s[used - 1];
        if (Alpha == kAlphaUnassociated) {
            red = Multiply255(red, alpha);
            green = Multiply255(green, alpha);
            blue = Multiply255(blue, alpha);
        }
        PutOverFast<Alpha == kAlphaAssociated>(at, tables, blue, green, red, alpha);
    }
}

#if defined(__SSE2__)
// Multiply255 in each 16-bit lane (products and sums stay below 2^16).
inline __m128i Multiply255Lanes(__m128i value, __m128i alpha) {
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(value, alpha), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Two RGBA pixels in 16-bit lanes to blue, green, red, x over the background
// (lanes red, green, blue, 0); above 255 only where the file's associated
// colour exceeds its alpha, which the pack then holds at 255.
// Narrow16 in each 16-bit lane: (v + 128) x 0xFF01 >> 24 from the product's
// high and low halves, without the 17-bit sum (equal for every v).
inline __m128i Narrow16Lanes(__m128i value) {
    const __m128i factor = _mm_set1_epi16((short)0xFF01);
    __m128i high = _mm_mulhi_epu16(value, factor);
    __m128i low = _mm_mullo_epi16(value, factor);
    // low + 32896 carries into the high half when low > 32639 (unsigned).
    __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(low, _mm_set1_epi16((short)0x8000)),
                                    _mm_set1_epi16((short)(32639 ^ 0x8000)));
    return _mm_srli_epi16(_mm_sub_epi16(_mm_add_epi16(high, _mm_set1_epi16(127)), carry), 8);
}

template <uint32_t Alpha>
inline __m128i OverLanes(__m128i pixels, __m128i background) {
    __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, _MM_SHUFFLE(3, 3, 3, 3)),
                                        _MM_SHUFFLE(3, 3, 3, 3));
    __m128i color = Alpha == kAlphaUnassociated ? Multiply255Lanes(pixels, alpha) : pixels;
    __m128i rest = Multiply255Lanes(_mm_sub_epi16(_mm_set1_epi16(255), alpha), background);
    __m128i sum = _mm_add_epi16(color, rest);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(sum, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}

// Two CMYK pixels in 16-bit lanes to blue, green, red, x: Divide255 of
// (255 - K) x (255 - ink) in each lane.
inline __m128i CmykLanes(__m128i pixels) {
    const __m128i full = _mm_set1_epi16(255);
    __m128i white = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, _MM_SHUFFLE(3, 3, 3, 3)),
                                                            _MM_SHUFFLE(3, 3, 3, 3)));
    __m128i x = _mm_mullo_epi16(white, _mm_sub_epi16(full, pixels));
    __m128i rgb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(rgb, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}
#endif

// RGBA or CMYK of 8 or 16 bits, four samples a pixel, left to right: four
// pixels at a time with SSE2 where the build has it (docs/benchmarks.md,
// "Sample rows"), the rest as ColorFastRow.
template <uint32_t Bits, bool Cmyk, uint32_t Alpha>
void FourSampleForwardRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
                    SamplePixels out) {
    uint32_t done = 0;
#if defined(__SSE2__)
    const uint8_t *in = row.base[0] + (Bits / 8) * (size_t)row.first[0];
    uint32_t background = converter->layout.background;
    const __m128i lanes = _mm_setr_epi16((short)(background >> 16 & 0xFF), (short)(background >> 8 & 0xFF),
                                         (short)(background & 0xFF), 0, (short)(background >> 16 & 0xFF),
                                         (short)(background >> 8 & 0xFF), (short)(background & 0xFF), 0);
    const __m128i zero = _mm_setzero_si128();
    // Each pixel's 4 bytes are stored at once, the fourth landing on the next
    // pixel; a fifth pixel in the row takes the last spill.
    for (; done + 5 <= count; done += 4) {
        const uint8_t *at4 = in + 4 * (Bits / 8) * (size_t)done;
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at4));
        __m128i low, high;
        if (Bits == 8) {
            low = _mm_unpacklo_epi8(first, zero);
            high = _mm_unpackhi_epi8(first, zero);
        } else {
            low = Narrow16Lanes(first);
            high = Narrow16Lanes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at4 + 16)));
        }
        low = Cmyk ? CmykLanes(low) : OverLanes<Alpha>(low, lanes);
        high = Cmyk ? CmykLanes(high) : OverLanes<Alpha>(high, lanes);
        __m128i packed = _mm_packus_epi16(low, high);
        uint8_t *at = out.at + 3 * (size_t)done;
        for (int k = 0; k < 4; k++) {
            uint32_t word = (uint32_t)_mm_cvtsi128_si32(packed);
            memcpy(at + 3 * k, &word, 4);
            packed = _mm_srli_si128(packed, 4);
        }
    }
#endif
    SampleRow rest = row;
    rest.first[0] += 4 * done;
    SamplePixels restOut = {out.at + 3 * (size_t)done, out.step};
    ColorFastRow<Bits, Cmyk, Alpha, 4, true, false>(converter, rest, count - done, restOut);
}

// Layout: 0 contiguous with the natural sample count, 1 contiguous with
// more samples, 2 separate planes.
template <uint32_t Bits, bool Cmyk, uint32_t Alpha>
SampleRowFunction ChooseColorRow(uint32_t layout, bool forward) {
    const uint32_t samples = (Cmyk ? 4 : 3) + (Alpha != kAlphaNone);
    if (samples == 4 && layout == 0 && forward) return FourSampleForwardRow<Bits, Cmyk, Alpha>;
    switch (layout) {
    case 0:
        return forward ? ColorFastRow<Bits, Cmyk, Alpha, samples, true, false>
                       : ColorFastRow<Bits, Cmyk, Alpha, samples, false, false>;
    case 1:
        return forward ? ColorFastRow<Bits, Cmyk, Alpha, 0, true, false>
                       : ColorFastRow<Bits, Cmyk, Alpha, 0, false, false>;
    default:
        return forward ? ColorFastRow<Bits, Cmyk, Alpha, 0, true, true>
                       : ColorFastRow<Bits, Cmyk, Alpha, 0, false, true>;
    }
}

template <uint32_t Bits, bool Cmyk>
SampleRowFunction ChooseColorRowByAlpha(uint32_t alpha, uint32_t layout, bool forward) {
    switch (alpha) {
    case kAlphaAssociated:
        return ChooseColorRow<Bits, Cmyk, kAlphaAssociated>(layout, forward);
    case kAlphaUnassociated:
        return ChooseColorRow<Bits, Cmyk, kAlphaUnassociated>(layout, forward);
    default:
        return ChooseColorRow<Bits, Cmyk, kAlphaNone>(layout, forward);
    }
}

SampleRowFunction ChoosePlainRow(const SampleConverter *converter) {
    uint32_t bits = converter->layout.bitsPerSample;
    switch (converter->kind) {
    case kKindIndexed:
        return bits == 8 ? IndexedRow<8> : bits == 16 ? IndexedRow<16> : IndexedRow<0>;
    case kKindGray:
        return bits == 8 ? GrayRow<8> : GrayRow<16>;
    case kKindRgb:
        return bits == 8 ? RgbRow<8> : RgbRow<16>;
    case kKindCmyk:
        return bits == 8 ? CmykRow<8> : CmykRow<16>;
    case kKindWide:
        switch (converter->layout.sampleFormat) {
        case kSampleSigned: return ChooseWideRow<kSampleSigned>(bits);
        case kSampleFloat: return ChooseWideRow<kSampleFloat>(bits);
        default: return ChooseWideRow<kSampleUnsigned>(bits);
        }
    case kKindLab:
        return bits == 8 ? LabRow<8> : LabRow<16>;
    case kKindOdd:
        return OddRow;
    default:
        return YCbCrRow;
    }
}

}  // namespace

SampleRowFunction ChooseSampleRow(const SampleConverter *converter) {
    const SampleLayout &layout = converter->layout;
    if (converter->reference != 0) return ChoosePlainRow(converter);
    uint32_t bits = layout.bitsPerSample;
    bool forward = converter->pixelStep == 3;
    bool planar = layout.planarConfiguration == 2;
    if (planar && converter->kind != kKindRgb && converter->kind != kKindCmyk &&
        converter->kind != kKindGray) {
        return ChoosePlainRow(converter);
    }
    switch (converter->kind) {
    case kKindGray:
        return bits == 8 ? ChooseGrayAlphaRow<8>(layout.alpha, forward)
                         : ChooseGrayAlphaRow<16>(layout.alpha, forward);
    case kKindIndexed:
        if (bits < 8 && layout.samplesPerPixel == 1) {
            // Forward rows start on a byte: bands are only cut across turned rows.
            switch (bits) {
            case 1:
                return forward ? PackedForwardRow<1> : PackedFastRow<1, false>;
            case 2:
                return forward ? PackedForwardRow<2> : PackedFastRow<2, false>;
            default:
                return forward ? PackedForwardRow<4> : PackedFastRow<4, false>;
            }
        }
        if (bits == 8) return forward ? IndexedFastRow<8, true> : IndexedFastRow<8, false>;
        if (bits == 16) return forward ? IndexedFastRow<16, true> : IndexedFastRow<16, false>;
        break;
    case kKindWide:
        if (converter->colorSamples == 1 && layout.alpha == kAlphaNone) return ChooseWideGrayFastRow(converter);
        break;
    case kKindRgb:
    case kKindCmyk: {
        bool cmyk = converter->kind == kKindCmyk;
        bool natural = layout.samplesPerPixel == converter->colorSamples + (layout.alpha != kAlphaNone);
        uint32_t form = planar ? 2 : natural ? 0 : 1;
        if (bits == 8) {
            return cmyk ? ChooseColorRowByAlpha<8, true>(layout.alpha, form, forward)
                        : ChooseColorRowByAlpha<8, false>(layout.alpha, form, forward);
        }
        return cmyk ? ChooseColorRowByAlpha<16, true>(layout.alpha, form, forward)
                    : ChooseColorRowByAlpha<16, false>(layout.alpha, form, forward);
    }
    default:
        break;
    }
    return ChoosePlainRow(converter);
}

// Subsampled YCbCr: one stored row is a row of blocks of h x v luma samples,
// then Cb and Cr; each block gives its chroma to all its pixels.
namespace {

// A row of whole H x V blocks, the same arithmetic as the loop below with
// the block's size known, so that the block's pixels unroll.
template <uint32_t H, uint32_t V>
void ConvertWholeBlocks(const SampleTables *tables, const uint8_t *unit, uint32_t blocks,
                        uint8_t *origin, ptrdiff_t pixelStep, ptrdiff_t rowStep) {
    for (uint32_t b = 0; b < blocks; b++, unit += H * V + 2) {
        const int64_t red = tables->crToRed[unit[H * V + 1]];
        const int64_t green = (tables->cbToGreen[unit[H * V]] + tables->crToGreen[unit[H * V + 1]]) >> 16;
        const int64_t blue = tables->cbToBlue[unit[H * V]];
        for (uint32_t dy = 0; dy < V; dy++) {
            uint8_t *out = origin + (ptrdiff_t)dy * rowStep + (ptrdiff_t)(b * H) * pixelStep;
            for (uint32_t dx = 0; dx < H; dx++, out += pixelStep) {
                const int64_t luma = tables->luma[unit[dy * H + dx]];
                Put(out, Clamp255(luma + blue), Clamp255(luma + green), Clamp255(luma + red));
            }
        }
    }
}

}  // namespace

void ConvertYCbCrBlocks(const SampleConverter *converter, const SampleBlock *block,
                        uint32_t columns, uint32_t rows, uint8_t *origin) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    uint32_t h = converter->layout.subsampling[0];
    uint32_t v = converter->layout.subsampling[1];
    uint32_t blockBytes = h * v + 2;
    ptrdiff_t pixelStep = (ptrdiff_t)converter->pixelStep;
    ptrdiff_t rowStep = (ptrdiff_t)converter->rowStep;
    for (uint32_t top = 0; top < rows; top += v) {
        const uint8_t *unit = block->planes[0] + (size_t)(top / v) * block->stride;
        uint32_t high = rows - top < v ? rows - top : v;
        uint32_t start = 0;
        // Whole blocks of the common sizes first; the rest as below.
        if (high == v && (h << 4 | v) == 0x22) {
            start = columns / 2;
            ConvertWholeBlocks<2, 2>(tables, unit, start, origin + (ptrdiff_t)top * rowStep,
                                     pixelStep, rowStep);
        } else if (high == v && (h << 4 | v) == 0x21) {
            start = columns / 2;
            ConvertWholeBlocks<2, 1>(tables, unit, start, origin + (ptrdiff_t)top * rowStep,
                                     pixelStep, rowStep);
        }
        unit += (size_t)start * blockBytes;
        for (uint32_t left = start * h; left < columns; left += h, unit += blockBytes) {
            uint32_t wide = columns - left < h ? columns - left : h;
            // PutYCbCr with the block's chroma terms taken once
            // (docs/benchmarks.md, "Sample rows").
            uint32_t cb = unit[h * v];
            uint32_t cr = unit[h * v + 1];
            int64_t red = tables->crToRed[cr];
            int64_t green = (tables->cbToGreen[cb] + tables->crToGreen[cr]) >> 16;
            int64_t blue = tables->cbToBlue[cb];
            for (uint32_t dy = 0; dy < high; dy++) {
                uint8_t *out = origin + (ptrdiff_t)(top + dy) * rowStep + (ptrdiff_t)left * pixelStep;
                for (uint32_t dx = 0; dx < wide; dx++, out += pixelStep) {
                    int64_t luma = tables->luma[unit[dy * h + dx]];
                    Put(out, Clamp255(luma + blue), Clamp255(luma + green), Clamp255(luma + red));
                }
            }
        }
    }
}
