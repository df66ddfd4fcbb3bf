// Fuzz target: UnpackLzwCodes and ExpandLzwCodes over arbitrary strip bytes.
// The first three bytes give the output capacity; the rest is the strip, in a
// heap block of exactly its size, so that any read past it is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codecs/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size - 3 > 0xFFFFFFFFu / 3) return 0;
    // The table lives on from input to input, as it does from strip to strip:
    // entries left by earlier streams must never be reached.
    static LzwStringEntry table[LZW_TABLE_SIZE];
    static bool tableReady = false;
    if (!tableReady) {
        InitLzwStringTable(table);
        tableReady = true;
    }
    uint32_t capacity = ((uint32_t)data[0] << 16 | (uint32_t)data[1] << 8 | data[2]) & 0x3FFFF;
    uint32_t byteCount = static_cast<uint32_t>(size - 3);
    uint8_t *input = static_cast<uint8_t *>(malloc(byteCount ? byteCount : 1));
    memcpy(input, data + 3, byteCount);
    uint16_t *codes = static_cast<uint16_t *>(malloc(((size_t)byteCount + 1) * sizeof(uint16_t)));
    uint8_t *output = static_cast<uint8_t *>(malloc(capacity ? capacity : 1));
    if (UnpackLzwCodes(input, codes, byteCount) == FILTER_OK)
        ExpandLzwCodes(table, codes, output, capacity);
    free(output);
    free(codes);
    free(input);
    return 0;
}
