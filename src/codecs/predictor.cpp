#include "codecs/predictor.h"

#include <assert.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool IsHostBigEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    memcpy(&first, &probe, 1);
    return first == 0;
}

// The planes of a row of `samples` samples back into samples: byte k (most
// significant first) of sample i is planes[k x samples + i]. With the byte
// order a constant, each sample is gathered in one word that the compiler
// builds for many samples at once (float-deflate-predictor3,
// docs/benchmarks.md).
template <uint32_t Bytes, bool BigEndian>
void InterleavePlanes(uint8_t *row, const uint8_t *planes, uint32_t samples) {
    for (uint32_t i = 0; i < samples; i++) {
        uint8_t *sample = row + (size_t)i * Bytes;
        for (uint32_t k = 0; k < Bytes; k++)
            sample[BigEndian ? k : Bytes - 1 - k] = planes[(size_t)k * samples + i];
    }
}

template <bool BigEndian>
void InterleavePlanesOf(uint8_t *row, const uint8_t *planes, uint32_t samples, uint32_t bytesPerSample) {
    switch (bytesPerSample) {
    case 2: InterleavePlanes<2, BigEndian>(row, planes, samples); break;
    case 3: InterleavePlanes<3, BigEndian>(row, planes, samples); break;
    case 4:
        if (!BigEndian) {
            const uint8_t *p0 = planes, *p1 = planes + samples, *p2 = p1 + samples, *p3 = p2 + samples;
            for (uint32_t i = 0; i < samples; i++) {
                const uint32_t word = (uint32_t)p3[i] | (uint32_t)p2[i] << 8 | (uint32_t)p1[i] << 16 |
                                      (uint32_t)p0[i] << 24;
                memcpy(row + 4 * (size_t)i, &word, 4);
            }
            break;
        }
        InterleavePlanes<4, BigEndian>(row, planes, samples);
        break;
    default: InterleavePlanes<8, BigEndian>(row, planes, samples); break;
    }
}

// out[i] = in[i] + out[i - 1] modulo 256 (out[-1] taken as 0): the sums of
// a row of one sample a pixel, sixteen bytes a step where the build has SSE2,
// each step's sums in four shifted adds (float-deflate-predictor3,
// docs/benchmarks.md).
void SumBytes(uint8_t *out, const uint8_t *in, uint32_t count) {
    uint32_t i = 0;
    uint8_t sum = 0;
#if defined(__SSE2__)
    __m128i carry = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), x);
        // The last sum into every lane.
        __m128i last = _mm_unpackhi_epi8(x, x);
        last = _mm_unpackhi_epi16(last, last);
        carry = _mm_shuffle_epi32(last, 0xFF);
    }
    if (i != 0) sum = out[i - 1];
#endif
    for (; i < count; i++) {
        sum = static_cast<uint8_t>(sum + in[i]);
        out[i] = sum;
    }
}

}  // namespace

void UndoFloatingPointPrediction(uint8_t *rows, uint32_t rowCount, uint32_t rowBytes,
                                 uint32_t samplesPerRow, uint32_t bytesPerSample, uint8_t *scratch) {
    assert(bytesPerSample == 2 || bytesPerSample == 3 || bytesPerSample == 4 || bytesPerSample == 8);
    assert(samplesPerRow != 0 && rowBytes % (bytesPerSample * samplesPerRow) == 0);
    const bool bigEndian = IsHostBigEndian();
    const uint32_t samples = rowBytes / bytesPerSample;
    for (uint32_t r = 0; r < rowCount; r++) {
        uint8_t *row = rows + (size_t)r * rowBytes;
        // The sums go straight into the scratch row the planes are read from.
        if (samplesPerRow == 1) {
            SumBytes(scratch, row, rowBytes);
        } else {
            const uint32_t head = samplesPerRow < rowBytes ? samplesPerRow : rowBytes;
            memcpy(scratch, row, head);
            for (uint32_t i = head; i < rowBytes; i++)
                scratch[i] = static_cast<uint8_t>(row[i] + scratch[i - samplesPerRow]);
        }
        if (bigEndian) InterleavePlanesOf<true>(row, scratch, samples, bytesPerSample);
        else InterleavePlanesOf<false>(row, scratch, samples, bytesPerSample);
    }
}

void SwapSampleBytes(uint8_t *bytes, uint32_t count, uint32_t bytesPerSample) {
    assert(bytesPerSample >= 2 && bytesPerSample <= 8);
    for (uint32_t at = 0; at < count && bytesPerSample <= count - at; at += bytesPerSample) {
        uint8_t *sample = bytes + at;
        for (uint32_t i = 0, j = bytesPerSample - 1; i < j; i++, j--) {
            const uint8_t first = sample[i];
            sample[i] = sample[j];
            sample[j] = first;
        }
    }
}
