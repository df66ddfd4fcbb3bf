// Fuzz target: the colour-order kernels (red, green, blue rows to blue,
// green, red, with or without horizontal differencing undone) against the
// plain per-pixel loops they stand for, copied and in place. The first byte
// chooses the row's alignment; the rest is the row, in a heap block of its
// exact size, so that the address sanitizer sees any read or write outside.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codecs/color_order.h"

namespace {

// Each channel's running sum along the row (when `differenced`), then red
// and blue exchanged.
void PlainRow(uint8_t *row, uint32_t pixels, bool differenced) {
    uint8_t sums[3] = {0, 0, 0};
    for (uint32_t k = 0; k < pixels; k++) {
        uint8_t *pixel = row + 3 * k;
        for (int c = 0; c < 3; c++) {
            if (differenced) {
                sums[c] = static_cast<uint8_t>(sums[c] + pixel[c]);
                pixel[c] = sums[c];
            }
        }
        const uint8_t red = pixel[0];
        pixel[0] = pixel[2];
        pixel[2] = red;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 100000) return 0;
    const uint32_t shift = data[0] % 16;
    const uint32_t pixels = static_cast<uint32_t>((size - 1) / 3);
    const size_t bytes = 3 * (size_t)pixels;
    // The rows start `shift` bytes into their blocks and end at the blocks'
    // ends (a block of one byte for an empty row).
    const size_t block = bytes + shift != 0 ? bytes + shift : 1;
    uint8_t *in = static_cast<uint8_t *>(malloc(block));
    uint8_t *out = static_cast<uint8_t *>(malloc(block));
    uint8_t *want = static_cast<uint8_t *>(malloc(bytes != 0 ? bytes : 1));
    if (in == nullptr || out == nullptr || want == nullptr) abort();
    for (int differenced = 0; differenced < 2; differenced++) {
        memcpy(want, data + 1, bytes);
        PlainRow(want, pixels, differenced);
        // Copied: the input stays as it was.
        memcpy(in + shift, data + 1, bytes);
        if (differenced) UndoDifferencesToBgr(out + shift, in + shift, pixels);
        else ReverseColorOrder(out + shift, in + shift, pixels);
        if (memcmp(out + shift, want, bytes) != 0 || memcmp(in + shift, data + 1, bytes) != 0) abort();
        // In place.
        if (differenced) UndoDifferencesToBgr(in + shift, in + shift, pixels);
        else ReverseColorOrder(in + shift, in + shift, pixels);
        if (memcmp(in + shift, want, bytes) != 0) abort();
    }
    free(want);
    free(out);
    free(in);
    return 0;
}
