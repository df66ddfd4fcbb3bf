#include "codecs/color_order.h"

#include <stddef.h>
#include <string.h>

namespace {

bool HostIsLittleEndian() {
    const uint16_t probe = 1;
    uint8_t first = 0;
    memcpy(&first, &probe, 1);
    return first == 1;
}

// Byte masks of one 24-byte block (eight pixels) seen as three little-endian
// 64-bit words: kRed marks the first byte of every pixel, kGreen the second,
// kBlue the third.
const uint64_t kRed[3] = {0x00FF0000FF0000FFull, 0xFF0000FF0000FF00ull, 0x0000FF0000FF0000ull};
const uint64_t kGreen[3] = {0xFF0000FF0000FF00ull, 0x0000FF0000FF0000ull, 0x00FF0000FF0000FFull};
const uint64_t kBlue[3] = {0x0000FF0000FF0000ull, 0x00FF0000FF0000FFull, 0xFF0000FF0000FF00ull};

// 32-bit hosts: one pixel at a time in a 32-bit word, byte-swapped and
// stored whole, its fourth byte spilling onto the next pixel, which is loaded
// before the store (the row may be turned in place) and stored after it. The
// 64-bit words below take register pairs there (rgb-none under Wine, 4000 x
// 3000: 24.4 to 19.1 ms a call).
uint32_t ReverseByWords32(uint8_t *out, const uint8_t *in, uint32_t pixels) {
    if (pixels < 3) return 0;
    uint32_t k = 0;
    uint32_t word;
    memcpy(&word, in, 4);
    for (; k + 3 <= pixels; k++) {
        uint32_t next;
        memcpy(&next, in + 3 * (k + 1), 4);
        word = __builtin_bswap32(word) >> 8;
        memcpy(out + 3 * k, &word, 4);
        word = next;
    }
    // Pixel k's first byte took the last spill: it is written from the word.
    out[3 * k] = static_cast<uint8_t>(word >> 16);
    out[3 * k + 1] = static_cast<uint8_t>(word >> 8);
    out[3 * k + 2] = static_cast<uint8_t>(word);
    return k + 1;
}

}  // namespace

void ReverseColorOrder(uint8_t *out, const uint8_t *in, uint32_t pixels) {
    uint32_t k = 0;
    if (sizeof(void *) == 4 && HostIsLittleEndian()) {
        k = ReverseByWords32(out, in, pixels);
        in += 3 * k;
        out += 3 * k;
    } else if (HostIsLittleEndian()) {
        // Eight pixels at a time in three words: a left shift by 16 bits moves
        // every byte two places on, so red lands where blue was; a right shift
        // moves blue back to red. No pixel crosses the block, so each block is
        // loaded whole before it is stored and the row may be turned in place.
        for (; k + 8 <= pixels; k += 8, in += 24, out += 24) {
            uint64_t w0, w1, w2;
            memcpy(&w0, in, 8);
            memcpy(&w1, in + 8, 8);
            memcpy(&w2, in + 16, 8);
            uint64_t o0 = (w0 & kGreen[0]) | ((w0 << 16) & kBlue[0]) |
                          (((w0 >> 16) | (w1 << 48)) & kRed[0]);
            uint64_t o1 = (w1 & kGreen[1]) | (((w1 << 16) | (w0 >> 48)) & kBlue[1]) |
                          (((w1 >> 16) | (w2 << 48)) & kRed[1]);
            uint64_t o2 = (w2 & kGreen[2]) | (((w2 << 16) | (w1 >> 48)) & kBlue[2]) |
                          ((w2 >> 16) & kRed[2]);
            memcpy(out, &o0, 8);
            memcpy(out + 8, &o1, 8);
            memcpy(out + 16, &o2, 8);
        }
    }
    for (; k < pixels; k++, in += 3, out += 3) {
        uint8_t red = in[0];
        uint8_t blue = in[2];
        out[0] = blue;
        out[1] = in[1];
        out[2] = red;
    }
}

void UndoDifferencesToBgr(uint8_t *out, const uint8_t *in, uint32_t pixels) {
    const size_t bytes = 3 * (size_t)pixels;
    size_t at = 0;
    uint8_t red = 0, green = 0, blue = 0;
    // The three sums kept in registers: no byte waits on the one stored three
    // places before it. Each pixel is loaded whole before it is stored.
    for (; at < bytes; at += 3) {
        red = static_cast<uint8_t>(red + in[at]);
        green = static_cast<uint8_t>(green + in[at + 1]);
        blue = static_cast<uint8_t>(blue + in[at + 2]);
        out[at] = blue;
        out[at + 1] = green;
        out[at + 2] = red;
    }
}
