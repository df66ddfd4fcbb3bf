#include "codecs/color_order.h"

#include <stddef.h>
#include <string.h>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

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
// before the store (the row may be reordered in place) and stored after it. The
// 64-bit words below take register pairs there (docs/benchmarks.md,
// "Colour order on 32-bit hosts").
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
        // loaded whole before it is stored and the row may be reordered in place.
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

namespace {

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TIFFFILTER_HAVE_SSSE3_ROWS 1
// Five pixels (15 bytes) a step: red and blue exchanged by one shuffle, the
// block's own running sums by three shifted adds, then the sums of the
// pixels before it, kept in all five places, added at once, so that a block
// waits on the one before it for a single add. Each block's 16th byte lands
// on the next block, which is loaded before the store (the row may be reordered
// in place or moved towards its start) and stored whole after it. Returns the
// bytes done; *sums the running blue, green, red after them. SSE2 alone,
// exchanging by shifts and masks and broadcasting by shifted ors, gained
// nothing measurable (docs/benchmarks.md, "Differences and colour order").
__attribute__((target("ssse3"))) size_t UndoDifferencesSsse3(uint8_t *out, const uint8_t *in,
                                                             size_t bytes, uint32_t *sums) {
    size_t at = 0;
    *sums = 0;
    if (bytes < 31) return 0;
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    const __m128i last = _mm_setr_epi8(12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 15);
    __m128i before = _mm_setzero_si128();
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    for (; at + 31 <= bytes; at += 15) {
        __m128i block = _mm_shuffle_epi8(next, order);
        next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at + 15));
        block = _mm_add_epi8(block, _mm_slli_si128(block, 3));
        block = _mm_add_epi8(block, _mm_slli_si128(block, 6));
        block = _mm_add_epi8(block, _mm_slli_si128(block, 12));
        const __m128i total = _mm_shuffle_epi8(block, last);
        block = _mm_add_epi8(block, before);
        before = _mm_add_epi8(before, total);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), block);
    }
    // The last store's 16th byte covered the first byte left, still held in
    // `next`.
    out[at] = static_cast<uint8_t>(_mm_cvtsi128_si32(next));
    *sums = static_cast<uint32_t>(_mm_cvtsi128_si32(before));
    return at;
}

bool ProbeSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

bool HasSsse3() {
    static const bool has = ProbeSsse3();
    return has;
}
#endif

}  // namespace

void UndoDifferencesToBgr(uint8_t *out, const uint8_t *in, uint32_t pixels) {
    const size_t bytes = 3 * (size_t)pixels;
    size_t at = 0;
    uint8_t red = 0, green = 0, blue = 0;
#ifdef TIFFFILTER_HAVE_SSSE3_ROWS
    if (HasSsse3()) {
        uint32_t sums = 0;
        at = UndoDifferencesSsse3(out, in, bytes, &sums);
        // The sums as the block left them: blue, green, red.
        blue = static_cast<uint8_t>(sums);
        green = static_cast<uint8_t>(sums >> 8);
        red = static_cast<uint8_t>(sums >> 16);
    }
#endif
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
