// Fuzz target: DecodeFaxRow. The first four bytes choose the width (1 to
// 32768 pixels), the output offset and the starting position; the rest is the
// input, in an exactly sized heap block, as is the output row, so that the
// address sanitizer sees any read or write outside them. A completed row must
// decode the same from exactly the bytes it used.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codecs/fax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > 1000000) return 0;
    uint32_t wanted = 1 + ((static_cast<uint32_t>(data[0]) << 8 | data[1]) & 0x7FFF);
    uint32_t outputOffset = data[2] & 15;
    uint32_t rowBytes = (wanted + 7) / 8;
    uint32_t inputSize = static_cast<uint32_t>(size - 4);
    uint32_t start = inputSize == 0 ? 0 : data[3] % (inputSize + 1);
    uint8_t *input = static_cast<uint8_t *>(malloc(inputSize ? inputSize : 1));
    memcpy(input, data + 4, inputSize);
    uint8_t *output = static_cast<uint8_t *>(malloc(outputOffset + rowBytes));
    uint8_t *again = static_cast<uint8_t *>(malloc(outputOffset + rowBytes));
    memset(output, 0xA5, outputOffset + rowBytes);

    uint32_t position = start;
    int32_t result = DecodeFaxRow(input, &position, output, outputOffset, inputSize - start, wanted);
    if (result == static_cast<int32_t>(wanted)) {
        if (position <= start || position > inputSize) abort();
        // Pixels past the width in the last byte stay white.
        if (wanted % 8 != 0 && (output[outputOffset + rowBytes - 1] & (0xFF >> (wanted % 8))) != 0) abort();
        uint32_t used = position - start;
        uint32_t retry = start;
        memset(again, 0x5A, outputOffset + rowBytes);
        if (DecodeFaxRow(input, &retry, again, outputOffset, used, wanted) != result) abort();
        if (retry != position || memcmp(output + outputOffset, again + outputOffset, rowBytes) != 0) abort();
    } else {
        if (result != 0 && result != -1 && result != -2) abort();
        if (position != start) abort();
    }
    for (uint32_t i = 0; i < outputOffset; i++)
        if (output[i] != 0xA5) abort();
    free(again);
    free(output);
    free(input);
    return 0;
}
