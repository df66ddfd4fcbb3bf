#include "codecs/predictor.h"

#include <assert.h>
#include <string.h>

namespace {

bool IsHostBigEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    memcpy(&first, &probe, 1);
    return first == 0;
}

// The planes of a row of `samples` samples back into samples: byte k (most
// significant first) of sample i is planes[k x samples + i].
template <uint32_t Bytes>
void InterleavePlanes(uint8_t *row, const uint8_t *planes, uint32_t samples, bool bigEndian) {
    for (uint32_t i = 0; i < samples; i++) {
        uint8_t *sample = row + (size_t)i * Bytes;
        for (uint32_t k = 0; k < Bytes; k++) {
            const uint8_t byte = planes[(size_t)k * samples + i];
            sample[bigEndian ? k : Bytes - 1 - k] = byte;
        }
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
        for (uint32_t i = samplesPerRow; i < rowBytes; i++)
            row[i] = static_cast<uint8_t>(row[i] + row[i - samplesPerRow]);
        memcpy(scratch, row, rowBytes);
        switch (bytesPerSample) {
        case 2: InterleavePlanes<2>(row, scratch, samples, bigEndian); break;
        case 3: InterleavePlanes<3>(row, scratch, samples, bigEndian); break;
        case 4: InterleavePlanes<4>(row, scratch, samples, bigEndian); break;
        default: InterleavePlanes<8>(row, scratch, samples, bigEndian); break;
        }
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
