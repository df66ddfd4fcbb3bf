// The row-coded strip driver over small files: strips, the 50000-byte window
// and its reloads, the bottom-up raster, and the refusals.
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/row_coded.h"
#include "filter/module.h"
#include "support/bitmap_pixels.h"
#include "support/context_fixture.h"
#include "support/tiff_builder.h"
#include "tiff/directory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Values for the Compression tag. The fixed uint32_t base lets them stand in Layout's braces
// without a narrowing conversion.
enum : uint32_t { MH = 2, PACKBITS = 32773 };

// Tag values for one small file. They are written as given and not checked against the strips, so
// a test can claim 65536 rows over a strip of two bytes.
struct Layout {
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;   // 24 means three 8-bit samples
    uint32_t compression;
    // May be larger than the height; the first strip then covers the whole image.
    uint32_t rowsPerStrip;
};

// StripOffsets to write instead of the strips' own; `end` is the file's size.
typedef std::vector<uint32_t> (*OffsetRule)(const std::vector<uint32_t> &own, uint32_t end);

// Left at the defaults, the file is little-endian, with the strips' true offsets and sizes.
struct FileOptions {
    ByteOrder order = ByteOrder::Little;
    // Null keeps the strips' own offsets. A rule may return fewer offsets than there are strips.
    OffsetRule offsets = nullptr;
    bool countsOfOne = false;                  // every StripByteCounts value 1
    // Called after the standard entries are added, so it may name a tag they have already written,
    // as the FillOrder test does with Photometric.
    void (*extra)(TiffBuilder &) = nullptr;    // further entries
};

// The strips follow the directory, so the last strip ends the file.
Bytes FileEndingWithStrips(const Layout &layout, const std::vector<Bytes> &strips,
                           const FileOptions &options = FileOptions()) {
    uint32_t stripBytes = 0;
    for (const Bytes &strip : strips) stripBytes += static_cast<uint32_t>(strip.size());
    // `base` is a by-value copy that moves past each strip as its offset is noted. After the loop
    // it is the position just behind the last strip, which is the file's size and the `end` an
    // OffsetRule receives. With a 100-byte directory and strips of 8 and 6 bytes, the offsets are
    // 100 and 108 and `end` is 114.
    auto build = [&](uint32_t base) {
        TiffBuilder tiff(options.order);
        bool rgb = layout.bitsPerPixel == 24;
        tiff.Long(kImageWidth, {layout.width}).Long(kImageLength, {layout.height});
        if (rgb)
            tiff.Short(kBitsPerSample, {8, 8, 8});
        else
            tiff.Short(kBitsPerSample, {layout.bitsPerPixel});
        tiff.Short(kCompression, {layout.compression}).Short(kPhotometric, {rgb ? 2u : 1u});
        tiff.Short(kSamplesPerPixel, {rgb ? 3u : 1u}).Long(kRowsPerStrip, {layout.rowsPerStrip});
        std::vector<uint32_t> own, counts;
        for (const Bytes &strip : strips) {
            own.push_back(base);
            counts.push_back(options.countsOfOne ? 1 : static_cast<uint32_t>(strip.size()));
            base += static_cast<uint32_t>(strip.size());
        }
        tiff.Long(kStripOffsets, options.offsets ? options.offsets(own, base) : own).Long(kStripByteCounts, counts);
        if (options.extra) options.extra(tiff);
        return tiff.Build();
    };
    // The offsets depend on the directory's length, which is known once it has been built. The
    // first pass, with base 0, just measures it; the second writes the same entries with the real
    // base. This holds as long as the number of values does not depend on `base`, so an OffsetRule
    // must return the same count in both passes.
    Bytes file = build(0);
    file = build(static_cast<uint32_t>(file.size()));
    for (const Bytes &strip : strips) file.insert(file.end(), strip.begin(), strip.end());
    // Catches a second pass whose length differs from the first, which would leave the strip
    // offsets pointing at the wrong bytes.
    EXPECT_EQ(file.size(), build(0).size() + stripBytes);
    return file;
}

// What is left of a decode once its context is freed. Both results start as an error, so a step
// that was not reached cannot pass for FILTER_OK.
struct Decoded {
    FilterResult load = FILTER_ERR_UNRECOGNIZED;
    FilterResult result = FILTER_ERR_UNRECOGNIZED;
    bool pixelsNull = true;
    uint32_t height = 0;
    uint32_t stride = 0;
    Bytes raster;

    // Image row i, counted from the top: raster row height - 1 - i.
    Bytes Row(uint32_t i) const {
        // With height 3 and stride 8, image row 0 starts at raster byte 16 and row 2 at byte 0.
        // `i` must be below the height, or the unsigned subtraction wraps.
        auto begin = raster.begin() + static_cast<size_t>(height - 1 - i) * stride;
        return Bytes(begin, begin + stride);
    }
};

// LoadTiffImage, then DecodeRowCodedImage; `adjust` may change the loaded
// context first.
Decoded Decode(const Bytes &file, void (*adjust)(TiffContext *) = nullptr) {
    Decoded decoded;
    TiffContext context = ContextOver(file);
    decoded.load = LoadTiffImage(&context);
    // After a failed load the decoder is not run and `result` keeps its initial error; the two
    // fields show which step refused the file.
    if (decoded.load == FILTER_OK) {
        if (adjust) adjust(&context);
        decoded.result = DecodeRowCodedImage(&context);
        // Everything the tests look at is copied out here, before FreeTiffContext below ends the
        // context. The free runs whether or not the load and the decode succeeded.
        decoded.pixelsNull = context.pixels == nullptr;
        decoded.height = context.height;
        decoded.stride = RasterStride(context);
        decoded.raster = CopyRaster(context);
    }
    FreeTiffContext(&context);
    return decoded;
}

// The image's rows top-down, each padded with zeros to the stride.
void ExpectRows(const Decoded &decoded, const std::vector<Bytes> &rows) {
    // These two assertions guard the loop: without a raster, or with more expected rows than the
    // image has, Row would reach outside the buffer. A failed ASSERT leaves this helper, not the
    // test that called it.
    ASSERT_EQ(decoded.result, FILTER_OK);
    ASSERT_EQ(decoded.height, rows.size());
    for (uint32_t i = 0; i < rows.size(); i++) {
        Bytes want = rows[i];
        // An empty expected row becomes a whole row of zeros, which is how a test describes a row
        // that no strip covers.
        want.resize(decoded.stride, 0);
        EXPECT_EQ(decoded.Row(i), want) << "image row " << i;
    }
}

// The load must have succeeded, so that the refusal is the decoder's own. A refused image must
// also leave no raster in the context.
void ExpectRefused(const Decoded &decoded, FilterResult want) {
    ASSERT_EQ(decoded.load, FILTER_OK);
    EXPECT_EQ(decoded.result, want);
    EXPECT_TRUE(decoded.pixelsNull);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// PackBits literal run of 1 to 128 bytes.
Bytes Literal(const Bytes &bytes) {
    // Sized once and copied into: appending to a one-byte vector draws a
    // false -Warray-bounds from GCC's optimiser.
    Bytes out(1 + bytes.size());
    // The header of a literal run is its length less one: 5 bytes give 0x04, 128 give 0x7F.
    // `bytes` must not be empty, since the header would then wrap to 0xFF, which announces a
    // repeat.
    out[0] = static_cast<uint8_t>(bytes.size() - 1);
    std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
    return out;
}

// A row as literal runs of at most 128 bytes.
Bytes AsLiterals(const Bytes &row) {
    Bytes out;
    for (size_t at = 0; at < row.size(); at += 128) {
        // A row of 129 bytes becomes a run of 128 and a run of 1, which is 129 + 2 = 131 code
        // bytes.
        size_t n = row.size() - at < 128 ? row.size() - at : 128;
        out = Cat({out, Literal(Bytes(row.begin() + at, row.begin() + at + n))});
    }
    return out;
}

// Neighbouring bytes differ by 131, or by 132 where i >> 7 steps, so a row shifted by one byte is
// noticed. Consecutive seeds differ by 17 in each column, so a row stored in its neighbour's place
// is noticed too. Seed 0 begins 0, 131, 6.
Bytes Pattern(size_t n, uint32_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
    return out;
}

TEST(RowCoded, PackBitsRowsGoBottomUpWithZeroPadding) {
    // 5 bytes a row, stride 8; two strips of 2 and 1 rows.
    Bytes row0 = {1, 2, 3, 4, 5}, row1 = {6, 6, 6, 6, 6}, row2 = {9, 8, 7, 6, 5};
    // 0xFC repeats the next byte 257 - 252 = 5 times, which makes row1. Rows of 5 bytes are padded
    // to 8, so the three zero bytes at the end of each are compared as well.
    Bytes file = FileEndingWithStrips({5, 3, 8, PACKBITS, 2},
                                      {Cat({Literal(row0), {0xFC, 6}}), Literal(row2)});
    Decoded decoded = Decode(file);
    EXPECT_EQ(decoded.stride, 8u);
    ExpectRows(decoded, {row0, row1, row2});
    // Raster row 0, at the lowest address, is the image's last row.
    EXPECT_EQ(decoded.raster[0], 9);
}

TEST(RowCoded, StripLayouts) {
    // 8-bit rows of 2 bytes; image row i holds {i + 1, i + 1}.
    auto row = [](uint8_t i) { return Bytes{0xFF, static_cast<uint8_t>(i + 1)}; };
    // The code byte 0xFF repeats its value 257 - 255 = 2 times, so each row takes two code bytes
    // and decodes to one of these.
    Bytes r1 = {1, 1}, r2 = {2, 2}, r3 = {3, 3}, r4 = {4, 4}, zero = {0, 0};
    struct Case {
        const char *name;
        Layout layout;
        std::vector<Bytes> strips;
        FileOptions options;
        std::vector<Bytes> want;
    };
    // An offset of 2^32 - 1 is refused when it is used, as the next test shows. Success with it
    // therefore proves that the driver stopped after the first strip, which already holds both
    // rows.
    FileOptions secondNeverRead;
    secondNeverRead.offsets = [](const std::vector<uint32_t> &own, uint32_t) {
        return std::vector<uint32_t>{own[0], 0xFFFFFFFFu};
    };
    // Each strip of that case has 4 code bytes while StripByteCounts says 1. A driver that trusted
    // the counts would run out of input inside the first row.
    FileOptions shortCounts;
    shortCounts.countsOfOne = true;
    FileOptions bigEndian;
    bigEndian.order = ByteOrder::Big;
    // `want` lists as many rows as the image has, including those without a strip. In the last
    // case 0x7F announces 128 literals, so a driver that read on from the first row, instead of
    // going to the second strip's offset, would fail.
    const Case cases[] = {
        {"a strip per row", {2, 4, 8, PACKBITS, 1}, {row(0), row(1), row(2), row(3)}, {}, {r1, r2, r3, r4}},
        {"strips of 3 and 1 rows", {2, 4, 8, PACKBITS, 3}, {Cat({row(0), row(1), row(2)}), row(3)}, bigEndian,
         {r1, r2, r3, r4}},
        {"fewer strips than rows: the last rows stay zero", {2, 4, 8, PACKBITS, 1}, {row(0), row(1)}, {},
         {r1, r2, zero, zero}},
        {"rowsPerStrip above height: the second strip is never read", {2, 2, 8, PACKBITS, 5},
         {Cat({row(0), row(1)}), {0x05}}, secondNeverRead, {r1, r2}},
        {"byte counts shorter than the codes are ignored", {2, 4, 8, PACKBITS, 2},
         {Cat({row(0), row(1)}), Cat({row(2), row(3)})}, shortCounts, {r1, r2, r3, r4}},
        {"bytes after a strip's rows are not read: each strip starts at its offset", {2, 2, 8, PACKBITS, 1},
         {Cat({row(0), {0x7F, 0x80}}), row(1)}, {}, {r1, r2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRows(Decode(FileEndingWithStrips(c.layout, c.strips, c.options)), c.want);
    }
}

TEST(RowCoded, StripOffsetsAtOrBeyondTheEndAreBadData) {
    struct Case {
        const char *name;
        OffsetRule offsets;
    };
    // Where one offset is returned, the first strip is already refused. In the last case the first
    // row is good and the second strip fails, and the context must still end up without a raster.
    // The value 2^31 turns negative in signed arithmetic, and 2^32 - 1 wraps as soon as something
    // is added to it.
    const Case cases[] = {
        {"at the end: nothing to load", [](const std::vector<uint32_t> &, uint32_t end) {
             return std::vector<uint32_t>{end};
         }},
        {"one past the end", [](const std::vector<uint32_t> &, uint32_t end) {
             return std::vector<uint32_t>{end + 1};
         }},
        {"2^31", [](const std::vector<uint32_t> &, uint32_t) { return std::vector<uint32_t>{0x80000000u}; }},
        {"2^32 - 1", [](const std::vector<uint32_t> &, uint32_t) { return std::vector<uint32_t>{0xFFFFFFFFu}; }},
        {"second strip beyond", [](const std::vector<uint32_t> &own, uint32_t) {
             return std::vector<uint32_t>{own[0], 0x80000000u};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileOptions options;
        options.offsets = c.offsets;
        Bytes file = FileEndingWithStrips({4, 2, 8, PACKBITS, 1}, {Literal({1, 2, 3, 4}), Literal({5, 6, 7, 8})},
                                          options);
        ExpectRefused(Decode(file), FILTER_ERR_BAD_DATA);
    }
}

TEST(RowCoded, LiteralRunCrossingTheEndOfALoadDecodesAsIfUnbounded) {
    // Rows of 129 bytes coded in 131: row 381 starts at byte 49911 and its
    // first literal crosses byte 50000; rows 763 and on cross the next load.
    const uint32_t width = 129, height = 800;
    std::vector<Bytes> rows;
    Bytes strip;
    for (uint32_t i = 0; i < height; i++) {
        rows.push_back(Pattern(width, i));
        strip = Cat({strip, AsLiterals(rows.back())});
    }
    // The byte positions given above rest on 131 code bytes a row; the strip has 104800 in total,
    // more than two windows hold.
    ASSERT_EQ(strip.size(), 131u * height);
    // With rowsPerStrip equal to the height there is a single strip, so no new strip offset can
    // bring on a reload; the window has to be refilled between rows of one strip.
    ExpectRows(Decode(FileEndingWithStrips({width, height, 8, PACKBITS, height}, {strip})), rows);
}

TEST(RowCoded, RowsEndingExactlyAtTheEndOfALoad) {
    // 100 code bytes a row: the first load holds rows 0 to 499 exactly, and
    // row 500 starts a fresh load.
    const uint32_t width = 99, height = 600;
    // 99 bytes fit one literal, so a row is a header and its data. The 600 rows take 60000 code
    // bytes: 50000 in the first load, cutting no row, and 10000 after it.
    std::vector<Bytes> rows;
    Bytes strip;
    for (uint32_t i = 0; i < height; i++) {
        rows.push_back(Pattern(width, i + 7));
        strip = Cat({strip, Literal(rows.back())});
    }
    ExpectRows(Decode(FileEndingWithStrips({width, height, 8, PACKBITS, height}, {strip})), rows);
}

TEST(RowCoded, RowCodesUpToTheWindowSize) {
    // 49612 bytes as 387 literals of 128 and one of 76 take 50000 code bytes.
    struct Case {
        uint32_t width;
        size_t codeBytes;
        FilterResult want;
    };
    // One more pixel lengthens the last literal from 76 to 77 bytes and the codes to 50001. They
    // are valid PackBits and complete in the file, yet are refused because one row's codes must
    // fit in the window.
    const Case cases[] = {{49612, 50000, FILTER_OK}, {49613, 50001, FILTER_ERR_BAD_DATA}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        Bytes row = Pattern(c.width, 3);
        Bytes codes = AsLiterals(row);
        ASSERT_EQ(codes.size(), c.codeBytes);
        // A second strip after it, so that the file does not end with the row.
        Decoded decoded = Decode(FileEndingWithStrips({c.width, 1, 8, PACKBITS, 1}, {codes, codes}));
        if (c.want == FILTER_OK)
            ExpectRows(decoded, {row});
        else
            ExpectRefused(decoded, c.want);
    }
}

TEST(RowCoded, FileEndingInsideARowIsBadData) {
    Bytes row0 = Literal({1, 2, 3, 4});
    struct Case {
        const char *name;
        Bytes strip;
    };
    // Nothing follows the strip, so the missing bytes lie beyond the file. 0x03 announces 4
    // literals where 2 are present, 0xFD asks for 4 copies of a byte that is not there, and {0x01,
    // 5, 6} is a whole run that fills just half of the row.
    const Case cases[] = {
        {"inside the first row", {0x03, 1, 2}},
        {"inside the second row's literal", Cat({row0, {0x03, 5, 6}})},
        {"a replicate header is the last byte", Cat({row0, {0xFD}})},
        {"the first run of the second row is the last", Cat({row0, {0x01, 5, 6}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(Decode(FileEndingWithStrips({4, 2, 8, PACKBITS, 2}, {c.strip})), FILTER_ERR_BAD_DATA);
    }
    // The control: the same file with the second row complete.
    ExpectRows(Decode(FileEndingWithStrips({4, 2, 8, PACKBITS, 2}, {Cat({row0, {0xFD, 9}})})),
               {{1, 2, 3, 4}, {9, 9, 9, 9}});
}

TEST(RowCoded, PackBitsRunPastTheRowIsBadData) {
    // Each strip yields 5 bytes for a row of 4: a repeat of 5, a literal of 5, and 2 literals
    // followed by a repeat of 3. The strip is written twice so that more data follows the first,
    // and the refusal comes from the row's end and not from the file's.
    const Bytes strips[] = {{0xFC, 7}, {0x04, 1, 2, 3, 4, 5}, Cat({Literal({1, 2}), {0xFE, 7}})};
    for (const Bytes &strip : strips)
        ExpectRefused(Decode(FileEndingWithStrips({4, 1, 8, PACKBITS, 1}, {strip, strip})),
                      FILTER_ERR_BAD_DATA);
}

TEST(RowCoded, TwentyFourBitRowsAreStoredBlueGreenRed) {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        FileOptions options;
        options.order = order;
        // Two pixels, 6 bytes, stride 8; the third row has no strip.
        Bytes file = FileEndingWithStrips(
            {2, 3, 24, PACKBITS, 1}, {Literal({0x10, 0x20, 0x30, 0x40, 0x50, 0x60}), {0xFB, 0xA1}}, options);
        // Each pixel's first and third bytes change places: 10 20 30 becomes 30 20 10. This holds
        // for both byte orders, since single-byte samples are not affected by them. The empty
        // third row stands for zeros, and 0xFB makes 6 copies of 0xA1.
        ExpectRows(Decode(file), {{0x30, 0x20, 0x10, 0x60, 0x50, 0x40}, Bytes(6, 0xA1), {}});
    }
}

TEST(RowCoded, DepthsOneAndFourKeepTheFilesPacking) {
    // Nine 1-bit pixels take two bytes and three 4-bit pixels take two, the spare bits at the end
    // being zero. The bytes reach the raster as they are, not widened to a byte per pixel.
    ExpectRows(Decode(FileEndingWithStrips({9, 1, 1, PACKBITS, 1}, {Literal({0xA5, 0x80})})), {{0xA5, 0x80}});
    ExpectRows(Decode(FileEndingWithStrips({3, 1, 4, PACKBITS, 1}, {Literal({0x12, 0x30})})), {{0x12, 0x30}});
}

// Modified Huffman rows, width 10: {0x87, 0x00} is white 3, black 4, white 3;
// {0x00, 0x10} is EOL; {0x35, 0x08} is white 0, black 10.
const Bytes kMhRowBlackMiddle = {0x87, 0x00};
// An EOL is eleven zeros and a one; four fill bits complete the second byte. Standing where a
// row's codes should be, it gives a row of zeros.
const Bytes kMhRowEol = {0x00, 0x10};
// A row's codes begin with a white run, so a row that starts black needs white 0 (00110101) before
// black 10 (0000100). One fill bit follows.
const Bytes kMhRowAllBlack = {0x35, 0x08};

TEST(RowCoded, ModifiedHuffmanRowsStartOnByteBoundaries) {
    Bytes strip = Cat({kMhRowBlackMiddle, kMhRowEol, kMhRowAllBlack});
    // Black pixels are set bits: pixels 3 to 6 make 0x1E, and ten black ones make 0xFF, 0xC0. The
    // first row's codes are 11 bits long, so 5 bits must be skipped before the next row is read.
    ExpectRows(Decode(FileEndingWithStrips({10, 3, 1, MH, 3}, {strip})), {{0x1E, 0x00}, {0, 0}, {0xFF, 0xC0}});
}

TEST(RowCoded, ModifiedHuffmanIgnoresFillOrderAndPhotometric) {
    FileOptions options;
    // If FillOrder 2 were obeyed, the bits of each byte would be reversed and 0x87 would be read
    // as 0xE1. The expected rows are the ones the plain file gives.
    options.extra = [](TiffBuilder &tiff) { tiff.Short(kFillOrder, {2}).Short(kPhotometric, {0}); };
    Bytes strip = Cat({kMhRowBlackMiddle, kMhRowAllBlack});
    ExpectRows(Decode(FileEndingWithStrips({10, 2, 1, MH, 2}, {strip}, options)), {{0x1E, 0x00}, {0xFF, 0xC0}});
}

TEST(RowCoded, ModifiedHuffmanBlackRunsShowBlackWhateverThePhotometric) {
    // White 3, black 4, white 3: through the whole conversion, whether the file
    // says WhiteIsZero or BlackIsZero.
    for (uint32_t photometric : {0u, 1u}) {
        SCOPED_TRACE(photometric);
        TiffBuilder tiff(ByteOrder::Little);
        AddImage(tiff, ImageSpec(10, 1).Bits(1).Compression(MH).Photometric(photometric), {kMhRowBlackMiddle});
        Bytes file = tiff.Build();
        BitmapResult result = {nullptr, 0, 0, 0};
        // Unlike Decode, this goes from the file's bytes to a finished bitmap, so it also covers
        // how the raster's set bits are turned into colours.
        ConvertBufToBmp(&result, file.data(), static_cast<uint32_t>(file.size()));
        ASSERT_NE(result.bitmap, nullptr);
        BitmapPixels pixels = ReadBitmapPixels(result.bitmap);
        ASSERT_TRUE(pixels.answered);
        ASSERT_FALSE(pixels.bytes.empty());
        const uint8_t *bits = pixels.bytes.data();
        for (uint32_t x = 0; x < 10; x++) {
            // Pixels 3 to 6 are the black run. Three bytes a pixel are compared, and with a single
            // row its vertical direction does not matter.
            uint8_t want = x >= 3 && x < 7 ? 0 : 255;
            EXPECT_EQ(bits[3 * x], want) << "pixel " << x;
            EXPECT_EQ(bits[3 * x + 1], want) << "pixel " << x;
            EXPECT_EQ(bits[3 * x + 2], want) << "pixel " << x;
        }
        DeleteObject(result.bitmap);
    }
}

TEST(RowCoded, ModifiedHuffmanFailures) {
    struct Case {
        const char *name;
        Layout layout;
        Bytes strip;
    };
    // 0x35 is the white 0 of a row whose black run is missing. The zero bits are followed by an
    // EOL row, so the input does not simply end there. 0xD8 begins with 11011, the code for 64
    // white pixels, more than the row's 50. The last strip holds valid codes, so its depth is what
    // is refused.
    const Case cases[] = {
        {"input ends inside the last row", {10, 3, 1, MH, 3}, Cat({kMhRowBlackMiddle, kMhRowEol, {0x35}})},
        {"twelve zero bits", {10, 2, 1, MH, 2}, Cat({kMhRowBlackMiddle, {0x00, 0x00}, kMhRowEol})},
        {"white make-up 64 in a row of 50", {50, 1, 1, MH, 1}, {0xD8, 0x00, 0x00}},
        {"8 bits per pixel, refused before anything else", {10, 1, 8, MH, 1}, Cat({kMhRowEol, kMhRowEol})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(Decode(FileEndingWithStrips(c.layout, {c.strip})), FILTER_ERR_BAD_DATA);
    }
}

TEST(RowCoded, OtherCompressionsAreBadData) {
    Bytes file = FileEndingWithStrips({4, 1, 8, PACKBITS, 1}, {Literal({1, 2, 3, 4})});
    // The field is changed after loading, so the file is still one that decodes and the refusal
    // can come from nothing but the compression value.
    ExpectRefused(Decode(file, [](TiffContext *context) { context->compression = 5; }), FILTER_ERR_BAD_DATA);
    ExpectRefused(Decode(file, [](TiffContext *context) { context->compression = 1; }), FILTER_ERR_BAD_DATA);
}

TEST(RowCoded, RastersBeyond32BitsAreRefusedBeforeAllocation) {
    struct Case {
        const char *name;
        Layout layout;
    };
    // 65536 x 65536 is exactly 2^32, one more than 32 bits hold. 3 x 2^20 x 1366 is 4297064448,
    // just above 2^32, while 1365 rows would still fit. The modified Huffman row needs 2^28 bytes,
    // which do fit, so it is refused for its width in pixels.
    const Case cases[] = {
        {"65536 x 65536 bytes", {65536, 65536, 8, PACKBITS, 1}},
        {"24-bit rows of 3 x 2^20 bytes, 1366 of them", {1u << 20, 1366, 24, PACKBITS, 1}},
        {"modified Huffman row wider than 2^31 pixels", {0x80000000u, 1, 1, MH, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The two-byte strip could not fill such an image. FILTER_ERR_CODEC_MEMORY, and not
        // FILTER_ERR_BAD_DATA, shows that the size was judged before the codes.
        ExpectRefused(Decode(FileEndingWithStrips(c.layout, {kMhRowEol})), FILTER_ERR_CODEC_MEMORY);
    }
}

}  // namespace
