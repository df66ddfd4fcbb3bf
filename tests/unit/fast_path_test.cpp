// The decoders' fast paths give the bytes of the plain loops they stand for,
// and buffers that are no longer cleared whole still show zeros wherever a
// byte is not written.
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/color_order.h"
#include "codecs/uncompressed.h"
#include "filter/module.h"
#include "support/context_fixture.h"
#include "support/lzw_encoder.h"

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

// Leaves freed blocks of these sizes, full of 0xA5, for the next allocations
// to reuse, so that a byte the decoder forgets to clear shows.
void DirtyHeap(const std::vector<size_t> &sizes) {
    std::vector<void *> blocks;
    for (size_t size : sizes) {
        void *block = HeapAlloc(FilterHeap, 0, size);
        ASSERT_NE(block, nullptr);
        memset(block, 0xA5, size);
        blocks.push_back(block);
    }
    for (void *block : blocks) HeapFree(FilterHeap, 0, block);
}

TEST(FastPath, ColorOrderMatchesThePixelLoop) {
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

TEST(FastPath, ColorOrderAtAnyAlignment) {
    Bytes in = RandomBytes(3 * 20 + 8, 7);
    for (uint32_t shift = 0; shift < 8; shift++) {
        Bytes row(in.begin() + shift, in.begin() + shift + 60);
        Bytes want = ReversedByPixel(row, 20);
        Bytes work = in;
        ReverseColorOrder(work.data() + shift, work.data() + shift, 20);
        EXPECT_EQ(Bytes(work.begin() + shift, work.begin() + shift + 60), want) << shift;
    }
}

TEST(FastPath, UncompressedPaddingAndShortLastStripStayZeroOnAReusedHeap) {
    // 24-bit, 5 pixels wide (15 row bytes, stride 16), 3 rows in strips of 2:
    // the second strip starts 4 bytes before the end of the data, so image
    // row 2 keeps only its first 4 bytes.
    Bytes data = RandomBytes(30, 3);
    const Bytes tail = {1, 2, 3, 4};
    data.insert(data.end(), tail.begin(), tail.end());
    uint32_t offsets[] = {0, 30};

    for (int attempt = 0; attempt < 2; attempt++) {
        TiffContext context = ContextOver(data);
        context.stripOffsets = offsets;
        context.stripCount = 2;
        context.width = 5;
        context.height = 3;
        context.rowBytes = 15;
        context.rowsPerStrip = 2;
        context.bitsPerPixel = 24;
        context.compression = 1;
        DirtyHeap({45, 48});
        ASSERT_EQ(ReadUncompressedImage(&context), FILTER_OK);
        Bytes raster = CopyRaster(context);
        HeapFree(FilterHeap, 0, context.pixels);

        Bytes want(48, 0);
        // Raster row 0 is image row 2: pixels 1 2 3 and 4 0 0.
        want[0] = 3, want[1] = 2, want[2] = 1, want[5] = 4;
        for (uint32_t r = 0; r < 2; r++) {
            Bytes row(data.begin() + 15 * r, data.begin() + 15 * r + 15);
            Bytes turned = ReversedByPixel(row, 5);
            memcpy(want.data() + 16 * (2 - r), turned.data(), 15);
        }
        EXPECT_EQ(raster, want) << "attempt " << attempt;
    }
}

TEST(FastPath, LzwShortStripMissingRowsAndPaddingStayZeroOnAReusedHeap) {
    // 8-bit, 50 pixels wide (stride 52), 10 rows in strips of 4, only two
    // strips: the second expands to 70 bytes, a row and 20 bytes of the next;
    // image rows 6 to 9 are never decoded.
    LzwTiffImage image;
    image.width = 50;
    Bytes first = RandomBytes(200, 11);
    Bytes second = RandomBytes(70, 12);
    image.strips = {EncodeLzw(first), EncodeLzw(second)};
    Bytes file = BuildLzwTiff(image);

    Bytes want(520, 0);
    for (uint32_t r = 0; r < 4; r++)
        memcpy(want.data() + 52 * (9 - r), first.data() + 50 * r, 50);
    memcpy(want.data() + 52 * 5, second.data(), 50);
    memcpy(want.data() + 52 * 4, second.data() + 50, 20);

    for (int attempt = 0; attempt < 2; attempt++) {
        // The input buffer, the strip buffer and the raster, in that order.
        DirtyHeap({638, 200, 520});
        LzwDecoded decoded = DecodeLzwFile(file);
        ASSERT_EQ(decoded.result, FILTER_OK);
        EXPECT_EQ(decoded.raster, want) << "attempt " << attempt;
    }
}

}  // namespace
