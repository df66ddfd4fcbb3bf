// DecodePackBitsRow on its own: header bytes, run lengths and the input bound.
#include <vector>

#include <gtest/gtest.h>

#include "codecs/packbits.h"

namespace {

using Bytes = std::vector<uint8_t>;

// `result` equals `wanted` when the row completes, -1 when a run would pass the row's end and 0
// when the input runs out first. `row` and `used` are compared only for a completed row, so the
// other cases leave them empty and zero.
struct RowCase {
    const char *name;
    Bytes input;       // the whole input; the row starts at byte 1
    uint32_t wanted;
    int32_t result;
    Bytes row;         // expected output when the row completes
    uint32_t used;     // input bytes the row used
};

Bytes Repeat(size_t n, uint8_t value) { return Bytes(n, value); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(PackBitsRow, Cases) {
    // A header n up to 0x7F announces n + 1 literal bytes, one from 0x81 up announces 257 - n
    // copies: 0xFC gives 5 copies, one too many for a row of 4. Where a literal is both cut and
    // too long, the cut wins: 0x05 wants 6 bytes, finds 2, and the result is 0, not -1.
    const RowCase cases[] = {
        {"0x00: a literal of one byte", {0x00, 0xAB}, 1, 1, {0xAB}, 2},
        {"0xFF: two copies", {0xFF, 0xAB}, 2, 2, {0xAB, 0xAB}, 2},
        {"0x81: 128 copies", {0x81, 0xAB}, 128, 128, Repeat(128, 0xAB), 2},
        {"0x7F: a literal of 128", Cat({{0x7F}, Repeat(128, 0x5A)}), 128, 128, Repeat(128, 0x5A), 129},
        {"0x80 between two runs is skipped", {0x00, 0x11, 0x80, 0xFE, 0x22}, 4, 4, {0x11, 0x22, 0x22, 0x22}, 5},
        {"0x80 repeated", {0x80, 0x80, 0x80, 0x01, 1, 2}, 2, 2, {1, 2}, 6},
        {"runs end exactly at the row's end; the rest is the next row's", {0xFE, 7, 0x00, 8, 0xFF, 9}, 4, 4,
         {7, 7, 7, 8}, 4},
        {"replicate run past the row's end", {0xFC, 7, 0, 0}, 4, -1, {}, 0},
        {"literal run past the row's end", {0x04, 1, 2, 3, 4, 5, 0}, 4, -1, {}, 0},
        {"second run past the row's end", {0x01, 1, 2, 0xFE, 3}, 4, -1, {}, 0},
        {"literal cut by the input: more input, even though it is also too long", {0x05, 1, 2}, 2, 0, {}, 0},
        {"a header with nothing behind it", {0x00, 1, 0x80}, 2, 0, {}, 0},
        {"a replicate header with nothing behind it", {0x00, 1, 0xFE}, 2, 0, {}, 0},
        {"input used up exactly by a literal before the row is complete", {0x01, 1, 2}, 3, 0, {}, 0},
        {"input used up exactly by a replicate run before the row is complete", {0xFF, 1}, 3, 0, {}, 0},
        {"fewer than 2 bytes", {0x80}, 1, 0, {}, 0},
        {"no input", {}, 1, 0, {}, 0},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The input sits at position 1 of an exactly sized heap block so that
        // the sanitizer sees any read past `available`.
        Bytes input = Cat({{0xEE}, c.input});
        // Cat grows its vector by insertion and may leave spare capacity, which could hide an
        // overread; the copy is made at a known size.
        Bytes block(input);
        uint32_t position = 1;
        // Two guard bytes precede the row and one follows it: for `wanted` 4 the row fills bytes 2
        // to 5 of 7.
        Bytes output(c.wanted + 3, 0xCC);
        int32_t result = DecodePackBitsRow(block.data(), &position, output.data(), 2,
                                           static_cast<uint32_t>(c.input.size()), c.wanted);
        EXPECT_EQ(result, c.result);
        // Every case wants at least one byte, so neither 0 nor -1 can pass for a completed row.
        if (c.result == static_cast<int32_t>(c.wanted)) {
            EXPECT_EQ(position, 1 + c.used);
            EXPECT_EQ(Bytes(output.begin() + 2, output.begin() + 2 + c.wanted), c.row);
            EXPECT_EQ(output[c.wanted + 2], 0xCC) << "wrote past the row";
        } else {
            EXPECT_EQ(position, 1u) << "position moved on failure";
        }
        EXPECT_EQ(output[0], 0xCC);
        EXPECT_EQ(output[1], 0xCC);
    }
}

TEST(PackBitsRow, ReadsNothingBeyondAvailable) {
    // The byte after `available` would complete the row; it must not be used.
    Bytes input = {0x02, 1, 2, 3};
    // The withheld bytes do exist in the vector, so no sanitizer would notice them being read;
    // only the result and the position can show it.
    for (uint32_t available = 0; available < 4; available++) {
        uint32_t position = 0;
        Bytes output(3, 0);
        EXPECT_EQ(DecodePackBitsRow(input.data(), &position, output.data(), 0, available, 3), 0);
        EXPECT_EQ(position, 0u);
    }
    // With all four bytes available the same input completes, so the zeros above come from the
    // bound alone.
    uint32_t position = 0;
    Bytes output(3, 0);
    EXPECT_EQ(DecodePackBitsRow(input.data(), &position, output.data(), 0, 4, 3), 3);
    EXPECT_EQ(output, (Bytes{1, 2, 3}));
}

}  // namespace
