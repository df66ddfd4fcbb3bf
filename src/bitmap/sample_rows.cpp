#include "bitmap/sample_rows.h"

#include <string.h>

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
        if (alphaKind == kAlphaNone) {
            Put(out.at, blue, green, red);
            continue;
        }
        uint32_t alpha = Reduce<Bits>(Fetch<Bits>(row.base[3], row.first[3] + at, Bits), Bits);
        if (alphaKind == kAlphaUnassociated) {
            red = Premultiply(red, alpha);
            green = Premultiply(green, alpha);
            blue = Premultiply(blue, alpha);
        }
        PutOver(out.at, tables, blue, green, red, alpha);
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
        if (alphaKind == kAlphaNone) {
            Put(out.at, blue, green, red);
            continue;
        }
        uint32_t alpha = Reduce<Bits>(Fetch<Bits>(row.base[4], row.first[4] + at, Bits), Bits);
        if (alphaKind == kAlphaUnassociated) {
            red = Premultiply(red, alpha);
            green = Premultiply(green, alpha);
            blue = Premultiply(blue, alpha);
        }
        PutOver(out.at, tables, blue, green, red, alpha);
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

// 1-bit gray or palette, one sample a pixel: eight pixels a byte from the
// byte's table entry.
void BilevelForwardRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
                       SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const uint8_t *in = row.base[0] + row.first[0] / 8;
    uint32_t whole = count / 8;
    uint8_t *at = out.at;
    for (uint32_t i = 0; i < whole; i++, at += 24) memcpy(at, tables->bilevel[in[i]], 24);
    if (count % 8 != 0) memcpy(at, tables->bilevel[in[whole]], 3 * (count % 8));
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

// Contiguous RGB or CMYK of 8 or 16 bits, with or without alpha; Samples is
// the pixel's sample count, or 0 to take it from the row.
template <uint32_t Bits, bool Cmyk, uint32_t Alpha, uint32_t Samples, bool Forward>
void ColorFastRow(const SampleConverter *converter, const SampleRow &row, uint32_t count,
                  SamplePixels out) {
    const SampleTables *tables = reinterpret_cast<const SampleTables *>(converter->tables);
    const uint8_t *in = row.base[0] + (Bits / 8) * (size_t)row.first[0];
    size_t step = (Bits / 8) * (size_t)(Samples != 0 ? Samples : row.step);
    for (uint32_t i = 0; i < count; i++, in += step) {
        uint32_t s[5];
        const uint32_t used = (Cmyk ? 4 : 3) + (Alpha != kAlphaNone);
        for (uint32_t k = 0; k < used; k++) {
            s[k] = Bits == 8 ? in[k] : Narrow16(Fetch<16>(in, k, 16));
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

template <uint32_t Bits, bool Cmyk, uint32_t Alpha>
SampleRowFunction ChooseColorRow(bool natural, bool forward) {
    const uint32_t samples = (Cmyk ? 4 : 3) + (Alpha != kAlphaNone);
    if (natural) {
        return forward ? ColorFastRow<Bits, Cmyk, Alpha, samples, true>
                       : ColorFastRow<Bits, Cmyk, Alpha, samples, false>;
    }
    return forward ? ColorFastRow<Bits, Cmyk, Alpha, 0, true> : ColorFastRow<Bits, Cmyk, Alpha, 0, false>;
}

template <uint32_t Bits, bool Cmyk>
SampleRowFunction ChooseColorRowByAlpha(uint32_t alpha, bool natural, bool forward) {
    switch (alpha) {
    case kAlphaAssociated:
        return ChooseColorRow<Bits, Cmyk, kAlphaAssociated>(natural, forward);
    case kAlphaUnassociated:
        return ChooseColorRow<Bits, Cmyk, kAlphaUnassociated>(natural, forward);
    default:
        return ChooseColorRow<Bits, Cmyk, kAlphaNone>(natural, forward);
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
    default:
        return YCbCrRow;
    }
}

}  // namespace

SampleRowFunction ChooseSampleRow(const SampleConverter *converter) {
    const SampleLayout &layout = converter->layout;
    if (converter->reference != 0 || layout.planarConfiguration != 1) {
        return ChoosePlainRow(converter);
    }
    uint32_t bits = layout.bitsPerSample;
    bool forward = converter->pixelStep == 3;
    switch (converter->kind) {
    case kKindIndexed:
        if (bits == 1 && layout.samplesPerPixel == 1 && forward) return BilevelForwardRow;
        if (bits == 8) return forward ? IndexedFastRow<8, true> : IndexedFastRow<8, false>;
        if (bits == 16) return forward ? IndexedFastRow<16, true> : IndexedFastRow<16, false>;
        break;
    case kKindRgb:
    case kKindCmyk: {
        bool cmyk = converter->kind == kKindCmyk;
        bool natural = layout.samplesPerPixel == converter->colorSamples + (layout.alpha != kAlphaNone);
        if (bits == 8) {
            return cmyk ? ChooseColorRowByAlpha<8, true>(layout.alpha, natural, forward)
                        : ChooseColorRowByAlpha<8, false>(layout.alpha, natural, forward);
        }
        return cmyk ? ChooseColorRowByAlpha<16, true>(layout.alpha, natural, forward)
                    : ChooseColorRowByAlpha<16, false>(layout.alpha, natural, forward);
    }
    default:
        break;
    }
    return ChoosePlainRow(converter);
}

// Subsampled YCbCr: one stored row is a row of blocks of h x v luma samples,
// then Cb and Cr; each block gives its chroma to all its pixels.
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
        for (uint32_t left = 0; left < columns; left += h, unit += blockBytes) {
            uint32_t wide = columns - left < h ? columns - left : h;
            uint32_t cb = unit[h * v];
            uint32_t cr = unit[h * v + 1];
            for (uint32_t dy = 0; dy < high; dy++) {
                uint8_t *out = origin + (ptrdiff_t)(top + dy) * rowStep + (ptrdiff_t)left * pixelStep;
                for (uint32_t dx = 0; dx < wide; dx++, out += pixelStep) {
                    PutYCbCr(out, tables, unit[dy * h + dx], cb, cr);
                }
            }
        }
    }
}
