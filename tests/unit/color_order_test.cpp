// Colour reversal (red, green, blue to blue, green, red) against the plain
// pixel loop it stands for.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/color_order.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// The plain loop: every pixel's first and third bytes exchanged.
Bytes ReversedByPixel(const Bytes &in, uint32_t pixels) {
    Bytes out = in;
    for (uint32_t k = 0; k < pixels; k++) {
        out[3 * k] = in[3 * k + 2];
        out[3 * k + 2] = in[3 * k];
    }
    return out;
}

TEST(ColorOrder, MatchesThePixelLoop) {
    // Every length around the eight-pixel blocks, and a guard byte after the
    // row that must stay as it is.
    for (uint32_t pixels = 0; pixels <= 41; pixels++) {
        Bytes in = RandomBytes(3 * pixels + 1, pixels);
        Bytes want = ReversedByPixel(in, pixels);

        Bytes out(in.size(), 0x5A);
        out.back() = in.back();
        ReverseColorOrder(out.data(), in.data(), pixels);
        EXPECT_EQ(out, want) << pixels << " pixels, copied";

        Bytes row = in;
        ReverseColorOrder(row.data(), row.data(), pixels);
        EXPECT_EQ(row, want) << pixels << " pixels, in place";
    }
}

TEST(ColorOrder, AtAnyAlignment) {
    Bytes in = RandomBytes(3 * 20 + 8, 7);
    for (uint32_t shift = 0; shift < 8; shift++) {
        Bytes row(in.begin() + shift, in.begin() + shift + 60);
        Bytes want = ReversedByPixel(row, 20);
        Bytes work = in;
        ReverseColorOrder(work.data() + shift, work.data() + shift, 20);
        EXPECT_EQ(Bytes(work.begin() + shift, work.begin() + shift + 60), want) << shift;
    }
}

}  // namespace
