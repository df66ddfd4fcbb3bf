// The top-down DIB section and the expansion of 1-, 4-, 8- and 24-bit rasters.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "bitmap/dib.h"
#include "support/reference_raster_to_dib.h"

namespace {

const uint8_t kUntouched = 0xCD;

size_t Stride(int32_t width, uint32_t depth) { return ((size_t)width * depth + 31) / 32 * 4; }

// Colours that differ in every channel, so a swapped channel shows.
std::vector<RGBQUAD> DistinctColors() {
    std::vector<RGBQUAD> colors(256);
    for (int v = 0; v < 256; v++) {
        colors[v].rgbBlue = (uint8_t)v;
        colors[v].rgbGreen = (uint8_t)(255 - v);
        colors[v].rgbRed = (uint8_t)(v ^ 0x5A);
        colors[v].rgbReserved = 0x77;
    }
    return colors;
}

// The pixel value at x of a packed row, read one pixel at a time.
uint32_t PixelValue(const uint8_t *row, uint32_t depth, int32_t x) {
    uint32_t bit = (uint32_t)x * depth;
    uint32_t byte = row[bit / 8];
    return byte >> (8 - depth - bit % 8) & ((1u << depth) - 1);
}

// The bitmap ConvertRowsToDib must make, padding left untouched.
std::vector<uint8_t> Expected(const std::vector<uint8_t> &source, uint32_t depth, int32_t width,
                              int32_t height, const std::vector<RGBQUAD> &colors,
                              int32_t sourceTopDown) {
    size_t in = Stride(width, depth), out = Stride(width, 24);
    std::vector<uint8_t> bitmap(out * height, kUntouched);
    for (int32_t k = 0; k < height; k++) {
        const uint8_t *row = &source[(sourceTopDown ? k : height - 1 - k) * in];
        for (int32_t x = 0; x < width; x++) {
            uint8_t *pixel = &bitmap[k * out + 3 * x];
            if (depth == 24) {
                memcpy(pixel, row + 3 * x, 3);
            } else {
                const RGBQUAD &c = colors[PixelValue(row, depth, x)];
                pixel[0] = c.rgbBlue;
                pixel[1] = c.rgbGreen;
                pixel[2] = c.rgbRed;
            }
        }
    }
    return bitmap;
}

TEST(Dib, ExpandsEveryDepthAndWidth) {
    const std::vector<RGBQUAD> colors = DistinctColors();
    for (uint32_t depth : {1u, 4u, 8u, 24u}) {
        // Every width around the groups of four and eight pixels.
        for (int32_t width = 1; width <= 41; width++) {
            for (int32_t topDown : {0, 1}) {
                const int32_t height = 3;
                std::vector<uint8_t> source(Stride(width, depth) * height);
                uint32_t seed = depth * 131 + width;
                for (uint8_t &b : source) b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
                std::vector<uint8_t> bitmap(Stride(width, 24) * height, kUntouched);
                ConvertRowsToDib(bitmap.data(), source.data(), depth, width, height, colors.data(),
                                 topDown);
                EXPECT_EQ(bitmap, Expected(source, depth, width, height, colors, topDown))
                    << "depth " << depth << " width " << width << " topDown " << topDown;
            }
        }
    }
}

TEST(Dib, OneBitRowsComeUpright) {
    // 10 x 3: source stride 4, destination stride 32; bottom-up raster.
    const uint8_t source[12] = {0xFF, 0xC0, 0, 0,   // raster row 0: image row 2, all black
                                0x00, 0x00, 0, 0,   // image row 1, all white
                                0xA0, 0x40, 0, 0};  // raster row 2: image row 0
    RGBQUAD colors[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    std::vector<uint8_t> bitmap(32 * 3, kUntouched);
    ConvertRowsToDib(bitmap.data(), source, 1, 10, 3, colors, 0);
    const uint8_t wantRow0[10] = {0, 255, 0, 255, 255, 255, 255, 255, 255, 0};
    for (int x = 0; x < 10; x++) {
        for (int c = 0; c < 3; c++) EXPECT_EQ(bitmap[3 * x + c], wantRow0[x]) << x;
        EXPECT_EQ(bitmap[32 + 3 * x], 255) << x;
        EXPECT_EQ(bitmap[64 + 3 * x], 0) << x;
    }
    for (int row = 0; row < 3; row++) {
        EXPECT_EQ(bitmap[row * 32 + 30], kUntouched);
        EXPECT_EQ(bitmap[row * 32 + 31], kUntouched);
    }
}

TEST(Dib, PaletteLookups) {
    std::vector<RGBQUAD> colors = DistinctColors();
    uint8_t out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};

    const uint8_t nibbles[4] = {0x3C, 0, 0, 0};
    uint8_t two[8];
    memset(two, kUntouched, sizeof two);
    ConvertRowsToDib(two, nibbles, 4, 2, 1, colors.data(), 0);
    EXPECT_EQ(two[0], 3);
    EXPECT_EQ(two[3], 12);
    EXPECT_EQ(two[6], kUntouched);

    colors[200] = {1, 2, 3, 0};
    const uint8_t byte[4] = {200, 0, 0, 0};
    ConvertRowsToDib(out, byte, 8, 1, 1, colors.data(), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], kUntouched);
}

TEST(Dib, TwentyFourBitsKeepsByteOrder) {
    const uint8_t source[4] = {0x30, 0x20, 0x10, 0};
    uint8_t out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    ConvertRowsToDib(out, source, 24, 1, 1, nullptr, 0);
    EXPECT_EQ(out[0], 0x30);
    EXPECT_EQ(out[1], 0x20);
    EXPECT_EQ(out[2], 0x10);
    EXPECT_EQ(out[3], kUntouched);
}

TEST(Dib, NothingWrittenWithoutAUsableInput) {
    std::vector<RGBQUAD> colors = DistinctColors();
    const uint8_t source[64] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char *what;
        uint32_t depth;
        int32_t width, height;
        bool colors;
    };
    const Case cases[] = {
        {"16 bits", 16, 2, 2, true},   {"32 bits", 32, 2, 2, true},
        {"8 bits, no colours", 8, 2, 2, false}, {"1 bit, no colours", 1, 2, 2, false},
        {"4 bits, no colours", 4, 2, 2, false}, {"width 0", 8, 0, 2, true},
        {"height 0", 24, 2, 0, true},  {"negative width", 8, -2, 2, true},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bitmap(64, kUntouched);
        ConvertRowsToDib(bitmap.data(), source, c.depth, c.width, c.height,
                         c.colors ? colors.data() : nullptr, 0);
        EXPECT_EQ(bitmap, std::vector<uint8_t>(64, kUntouched)) << c.what;
    }
}

TEST(Dib, CreatesTopDownSections) {
    for (int32_t height : {3, -3}) {
        void *bits = nullptr;
        HBITMAP bitmap = CreateTopDownDib(10, height, 24, &bits, nullptr);
        ASSERT_NE(bitmap, nullptr) << height;
        ASSERT_NE(bits, nullptr) << height;
        BITMAP info;
        memset(&info, 0, sizeof info);
        ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), (int)sizeof info);
        EXPECT_EQ(info.bmWidth, 10);
        EXPECT_EQ(info.bmHeight, 3);
        EXPECT_EQ(info.bmWidthBytes, 32);
        EXPECT_EQ(info.bmBitsPixel, 24);
        EXPECT_EQ(info.bmBits, bits);
        EXPECT_TRUE(DeleteObject(bitmap));
    }
}

TEST(Dib, RefusedSectionGivesNoBitmap) {
    void *bits = &bits;
    EXPECT_EQ(CreateTopDownDib(0, 3, 24, &bits, nullptr), nullptr);
    EXPECT_EQ(bits, nullptr);
}

}  // namespace
