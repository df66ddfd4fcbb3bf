// Signed, floating-point and 32-bit samples: their values, and the level
// each colour sample shows. Read only by samples.cpp and sample_rows.cpp.
#ifndef TIFFFILTER_BITMAP_SAMPLE_VALUES_H
#define TIFFFILTER_BITMAP_SAMPLE_VALUES_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "bitmap/sample_records.h"
#include "tiff/tags.h"

// SampleConverter.levelMode.
enum SampleLevelMode : uint32_t {
    kLevelHighByte = 0,  // 32-bit unsigned: v >> 24
    kLevelUnit,          // floor(v x 255 + 1/2): floats whose colour lies in [0, 1]
    kLevelStretch,       // the image's range over 0..255
    kLevelMiddle,        // a range of one value: 128
};

// A half float (1 sign, 5 exponent, 10 fraction bits), subnormals included.
inline float HalfValue(uint32_t bits) {
    const float sign = (bits & 0x8000u) != 0 ? -1.0f : 1.0f;
    const uint32_t exponent = (bits >> 10) & 31u;
    const uint32_t fraction = bits & 1023u;
    if (exponent == 31) return fraction != 0 ? NAN : sign * INFINITY;
    if (exponent == 0) return sign * ldexpf((float)fraction, -24);
    return sign * ldexpf((float)(fraction | 1024u), (int)exponent - 25);
}

// A 24-bit float (1 sign, 7 exponent bits biased by 63, 16 fraction bits).
inline float Float24Value(uint32_t bits) {
    const float sign = (bits & 0x800000u) != 0 ? -1.0f : 1.0f;
    const uint32_t exponent = (bits >> 16) & 127u;
    const uint32_t fraction = bits & 0xFFFFu;
    if (exponent == 127) return fraction != 0 ? NAN : sign * INFINITY;
    if (exponent == 0) return sign * ldexpf((float)fraction, -78);
    return sign * ldexpf((float)(fraction | 0x10000u), (int)exponent - 79);
}

// Sample `index` of a row of Format (SampleFormat) and Bits samples in host
// order, as a double; integers exactly.
template <uint32_t Format, uint32_t Bits>
inline double SampleValue(const uint8_t *base, size_t index) {
    const uint8_t *at = base + index * (Bits / 8);
    if (Format == kSampleFloat && Bits == 24) {
        uint32_t bits;
        uint8_t bytes[4] = {at[0], at[1], at[2], 0};
        memcpy(&bits, bytes, 4);
        // The three bytes in host order: on a big-endian host they are the
        // high three of the word.
        const uint16_t probe = 1;
        uint8_t first;
        memcpy(&first, &probe, 1);
        if (first == 0) bits >>= 8;
        return Float24Value(bits);
    }
    if (Bits == 8) return Format == kSampleSigned ? (double)(int8_t)at[0] : (double)at[0];
    if (Bits == 16) {
        uint16_t v;
        memcpy(&v, at, 2);
        if (Format == kSampleFloat) return HalfValue(v);
        return Format == kSampleSigned ? (double)(int16_t)v : (double)v;
    }
    if (Bits == 32) {
        if (Format == kSampleFloat) {
            float f;
            memcpy(&f, at, 4);
            return f;
        }
        uint32_t v;
        memcpy(&v, at, 4);
        return Format == kSampleSigned ? (double)(int32_t)v : (double)v;
    }
    double d;
    memcpy(&d, at, 8);
    return d;
}

// Whether a colour sample of value v is no data: NaN, an infinity, or the
// GDAL_NODATA value, compared in the sample's own precision.
template <uint32_t Format, uint32_t Bits>
inline bool IsNoData(const SampleConverter *converter, double v) {
    if (Format == kSampleFloat && !isfinite(v)) return true;
    if (converter->layout.nodataGiven == 0) return false;
    if (Format == kSampleFloat && Bits <= 32) return (float)v == converter->nodataFloat;
    return v == converter->layout.nodata;
}

// The level of a colour sample that is not no data, in the mode Mode.
template <uint32_t Mode>
inline uint32_t LevelIn(const SampleConverter *converter, double v) {
    double x;
    switch (Mode) {
    case kLevelUnit:
        x = v * 255.0 + 0.5;
        break;
    case kLevelStretch:
        x = (v * converter->half - converter->low) * 255.0 / converter->width + 0.5;
        break;
    case kLevelMiddle:
        return 128;
    default:
        return (uint32_t)v >> 24;
    }
    if (!(x >= 0.0)) return 0;
    if (x >= 255.0) return 255;
    return (uint32_t)x;
}

// The same in the converter's mode.
inline uint32_t LevelOf(const SampleConverter *converter, double v) {
    switch (converter->levelMode) {
    case kLevelUnit: return LevelIn<kLevelUnit>(converter, v);
    case kLevelStretch: return LevelIn<kLevelStretch>(converter, v);
    case kLevelMiddle: return LevelIn<kLevelMiddle>(converter, v);
    default: return LevelIn<kLevelHighByte>(converter, v);
    }
}

// An alpha sample as 0..255: 32-bit unsigned by its high byte, signed as the
// part of the type's largest value (below 0 is 0), floats within [0, 1]
// (NaN is 0); each floor(a x 255 + 1/2).
template <uint32_t Format, uint32_t Bits>
inline uint32_t AlphaLevel(double a) {
    if (Format == kSampleUnsigned) return (uint32_t)a >> 24;
    double unit = a;
    if (Format == kSampleSigned) unit = a / (double)((1ull << (Bits - 1)) - 1);
    if (!(unit > 0.0)) return 0;
    if (unit >= 1.0) return 255;
    return (uint32_t)(unit * 255.0 + 0.5);
}

// An unsigned sample of `bits` bits (1 to 16, or 24): rows pack samples from
// the most significant bit, each row starting on a byte; 24-bit samples are
// whole bytes in host order. Reads only the bytes that hold the sample.
inline uint32_t OddSampleValue(const uint8_t *base, size_t index, uint32_t bits) {
    if (bits == 24) {
        uint32_t value = 0;
        uint8_t bytes[4] = {base[3 * index], base[3 * index + 1], base[3 * index + 2], 0};
        memcpy(&value, bytes, 4);
        const uint16_t probe = 1;
        uint8_t first;
        memcpy(&first, &probe, 1);
        return first == 0 ? value >> 8 : value;
    }
    const size_t bit = index * bits;
    const uint8_t *at = base + (bit >> 3);
    const uint32_t offset = (uint32_t)(bit & 7);
    const uint32_t count = (offset + bits + 7) >> 3;
    uint32_t word = 0;
    for (uint32_t k = 0; k < count; k++) word = word << 8 | at[k];
    return (word >> (count * 8 - offset - bits)) & ((1u << bits) - 1);
}

// An unsigned sample of `bits` bits as 0..255, rounded as libtiff narrows
// 16-bit colour: (v x 255 + top / 2) / top, top = 2^bits - 1.
inline uint32_t OddSampleLevel(uint32_t value, uint32_t bits) {
    const uint64_t top = (uint64_t{1} << bits) - 1;
    return (uint32_t)(((uint64_t)value * 255 + top / 2) / top);
}

#endif
