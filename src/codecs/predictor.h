// The floating-point predictor (Predictor 3) and the byte order of wide
// samples: steps on decoded rows that every codec taking a predictor shares.
#ifndef TIFFFILTER_CODECS_PREDICTOR_H
#define TIFFFILTER_CODECS_PREDICTOR_H

#include <stdint.h>

// Undoes the floating-point predictor in place over `rowCount` rows of
// rowBytes bytes (a multiple of bytesPerSample x samplesPerRow): in each row
// every byte becomes the sum, modulo 256, of itself and the byte
// samplesPerRow before it, along the whole row; the row then holds byte
// planes, the most significant byte of every sample first, which are
// interleaved back into samples in host order. bytesPerSample 2, 3, 4 or 8;
// scratch holds rowBytes bytes. The result is in host order whatever the
// file's byte order.
void UndoFloatingPointPrediction(uint8_t *rows, uint32_t rowCount, uint32_t rowBytes,
                                 uint32_t samplesPerRow, uint32_t bytesPerSample, uint8_t *scratch);

// Reverses the bytes of each of the `count / bytesPerSample` samples (2, 3,
// 4 or 8 bytes each) at bytes; bytes past the last whole sample stay.
void SwapSampleBytes(uint8_t *bytes, uint32_t count, uint32_t bytesPerSample);

#endif
