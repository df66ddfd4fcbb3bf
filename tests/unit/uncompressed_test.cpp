// Uncompressed strips into the bottom-up raster, and what damaged strips give.
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/uncompressed.h"
#include "filter/module.h"
#include "support/context_fixture.h"
#include "support/dirty_heap.h"
#include "support/tiff_builder.h"
#include "tiff/directory.h"

namespace {

struct Decoded {
    FilterResult result = FILTER_ERR_UNRECOGNIZED;
    uint32_t stride = 0;
    std::vector<uint8_t> raster;   // empty when pixels was null
};

Decoded Decode(const std::vector<uint8_t> &file) {
    LoadedTiff loaded(file);
    TiffContext &context = loaded.context;
    Decoded out;
    out.result = loaded.result;
    EXPECT_EQ(out.result, FILTER_OK) << "the directory must load";
    if (out.result == FILTER_OK) {
        out.result = ReadUncompressedImage(&context);
        out.stride = RasterStride(context);
        out.raster = CopyRaster(context);
    }
    return out;
}

// An 8-bit gray image whose rows are given as they are in the file.
std::vector<uint8_t> GrayImage(uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                               const std::vector<std::vector<uint8_t>> &strips,
                               ByteOrder order = ByteOrder::Little) {
    TiffBuilder tiff(order);
    AddImage(tiff, ImageSpec(width, height).RowsPerStrip(rowsPerStrip), strips);
    return tiff.Build();
}

// rows x width bytes, each the row number times 16 plus the column.
std::vector<uint8_t> Rows(uint32_t first, uint32_t count, uint32_t width) {
    std::vector<uint8_t> bytes;
    for (uint32_t r = first; r < first + count; r++)
        for (uint32_t x = 0; x < width; x++) bytes.push_back((uint8_t)(r * 16 + x));
    return bytes;
}

// Image row r of a width-3 gray raster, stride 4.
std::vector<uint8_t> RasterRowOf(const Decoded &d, uint32_t height, uint32_t imageRow) {
    size_t i = (size_t)(height - 1 - imageRow) * d.stride;
    return std::vector<uint8_t>(d.raster.begin() + i, d.raster.begin() + i + d.stride);
}

TEST(Uncompressed, StripsOfEveryShape) {
    struct Case {
        const char *what;
        uint32_t height, rowsPerStrip;
        std::vector<uint32_t> stripRows;   // rows stored in each strip
    };
    const Case cases[] = {
        {"one strip", 5, 5, {5}},
        {"one row per strip", 5, 1, {1, 1, 1, 1, 1}},
        {"last strip shorter", 5, 2, {2, 2, 1}},
        {"last strip longer than needed", 5, 2, {2, 2, 2}},
        {"rows per strip above the height, two strips listed", 5, 8, {5, 3}},
        {"one-row image", 1, 1, {1}},
    };
    for (const Case &c : cases) {
        std::vector<std::vector<uint8_t>> strips;
        uint32_t row = 0;
        for (uint32_t n : c.stripRows) {
            strips.push_back(Rows(row, n, 3));
            row += n;
        }
        for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
            Decoded d = Decode(GrayImage(3, c.height, c.rowsPerStrip, strips, order));
            ASSERT_EQ(d.result, FILTER_OK) << c.what;
            ASSERT_EQ(d.stride, 4u);
            for (uint32_t r = 0; r < c.height; r++) {
                std::vector<uint8_t> want = Rows(r, 1, 3);
                want.push_back(0);
                EXPECT_EQ(RasterRowOf(d, c.height, r), want) << c.what << " row " << r;
            }
        }
    }
}

TEST(Uncompressed, TwentyFourBitPixelsTurnToBlueGreenRed) {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(2, 1).Rgb(), {{0x10, 0x20, 0x30, 0x01, 0x02, 0x03}});
    Decoded d = Decode(tiff.Build());
    ASSERT_EQ(d.result, FILTER_OK);
    EXPECT_EQ(d.raster, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x03, 0x02, 0x01, 0, 0}));
}

TEST(Uncompressed, OneBitRowsArePaddedAndBottomUp) {
    TiffBuilder tiff;
    // 10 pixels: rowBytes 2, stride 4.
    AddImage(tiff, ImageSpec(10, 2).Bits(1).WhiteIsZero(), {{0xAB, 0xC0, 0x12, 0x40}});
    Decoded d = Decode(tiff.Build());
    ASSERT_EQ(d.result, FILTER_OK);
    EXPECT_EQ(d.raster, (std::vector<uint8_t>{0x12, 0x40, 0, 0, 0xAB, 0xC0, 0, 0}));
}

// A context over bytes of the test's own, as LoadTiffImage would leave it for
// an 8-bit gray image of width 3, without a file around it.
struct RawImage {
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;
    uint32_t height = 4;
    uint32_t rowsPerStrip = 2;
    uint32_t rowBytes = 3;
    uint32_t bitsPerPixel = 8;
};

TiffContext ContextOf(RawImage &image) {
    TiffContext context = ContextOver(image.data);
    context.stripOffsets = image.offsets.data();
    context.stripCount = (uint32_t)image.offsets.size();
    context.height = image.height;
    context.width = image.rowBytes * 8 / image.bitsPerPixel;
    context.rowBytes = image.rowBytes;
    context.rowsPerStrip = image.rowsPerStrip;
    context.bitsPerPixel = image.bitsPerPixel;
    context.compression = 1;
    return context;
}

// Bytes 1, 2, 3, ... so that a zero always means "not in the file".
std::vector<uint8_t> Counting(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = (uint8_t)(i + 1);
    return bytes;
}

Decoded DecodeRaw(RawImage &image) {
    TiffContext context = ContextOf(image);
    Decoded out;
    out.result = ReadUncompressedImage(&context);
    out.stride = (context.rowBytes + 3) & ~3u;
    if (context.pixels != nullptr) {
        out.raster.assign(context.pixels, context.pixels + (size_t)out.stride * context.height);
        ReleaseBlock(context.pixels);
    }
    return out;
}

TEST(Uncompressed, DamagedStrips) {
    struct Case {
        const char *what;
        size_t fileSize;
        std::vector<uint32_t> offsets;
        uint32_t height, rowsPerStrip;
        FilterResult want;
    };
    const Case cases[] = {
        {"intact", 20, {0, 6}, 4, 2, FILTER_OK},
        {"strip table too short", 40, {0, 8}, 10, 4, FILTER_ERR_BAD_DATA},
        {"earlier strip cut by the end", 20, {16, 0}, 4, 2, FILTER_ERR_BAD_DATA},
        {"last strip cut by the end", 20, {0, 16}, 4, 2, FILTER_OK},
        {"last strip at the very end", 20, {0, 20}, 4, 2, FILTER_OK},
        {"last strip one past the end", 20, {0, 21}, 4, 2, FILTER_ERR_OUT_OF_RANGE},
        {"first strip past the end", 20, {25, 0}, 4, 2, FILTER_ERR_OUT_OF_RANGE},
        {"strip at 2^31", 20, {0, 0x80000000u}, 4, 2, FILTER_ERR_OUT_OF_RANGE},
        {"strip at 2^32-1", 20, {0xFFFFFFFFu, 0}, 4, 2, FILTER_ERR_OUT_OF_RANGE},
        {"single chunk from the first strip", 12, {0, 0xFFFFFFFFu}, 4, 8, FILTER_OK},
    };
    for (const Case &c : cases) {
        RawImage image;
        image.data = Counting(c.fileSize);
        image.offsets = c.offsets;
        image.height = c.height;
        image.rowsPerStrip = c.rowsPerStrip;
        Decoded d = DecodeRaw(image);
        EXPECT_EQ(d.result, c.want) << c.what;
        EXPECT_EQ(d.raster.empty(), c.want != FILTER_OK) << c.what;
    }
}

TEST(Uncompressed, TruncatedLastStripLeavesZeros) {
    // Rows 0 and 1 from offset 0; rows 2 and 3 from offset 16 of a 20-byte file:
    // row 2 is whole, row 3 keeps one byte.
    RawImage image;
    image.data = Counting(20);
    image.offsets = {0, 16};
    Decoded d = DecodeRaw(image);
    ASSERT_EQ(d.result, FILTER_OK);
    EXPECT_EQ(d.raster, (std::vector<uint8_t>{20, 0, 0, 0,     // image row 3
                                              17, 18, 19, 0,   // image row 2
                                              4, 5, 6, 0,      // image row 1
                                              1, 2, 3, 0}));   // image row 0
}

TEST(Uncompressed, StripAtTheEndGivesZeroRows) {
    RawImage image;
    image.data = Counting(20);
    image.offsets = {0, 20};
    Decoded d = DecodeRaw(image);
    ASSERT_EQ(d.result, FILTER_OK);
    EXPECT_EQ(d.raster, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 0, 1, 2, 3, 0}));
}

TEST(Uncompressed, SizesBeyond32BitsAreRefused) {
    struct Case {
        const char *what;
        uint32_t height, rowBytes;
    };
    const Case cases[] = {
        {"height x rowBytes", 70000, 70000},
        {"height x stride only", 0x80000000u, 1},   // 2^31 rows of 1 byte, 4 with padding
        {"largest height, largest row", 0xFFFFFFFFu, 0x1FFFFFFFu},
    };
    for (const Case &c : cases) {
        RawImage image;
        image.data = Counting(64);
        image.offsets = {0};
        image.height = c.height;
        image.rowsPerStrip = c.height;
        image.rowBytes = c.rowBytes;
        TiffContext context = ContextOf(image);
        EXPECT_EQ(ReadUncompressedImage(&context), FILTER_ERR_NO_MEMORY) << c.what;
        EXPECT_EQ(context.pixels, nullptr) << c.what;
    }
}

TEST(StripRows, ReadsRangesAcrossStrips) {
    RawImage image;
    image.data = Counting(30);
    image.offsets = {0, 10, 20};   // strips of 2 rows, 3 bytes each, with gaps
    image.height = 6;
    TiffContext context = ContextOf(image);
    std::vector<uint8_t> out(12, 0xEE);
    ASSERT_EQ(ReadStripRows(&context, 1, 5, out.data(), (uint32_t)out.size()), FILTER_OK);
    EXPECT_EQ(out, (std::vector<uint8_t>{4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23}));
    EXPECT_EQ(context.cursor, image.data.data() + 23);
}

TEST(StripRows, RefusedRanges) {
    struct Case {
        const char *what;
        uint32_t firstRow, endRow, rowsPerStrip, destinationSize;
        size_t strips;
        FilterResult want;
    };
    const Case cases[] = {
        {"empty range", 3, 3, 2, 0, 1, FILTER_OK},
        {"reversed range", 5, 3, 2, 0, 1, FILTER_OK},
        {"destination too small", 0, 2, 2, 5, 1, FILTER_ERR_BAD_DATA},
        {"destination of no bytes", 0, 1, 2, 0, 1, FILTER_ERR_BAD_DATA},
        // strip 1 ends at row 2 x 2^31, which wraps to 0, before the range starts.
        {"row arithmetic wraps", 0xFFFFFFF0u, 0xFFFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 2,
         FILTER_ERR_BAD_DATA},
        {"rows beyond the strip table", 4, 6, 2, 6, 2, FILTER_ERR_BAD_DATA},
    };
    for (const Case &c : cases) {
        RawImage image;
        image.data = Counting(40);
        image.offsets.assign(c.strips, 0);
        image.rowsPerStrip = c.rowsPerStrip;
        image.height = 0xFFFFFFFFu;
        TiffContext context = ContextOf(image);
        std::vector<uint8_t> out(64, 0xEE);
        EXPECT_EQ(ReadStripRows(&context, c.firstRow, c.endRow, out.data(), c.destinationSize),
                  c.want)
            << c.what;
        if (c.want == FILTER_OK) {
            EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE)) << c.what;
        }
    }
}

// The raster is not cleared whole: every byte that no strip gives (row
// padding, the part of the last strip past the end of the data) is written
// as zero, also on a heap whose free blocks are dirty.
TEST(Uncompressed, PaddingAndShortLastStripStayZeroOnAReusedHeap) {
    // 24-bit, 5 pixels wide (15 row bytes, stride 16), 3 rows in strips of 2:
    // the second strip starts 4 bytes before the end of the data, so image
    // row 2 keeps only its first 4 bytes.
    std::mt19937 random(3);
    std::vector<uint8_t> data(30);
    for (uint8_t &b : data) b = static_cast<uint8_t>(random());
    const std::vector<uint8_t> tail = {1, 2, 3, 4};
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
        ASSERT_TRUE(DirtyHeap({48}));   // the raster: 3 rows of 16 bytes
        ASSERT_EQ(ReadUncompressedImage(&context), FILTER_OK);
        std::vector<uint8_t> raster = CopyRaster(context);
        ReleaseBlock(context.pixels);

        std::vector<uint8_t> want(48, 0);
        // Raster row 0 is image row 2: pixels 1 2 3 and 4 0 0.
        want[0] = 3, want[1] = 2, want[2] = 1, want[5] = 4;
        for (uint32_t r = 0; r < 2; r++) {
            for (uint32_t p = 0; p < 5; p++) {
                const uint8_t *in = data.data() + 15 * r + 3 * p;
                uint8_t *out = want.data() + 16 * (2 - r) + 3 * p;
                out[0] = in[2], out[1] = in[1], out[2] = in[0];
            }
        }
        EXPECT_EQ(raster, want) << "attempt " << attempt;
    }
}

}  // namespace
