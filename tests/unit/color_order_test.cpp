// Colour reversal (red, green, blue to blue, green, red), alone and with
// horizontal differencing undone, against the plain pixel loops they stand
// for.
#include <algorithm>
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

// The plain loop of differencing: every byte the sum, modulo 256, of its
// channel's bytes up to it; then the pixel loop above.
Bytes UndoneByPixel(const Bytes &in, uint32_t pixels) {
    Bytes sums = in;
    for (uint32_t i = 3; i < 3 * pixels; i++) sums[i] = static_cast<uint8_t>(sums[i] + sums[i - 3]);
    return ReversedByPixel(sums, pixels);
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

TEST(ColorOrder, UndoneDifferencesMatchThePixelLoop) {
    // Every length around the five-pixel blocks and the rows too short for
    // them, at every alignment, copied and in place; a guard byte after the
    // row stays as it is.
    for (uint32_t pixels = 0; pixels <= 52; pixels++) {
        for (uint32_t shift = 0; shift < 4; shift++) {
            const Bytes in = RandomBytes(3 * pixels + shift + 1, 100 + pixels);
            const Bytes row(in.begin() + shift, in.end());
            const Bytes want = UndoneByPixel(row, pixels);

            Bytes out(in.size(), 0x5A);
            out.back() = in.back();
            UndoDifferencesToBgr(out.data() + shift, in.data() + shift, pixels);
            EXPECT_EQ(Bytes(out.begin() + shift, out.end()), want) << pixels << " pixels, copied";

            Bytes work = in;
            UndoDifferencesToBgr(work.data() + shift, work.data() + shift, pixels);
            EXPECT_EQ(Bytes(work.begin() + shift, work.end()), want) << pixels << " pixels, in place";
        }
    }
}

// A row may move towards its start as it is turned (24-bit LZW rows move back
// by the padding of the rows before them in the bitmap): every distance from
// one byte to past the row, every length around the eight- and five-pixel
// blocks, alone and with the differencing undone, and nothing written past
// the destination's end.
TEST(ColorOrder, RowMovingTowardsItsStart) {
    const struct {
        const char *name;
        void (*turn)(uint8_t *, const uint8_t *, uint32_t);
        Bytes (*plain)(const Bytes &, uint32_t);
    } kernels[] = {{"ReverseColorOrder", ReverseColorOrder, ReversedByPixel},
                   {"UndoDifferencesToBgr", UndoDifferencesToBgr, UndoneByPixel}};
    for (const auto &kernel : kernels) {
        for (uint32_t pixels = 0; pixels <= 52; pixels++) {
            for (uint32_t back = 1; back <= 3 * pixels + 4; back++) {
                Bytes work = RandomBytes(back + 3 * pixels + 1, pixels * 97 + back);
                Bytes row(work.begin() + back, work.begin() + back + 3 * pixels);
                const Bytes before = work;
                const Bytes turned = kernel.plain(row, pixels);
                kernel.turn(work.data(), work.data() + back, pixels);
                EXPECT_EQ(Bytes(work.begin(), work.begin() + 3 * pixels), turned)
                    << kernel.name << ", " << pixels << " pixels, " << back << " bytes back";
                EXPECT_EQ(Bytes(work.begin() + 3 * pixels, work.end()),
                          Bytes(before.begin() + 3 * pixels, before.end()))
                    << kernel.name << ", " << pixels << " pixels, " << back << " bytes back";
            }
        }
    }
}

}  // namespace
