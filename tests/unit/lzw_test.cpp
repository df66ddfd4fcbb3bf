#include <string.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/lzw.h"
#include "support/reference_lzw.h"
#include "filter/convert.h"
#include "filter/module.h"
#include "support/dirty_heap.h"
#include "support/lzw_encoder.h"
#include "support/tiff_builder.h"
#include "support/work_clock.h"
#include "tiff/directory.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Codes = std::vector<uint16_t>;

struct Expansion {
    FilterResult result;
    Bytes output;   // the bytes written, up to the first untouched one
};

// One strip decoded by DecodeLzwStrip from a buffer in which the strip is
// followed by a byte that must never be read, into an output prefilled with
// `fill`; the reference decodes the same bytes, and both must agree on the
// result and on every byte written. Nothing past the scratch room may change.
// DecodeLzwStripExactly decodes the same bytes too, into an output of
// `capacity` bytes, and must agree with both while it changes nothing after it.
// With fullTables, all three read a table that fills up before its ClearCode.
Expansion Expand(const Bytes &stream, uint32_t capacity, uint8_t fill = 0xEE,
                 bool fullTables = false) {
    Bytes input(stream);
    input.push_back(fill);
    LzwTable table;
    memset(&table, 0xA5, sizeof table);   // stale entries must never be reached
    InitLzwTable(&table);
    table.readFullTables = fullTables;
    Bytes output(capacity + LZW_OUTPUT_SLACK + 16, fill);
    uint32_t written = 0;
    Expansion expansion;
    expansion.result = DecodeLzwStrip(&table, input.data(), static_cast<uint32_t>(stream.size()),
                                      output.data(), capacity, &written);
    EXPECT_LE(written, capacity);
    for (size_t i = capacity + LZW_OUTPUT_SLACK; i < output.size(); i++)
        EXPECT_EQ(output[i], fill) << "byte " << i << " written past the scratch room";
    expansion.output.assign(output.begin(), output.begin() + written);

    std::vector<LzwStringEntry> reference(LZW_TABLE_SIZE);
    InitLzwStringTable(reference.data());
    Bytes referenceOutput(capacity + 16, fill);
    uint32_t referenceWritten = 0;
    EXPECT_EQ(ReferenceLzwStrip(reference.data(), input.data(), static_cast<uint32_t>(stream.size()),
                                referenceOutput.data(), capacity, &referenceWritten, fullTables),
              expansion.result);
    EXPECT_EQ(Bytes(referenceOutput.begin(), referenceOutput.begin() + referenceWritten),
              expansion.output);

    InitLzwTable(&table);
    table.readFullTables = fullTables;
    Bytes exact(capacity + 16, fill);
    uint32_t exactWritten = 0;
    EXPECT_EQ(DecodeLzwStripExactly(&table, input.data(), static_cast<uint32_t>(stream.size()),
                                    exact.data(), capacity, &exactWritten),
              expansion.result);
    EXPECT_EQ(Bytes(exact.begin(), exact.begin() + exactWritten), expansion.output);
    for (size_t i = capacity; i < exact.size(); i++)
        EXPECT_EQ(exact[i], fill) << "byte " << i << " written past an exact end";
    return expansion;
}

Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Nine distinct bytes, then a run of 'a': the strings of the run are 1, 2, 3...
// bytes long, so one of them ends at byte 100 and the next one crosses 101:
// with room for 101 bytes its head fills the last one.
const std::string kCrossingText = "012345678" + std::string(191, 'a');

Codes FifteenBytes(bool withEnd) {
    Codes codes{kClear};
    for (uint16_t c = 'a'; c < 'a' + 15; c++) codes.push_back(c);
    if (withEnd) codes.push_back(kEnd);
    return codes;
}

struct StreamCase {
    const char *name;
    Bytes stream;
    uint32_t capacity;
    FilterResult result;
    Bytes output;
};

// A failing case is named by its name, not dumped as bytes.
void PrintTo(const StreamCase &c, std::ostream *out) { *out << c.name; }

class LzwStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LzwStreams, ExpandAsExpected) {
    const StreamCase &c = GetParam();
    Expansion expansion = Expand(c.stream, c.capacity);
    EXPECT_EQ(expansion.result, c.result);
    EXPECT_EQ(expansion.output, c.output);
}

// Three bytes of ClearCode, 65, 72: the last code's low three bits lie in the
// padding byte, which counts as zero (72 = 0b001001000).
Bytes OddStreamWithPadding() {
    Bytes packed = PackLzwCodes({kClear, 65, 72});
    packed.resize(3);
    return packed;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LzwStreams,
    ::testing::Values(
        StreamCase{"StringsOfEarlierCodes", PackLzwCodes({kClear, 65, 66, 258, 260, kEnd}), 100,
                   FILTER_OK, {65, 66, 65, 66, 65, 66, 65}},
        StreamCase{"ClearTwiceDefinesAfresh",
                   PackLzwCodes({kClear, 65, 66, kClear, kClear, 67, 258, kEnd}), 100, FILTER_OK,
                   {65, 66, 67, 67, 67}},
        StreamCase{"ClearThenEnd", PackLzwCodes({kClear, kEnd}), 100, FILTER_OK, {}},
        StreamCase{"FirstCodeNotClear", PackLzwCodes({65, 66, kEnd}), 100, FILTER_ERR_BAD_DATA, {}},
        StreamCase{"CodeAboveNextFree", PackLzwCodes({kClear, 65, 66, 300, kEnd}), 100,
                   FILTER_ERR_BAD_DATA, {65, 66}},
        StreamCase{"FirstCodeOfRunNamesString", PackLzwCodes({kClear, 258, kEnd}), 100,
                   FILTER_ERR_BAD_DATA, {}},
        StreamCase{"FirstCodeAfterClearNamesStaleString",
                   PackLzwCodes({kClear, 65, 66, 67, kClear, 259, kEnd}), 100,
                   FILTER_ERR_BAD_DATA, {65, 66, 67}},
        StreamCase{"FifteenCodesWithoutEndLoseTheLast", PackLzwCodes(FifteenBytes(false)), 100,
                   FILTER_OK, Text("abcdefghijklmn")},
        StreamCase{"FifteenCodesWithEnd", PackLzwCodes(FifteenBytes(true)), 100, FILTER_OK,
                   Text("abcdefghijklmno")},
        StreamCase{"OddCountPaddedWithZero", OddStreamWithPadding(), 100, FILTER_OK, {65, 72}},
        StreamCase{"NoBytes", {}, 100, FILTER_ERR_BAD_DATA, {}},
        StreamCase{"Capacity100", EncodeLzw(Text(kCrossingText)), 100, FILTER_OK,
                   Text(kCrossingText.substr(0, 100))},
        StreamCase{"Capacity101", EncodeLzw(Text(kCrossingText)), 101, FILTER_OK,
                   Text(kCrossingText.substr(0, 101))},
        StreamCase{"Capacity150", EncodeLzw(Text(kCrossingText)), 150, FILTER_OK,
                   Text(kCrossingText.substr(0, 150))},
        StreamCase{"Capacity0", EncodeLzw(Text(kCrossingText)), 0, FILTER_OK, {}},
        StreamCase{"WholeText", EncodeLzw(Text(kCrossingText)), 200, FILTER_OK,
                   Text(kCrossingText)}),
    [](const ::testing::TestParamInfo<StreamCase> &info) { return std::string(info.param.name); });

TEST(LzwStreams, FifteenCodeStreamSizes) {
    // The boundary case: 16 codes of 9 bits fill 18 bytes exactly.
    EXPECT_EQ(PackLzwCodes(FifteenBytes(false)).size(), 18u);
}

Bytes RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t &byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// The kernel that writes nothing past its output copies the strings that end
// within LZW_OUTPUT_SLACK bytes of the end one by one: strings of earlier
// codes, the string being defined (the run of 'a'), the single byte after a
// ClearCode, and a long string that crosses into those bytes. Every capacity
// from none to past the whole text must end as the reference does (Expand).
TEST(LzwStreams, EveryCapacityAroundTheEnd) {
    LzwEncoderOptions clearOften;
    clearOften.clearAtEntries = 262;   // a ClearCode after every four strings
    const Bytes repeated = [] {
        Bytes bytes = RandomBytes(300, 5);
        Bytes twice = bytes;
        twice.insert(twice.end(), bytes.begin(), bytes.end());
        return twice;
    }();
    const struct {
        const char *name;
        Bytes text;
        Bytes stream;
    } streams[] = {
        {"run of 'a'", Text(kCrossingText), EncodeLzw(Text(kCrossingText))},
        {"ClearCodes between", Text(kCrossingText),
         PackLzwCodes(EncodeLzwCodes(Text(kCrossingText), clearOften))},
        {"random bytes twice", repeated, EncodeLzw(repeated)},
    };
    for (const auto &stream : streams) {
        const uint32_t size = static_cast<uint32_t>(stream.text.size());
        for (uint32_t capacity = 0; capacity <= size + 2 * LZW_OUTPUT_SLACK; capacity++) {
            SCOPED_TRACE(std::string(stream.name) + ", capacity " + std::to_string(capacity));
            Expansion expansion = Expand(stream.stream, capacity);
            EXPECT_EQ(expansion.result, FILTER_OK);
            // A string that does not fit has its head written: the output
            // is the text up to the capacity.
            EXPECT_EQ(expansion.output,
                      Bytes(stream.text.begin(), stream.text.begin() + std::min(capacity, size)));
        }
    }
}

struct EncoderCase {
    uint32_t clearAtEntries;
    FilterResult result;
};

class LzwEncoder : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(LzwEncoder, RandomDataRoundTrip) {
    const Bytes data = RandomBytes(9000, 7);
    LzwEncoderOptions options;
    options.clearAtEntries = GetParam().clearAtEntries;
    Codes codes = EncodeLzwCodes(data, options);
    // The stream must reach 12-bit codes and restart the table.
    int clears = 0;
    uint16_t largest = 0;
    for (uint16_t code : codes) {
        if (code == kClear) clears++;
        if (code > largest && code != kClear && code != kEnd) largest = code;
    }
    EXPECT_GE(clears, 3);
    EXPECT_GE(largest, 2048);

    Expansion expansion = Expand(PackLzwCodes(codes), 9000);
    EXPECT_EQ(expansion.result, GetParam().result);
    if (GetParam().result == FILTER_OK) {
        EXPECT_EQ(expansion.output, data);
    }
}

INSTANTIATE_TEST_SUITE_P(ClearPoint, LzwEncoder,
                         ::testing::Values(EncoderCase{4094, FILTER_OK},
                                           EncoderCase{4095, FILTER_OK},
                                           EncoderCase{4096, FILTER_ERR_BAD_DATA}));

// Tables that fill up before their ClearCode: refused by default, read on
// when asked (the width stays at 12 bits, nothing is defined past entry
// 4095), with every capacity near the end of the full stretch.
TEST(LzwFullTables, ReadOnWhenAsked) {
    const Bytes data = RandomBytes(20000, 13);
    const struct {
        const char *what;
        uint32_t clearAtEntries;
        uint32_t codesWhileFull;
    } cases[] = {
        {"ClearCode at 4096 entries", 4096, 0},
        {"one code while full", 4097, 1},
        {"1000 codes while full, then ClearCode", 4097, 1000},
        {"full to the end", 4097, UINT32_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LzwEncoderOptions options;
        options.clearAtEntries = c.clearAtEntries;
        options.codesWhileFull = c.codesWhileFull;
        const Codes codes = EncodeLzwCodes(data, options);
        const Bytes stream = PackLzwCodes(codes);
        EXPECT_EQ(Expand(stream, 20000).result, FILTER_ERR_BAD_DATA);
        Expansion full = Expand(stream, 20000, 0xEE, true);
        EXPECT_EQ(full.result, FILTER_OK);
        EXPECT_EQ(full.output, data);
        // The premise: codes of 4095 and below come after the table filled.
        size_t sinceClear = 0, largest = 0;
        for (uint16_t code : codes) {
            sinceClear = code == kClear ? 0 : sinceClear + 1;
            largest = std::max(largest, sinceClear);
        }
        EXPECT_GE(largest, 3838u + (c.codesWhileFull == UINT32_MAX ? 1000 : c.codesWhileFull));
        for (uint32_t capacity : {7000u, 7001u, 9000u, 12345u, 19999u}) {
            Expansion cut = Expand(stream, capacity, 0xEE, true);
            EXPECT_EQ(cut.result, FILTER_OK);
            EXPECT_EQ(cut.output, Bytes(data.begin(), data.begin() + capacity));
        }
    }
    // A code above the next free entry while entries 4094 and 4095 are being
    // defined still names nothing.
    Codes bad{kClear};
    for (uint32_t i = 0; i < 3837; i++) bad.push_back(65);   // entry 4094 next
    bad.push_back(4095);
    EXPECT_EQ(Expand(PackLzwCodes(bad), 100000, 0xEE, true).result, FILTER_ERR_BAD_DATA);
}

// The reader counts its bit position afresh from a later byte every 4 KiB of
// a strip; a stream cut on either side of those points, with odd and even
// byte counts, must end and refuse exactly as the reference reads it.
TEST(LzwStreams, CutAroundTheReadersFreshCounts) {
    const Bytes data = RandomBytes(12000, 11);
    const Bytes stream = EncodeLzw(data);
    ASSERT_GT(stream.size(), 8200u);
    for (size_t point : {4096u, 8192u}) {
        for (size_t cut = point - 6; cut <= point + 8; cut++) {
            SCOPED_TRACE(cut);
            Expansion expansion = Expand(Bytes(stream.begin(), stream.begin() + cut), 12000);
            EXPECT_EQ(expansion.result, FILTER_OK);
            // Random bytes take about 1.4 stream bytes each; the last code
            // may take zero bits past an odd count and name another string.
            ASSERT_GT(expansion.output.size(), cut * 2 / 3);
            const size_t sure = expansion.output.size() - 64;
            EXPECT_EQ(Bytes(expansion.output.begin(), expansion.output.begin() + sure),
                      Bytes(data.begin(), data.begin() + sure));
        }
    }
}

// --- Whole images through LoadTiffImage and DecodeLzwImage ---------------

// Raster row r of a decoded image, its first `bytes` bytes.
Bytes RasterRow(const LzwDecoded &decoded, uint32_t r, uint32_t bytes) {
    const uint8_t *row = decoded.raster.data() + (size_t)r * decoded.stride;
    return Bytes(row, row + bytes);
}

struct PredictorCase {
    const char *name;
    uint32_t width;
    uint32_t samples;
    uint32_t predictor;
    Bytes row;
    Bytes raster;
};

// A failing case is named by its name, not dumped as bytes.
void PrintTo(const PredictorCase &c, std::ostream *out) { *out << c.name; }

class LzwPredictor : public ::testing::TestWithParam<PredictorCase> {};

TEST_P(LzwPredictor, RowBecomesRunningSums) {
    const PredictorCase &c = GetParam();
    LzwTiffImage image;
    image.width = c.width;
    image.height = 1;
    image.rowsPerStrip = 1;
    image.samples = c.samples;
    image.predictor = c.predictor;
    image.strips = {EncodeLzw(c.row)};
    LzwDecoded decoded = DecodeLzwFile(BuildLzwTiff(image));
    ASSERT_EQ(decoded.result, FILTER_OK);
    Bytes padded(c.raster);
    padded.resize(decoded.stride, 0);
    EXPECT_EQ(RasterRow(decoded, 0, decoded.stride), padded);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LzwPredictor,
    ::testing::Values(PredictorCase{"Gray", 4, 1, 2, {10, 5, 5, 5}, {10, 15, 20, 25}},
                      PredictorCase{"GrayWraps", 3, 1, 2, {200, 100, 1}, {200, 44, 45}},
                      PredictorCase{"GrayWithout", 4, 1, 1, {10, 5, 5, 5}, {10, 5, 5, 5}},
                      PredictorCase{"Rgb", 2, 3, 2, {10, 20, 30, 1, 1, 1},
                                    {30, 20, 10, 31, 21, 11}},
                      PredictorCase{"RgbWithout", 2, 3, 1, {10, 20, 30, 1, 1, 1},
                                    {30, 20, 10, 1, 1, 1}}),
    [](const ::testing::TestParamInfo<PredictorCase> &info) {
        return std::string(info.param.name);
    });

struct RefusedCase {
    uint32_t bitsPerSample;
    uint32_t samples;
};

void PrintTo(const RefusedCase &c, std::ostream *out) {
    *out << c.bitsPerSample << " bits x " << c.samples << " samples";
}

class LzwPredictorRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(LzwPredictorRefused, OnSamplesNotBytes) {
    LzwTiffImage image;
    image.width = 8;
    image.height = 1;
    image.rowsPerStrip = 1;
    image.bitsPerSample = GetParam().bitsPerSample;
    image.samples = GetParam().samples;
    image.predictor = 2;
    image.strips = {EncodeLzw(Bytes(24, 1))};
    LzwDecoded decoded = DecodeLzwFile(BuildLzwTiff(image));
    EXPECT_EQ(decoded.result, FILTER_ERR_COMPRESSION);
    EXPECT_TRUE(decoded.raster.empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, LzwPredictorRefused,
                         ::testing::Values(RefusedCase{1, 1}, RefusedCase{4, 1},
                                           RefusedCase{24, 1}));

// --- Strip layouts on a 10-row, 3-byte-wide 8-bit image ------------------

Bytes ImageRow(uint32_t y) {
    return {static_cast<uint8_t>(16 * y + 1), static_cast<uint8_t>(16 * y + 2),
            static_cast<uint8_t>(16 * y + 3)};
}

Bytes Rows(uint32_t first, uint32_t end) {
    Bytes bytes;
    for (uint32_t y = first; y < end; y++) {
        Bytes row = ImageRow(y);
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}

const Bytes kDamaged = PackLzwCodes({65, 66, kEnd});

struct LayoutCase {
    const char *name;
    uint32_t rowsPerStrip;
    std::vector<Bytes> strips;
    FilterResult result;
    uint32_t rowsPlaced;   // image rows 0 to rowsPlaced - 1 hold their bytes, the rest zero
};

// A failing case is named by its name, not dumped as bytes.
void PrintTo(const LayoutCase &c, std::ostream *out) { *out << c.name; }

class LzwLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LzwLayout, PlacesTheRowsOfEachStrip) {
    const LayoutCase &c = GetParam();
    LzwTiffImage image;
    image.rowsPerStrip = c.rowsPerStrip;
    image.strips = c.strips;
    LzwDecoded decoded = DecodeLzwFile(BuildLzwTiff(image));
    ASSERT_EQ(decoded.result, c.result);
    if (c.result != FILTER_OK) return;
    for (uint32_t y = 0; y < image.height; y++) {
        Bytes want = y < c.rowsPlaced ? ImageRow(y) : Bytes(3, 0);
        want.push_back(0);
        EXPECT_EQ(RasterRow(decoded, image.height - 1 - y, 4), want) << "image row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strips, LzwLayout,
    ::testing::Values(
        // The third strip's codes run on past its two rows; the surplus is dropped.
        LayoutCase{"ThreeStrips", 4,
                   {EncodeLzw(Rows(0, 4)), EncodeLzw(Rows(4, 8)), EncodeLzw(Rows(8, 12))},
                   FILTER_OK, 10},
        LayoutCase{"TwoStripsLeaveLastRowsZero", 4, {EncodeLzw(Rows(0, 4)), EncodeLzw(Rows(4, 8))},
                   FILTER_OK, 8},
        LayoutCase{"FourthStripReadable", 4,
                   {EncodeLzw(Rows(0, 4)), EncodeLzw(Rows(4, 8)), EncodeLzw(Rows(8, 10)),
                    EncodeLzw(Rows(0, 1))},
                   FILTER_OK, 10},
        LayoutCase{"FourthStripDamaged", 4,
                   {EncodeLzw(Rows(0, 4)), EncodeLzw(Rows(4, 8)), EncodeLzw(Rows(8, 10)), kDamaged},
                   FILTER_ERR_BAD_DATA, 0},
        LayoutCase{"FourthStripEmpty", 4,
                   {EncodeLzw(Rows(0, 4)), EncodeLzw(Rows(4, 8)), EncodeLzw(Rows(8, 10)), {}},
                   FILTER_ERR_BAD_DATA, 0},
        LayoutCase{"MoreRowsPerStripThanImage", 20, {EncodeLzw(Rows(0, 10)), EncodeLzw(Rows(0, 10))},
                   FILTER_ERR_OUT_OF_RANGE, 0},
        LayoutCase{"SecondStripDamaged", 4, {EncodeLzw(Rows(0, 4)), kDamaged},
                   FILTER_ERR_BAD_DATA, 0}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

TEST(LzwLayout, ShortStripShowsZerosNotTheStripBefore) {
    // The second strip yields one byte of its twelve: the rest of its rows
    // must not repeat the first strip's bytes.
    LzwTiffImage image;
    image.strips = {EncodeLzw(Rows(0, 4)), EncodeLzw({99}), EncodeLzw(Rows(8, 10))};
    LzwDecoded decoded = DecodeLzwFile(BuildLzwTiff(image));
    ASSERT_EQ(decoded.result, FILTER_OK);
    EXPECT_EQ(RasterRow(decoded, 9, 3), ImageRow(0));
    EXPECT_EQ(RasterRow(decoded, 5, 3), (Bytes{99, 0, 0}));
    for (uint32_t r = 2; r < 5; r++) EXPECT_EQ(RasterRow(decoded, r, 3), Bytes(3, 0));
    EXPECT_EQ(RasterRow(decoded, 0, 3), ImageRow(9));
}

// One 3 x 4 strip image whose single strip offset is given: the file's size
// does not depend on the value, so it can be aimed at the end of the data.
Bytes WithStripOffset(uint32_t offset, bool byteCounts) {
    TiffBuilder tiff(ByteOrder::Little);
    tiff.Long(kImageWidth, {3}).Long(kImageLength, {4}).Short(kBitsPerSample, {8}).Short(kCompression, {5}).Short(kPhotometric, {1});
    tiff.Long(kRowsPerStrip, {4});
    tiff.AddBlob(EncodeLzw(Rows(0, 4)));
    tiff.Long(kStripOffsets, {offset});
    if (byteCounts) tiff.Long(kStripByteCounts, {4});
    return tiff.Build();
}

TEST(LzwLayout, StripOffsetsAtOrPastTheEnd) {
    for (bool byteCounts : {true, false}) {
        const uint32_t size = static_cast<uint32_t>(WithStripOffset(0, byteCounts).size());
        for (uint32_t offset : {size, size + 1, 0x80000000u, 0xFFFFFFFFu}) {
            LzwDecoded decoded = DecodeLzwFile(WithStripOffset(offset, byteCounts));
            EXPECT_EQ(decoded.result, FILTER_ERR_BAD_DATA)
                << "offset " << offset << " in " << size << " bytes, byte counts " << byteCounts;
        }
    }
}

// --- Strip sizes against the input buffer ---------------------------------

const Bytes kEightBytes = {1, 2, 3, 4, 5, 6, 7, 8};

struct SizeCase {
    const char *name;
    bool byteCounts;
    std::vector<Bytes> strips;
    FilterResult result;
    Bytes row;
};

// A failing case is named by its name, not dumped as bytes.
void PrintTo(const SizeCase &c, std::ostream *out) { *out << c.name; }

class LzwStripSize : public ::testing::TestWithParam<SizeCase> {};

// One row of eight 8-bit pixels per strip: S = 8, so a strip without a byte
// count is taken to have 8 + 8 / 16 = 8 bytes.
TEST_P(LzwStripSize, DecodesFromTheBytesRead) {
    const SizeCase &c = GetParam();
    LzwTiffImage image;
    image.width = 8;
    image.height = static_cast<uint32_t>(c.strips.size());
    image.rowsPerStrip = 1;
    image.byteCounts = c.byteCounts;
    image.strips = c.strips;
    LzwDecoded decoded = DecodeLzwFile(BuildLzwTiff(image));
    ASSERT_EQ(decoded.result, c.result);
    if (c.result == FILTER_OK) {
        for (uint32_t r = 0; r < image.height; r++) EXPECT_EQ(RasterRow(decoded, r, 8), c.row);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, LzwStripSize,
    ::testing::Values(
        SizeCase{"Fits", true, {EncodeLzw(Bytes(8, 5))}, FILTER_OK, Bytes(8, 5)},
        SizeCase{"FifteenBytesEnlargeTo16", true, {PaddedLzwStream(15)}, FILTER_OK, kEightBytes},
        SizeCase{"ThirtyTwoBytesEnlargeTo34", true, {PaddedLzwStream(32)}, FILTER_OK, kEightBytes},
        SizeCase{"EnlargedTwice", true, {PaddedLzwStream(15), PaddedLzwStream(34), PaddedLzwStream(12)},
                 FILTER_OK, kEightBytes},
        // Without byte counts only 8 bytes are read: the codes after the
        // three that fit are cut off and the row ends there.
        SizeCase{"CutWithoutByteCounts", false, {PaddedLzwStream(15)}, FILTER_OK,
                 {1, 2, 3, 0, 0, 0, 0, 0}},
        SizeCase{"WholeWithoutByteCounts", false, {EncodeLzw(Bytes(8, 5)), EncodeLzw(Bytes(8, 5))},
                 FILTER_OK, Bytes(8, 5)}),
    [](const ::testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

TEST(LzwStripSize, CutStreamReallyNeedsItsLastBytes) {
    // The premise of CutWithoutByteCounts: the first eight bytes give three codes.
    Bytes stream = PaddedLzwStream(15);
    stream.resize(8);
    Expansion expansion = Expand(stream, 8);
    EXPECT_EQ(expansion.output, (Bytes{1, 2, 3}));
}

TEST(LzwStripSize, ByteCountBeyondTheData) {
    LzwTiffImage image;
    image.height = 4;
    image.strips = {EncodeLzw(Rows(0, 4))};
    Bytes file = BuildLzwTiff(image);
    for (uint32_t count : {100000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        TiffBuilder tiff(ByteOrder::Big);
        tiff.Long(kImageWidth, {3}).Long(kImageLength, {4}).Short(kBitsPerSample, {8}).Short(kCompression, {5}).Short(kPhotometric, {1});
        tiff.Long(kRowsPerStrip, {4});
        tiff.Long(kStripOffsets, {tiff.AddBlob(image.strips[0])}).Long(kStripByteCounts, {count});
        EXPECT_EQ(DecodeLzwFile(tiff.Build()).result, FILTER_ERR_BAD_DATA) << "count " << count;
    }
}

// The kernel's one test of room holds for capacities below 2^31 only, so the
// image driver refuses a larger strip itself, before anything is allocated,
// whatever the other sizes allow: rows of 2^16 bytes, 2^15 rows a strip.
TEST(LzwStripSize, StripsOf2To31BytesAreRefusedBeforeTheKernel) {
    for (uint32_t rowsPerStrip : {0x8000u, 0xFFFFu}) {
        TiffContext context;
        memset(&context, 0, sizeof context);
        context.compression = 5;
        context.predictor = 1;
        context.samplesPerPixel = 1;
        context.bitsPerPixel = 8;
        context.width = context.rowBytes = 0x10000;
        context.height = context.rowsPerStrip = rowsPerStrip;
        EXPECT_EQ(DecodeLzwImage(&context), FILTER_ERR_NO_MEMORY) << rowsPerStrip;
        EXPECT_EQ(context.pixels, nullptr);
    }
}

// One pixel per strip: S = 1 gives an input buffer for 1 + 0 = 0 strip bytes
// (the lowest bit cleared). Without byte counts nothing is read.
TEST(LzwStripSize, NoRoomWithoutByteCounts) {
    LzwTiffImage image;
    image.width = 1;
    image.height = 2;
    image.rowsPerStrip = 1;
    image.strips = {EncodeLzw({42}), EncodeLzw({43})};
    image.byteCounts = false;
    EXPECT_EQ(DecodeLzwFile(BuildLzwTiff(image)).result, FILTER_ERR_BAD_DATA);
    image.byteCounts = true;
    LzwDecoded decoded = DecodeLzwFile(BuildLzwTiff(image));
    ASSERT_EQ(decoded.result, FILTER_OK);
    EXPECT_EQ(RasterRow(decoded, 1, 4), (Bytes{42, 0, 0, 0}));
    EXPECT_EQ(RasterRow(decoded, 0, 4), (Bytes{43, 0, 0, 0}));
}

// Two strips stored back to back decode as when they lie apart, and the
// cursor ends just after the last strip.
TEST(LzwLayout, StripsBackToBack) {
    Bytes first = EncodeLzw(Rows(0, 4));
    Bytes second = EncodeLzw(Rows(4, 8));
    Bytes both(first);
    both.insert(both.end(), second.begin(), second.end());

    TiffBuilder tiff(ByteOrder::Little);
    tiff.Long(kImageWidth, {3}).Long(kImageLength, {8}).Short(kBitsPerSample, {8}).Short(kCompression, {5}).Short(kPhotometric, {1});
    tiff.Long(kRowsPerStrip, {4});
    uint32_t offset = tiff.AddBlob(both);
    tiff.Long(kStripOffsets, {offset, offset + static_cast<uint32_t>(first.size())});
    tiff.Long(kStripByteCounts, {static_cast<uint32_t>(first.size()), static_cast<uint32_t>(second.size())});
    LzwDecoded adjacent = DecodeLzwFile(tiff.Build());

    LzwTiffImage apart;
    apart.height = 8;
    apart.strips = {first, Bytes(7, 0xAB), second};   // the middle strip holds no rows
    apart.strips.erase(apart.strips.begin() + 1);
    LzwDecoded separate = DecodeLzwFile(BuildLzwTiff(apart));

    ASSERT_EQ(adjacent.result, FILTER_OK);
    ASSERT_EQ(separate.result, FILTER_OK);
    EXPECT_EQ(adjacent.raster, separate.raster);
    EXPECT_EQ(RasterRow(adjacent, 0, 3), ImageRow(7));
    EXPECT_EQ(adjacent.cursorOffset, offset + both.size());
}

// The two rules that end a strip's code reading (lzw.h), against the
// three-pass algorithm, which reads every code of the strip first.
Codes ClearsThenBytes(size_t clears) {
    Codes codes(clears, kClear);
    codes.insert(codes.end(), {65, 66, kEnd});
    return codes;
}

// A strip that fills its 4 bytes at once, then runs on past the width
// schedule: 4000 codes without a ClearCode.
Codes FullThenScheduleOverflow() {
    Codes codes{kClear, 65, 66, 67, 68};
    for (uint16_t i = 0; codes.size() < 4005; i++) codes.push_back(65 + i % 20);
    return codes;
}

TEST(LzwBoundedReading, ClearCodeRunsAndReadingThatEndsWithTheRows) {
    struct Case {
        const char *what;
        Codes codes;
        uint32_t capacity;
        FilterResult result;     // ours, and the reference with the two rules
        FilterResult threePass;  // Unpack and Expand as first built
        Bytes output;
    };
    const Case cases[] = {
        {"32 ClearCodes in a row are read past", ClearsThenBytes(LZW_MAX_CLEAR_RUN), 10, FILTER_OK,
         FILTER_OK, {65, 66}},
        {"33 refuse the strip", ClearsThenBytes(LZW_MAX_CLEAR_RUN + 1), 10, FILTER_ERR_BAD_DATA,
         FILTER_OK, {}},
        {"so do 33 after a full strip", [] {
             Codes codes{kClear, 65, 66};
             Codes run = ClearsThenBytes(LZW_MAX_CLEAR_RUN + 1);
             codes.insert(codes.end(), run.begin(), run.end());
             return codes;
         }(),
         2, FILTER_ERR_BAD_DATA, FILTER_OK, {65, 66}},
        {"an overflow past the full rows is never read", FullThenScheduleOverflow(), 4, FILTER_OK,
         FILTER_ERR_BAD_DATA, {65, 66, 67, 68}},
        {"one the rows still need refuses the strip", FullThenScheduleOverflow(), 5000,
         FILTER_ERR_BAD_DATA, FILTER_ERR_BAD_DATA, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stream = PackLzwCodes(c.codes);
        Expansion expansion = Expand(stream, c.capacity);
        EXPECT_EQ(expansion.result, c.result);
        if (c.result == FILTER_OK) {
            EXPECT_EQ(expansion.output, c.output);
        }
        std::vector<LzwStringEntry> table(LZW_TABLE_SIZE);
        InitLzwStringTable(table.data());
        std::vector<uint16_t> codes(stream.size() + 1);
        Bytes output(c.capacity + 1);
        FilterResult threePass = UnpackLzwCodes(stream.data(), codes.data(), (uint32_t)stream.size());
        if (threePass == FILTER_OK)
            threePass = ExpandLzwCodes(table.data(), codes.data(), output.data(), c.capacity);
        EXPECT_EQ(threePass, c.threePass);
    }
}

// One-row strips whose offsets and byte counts share one array, every strip
// pointing at the same half-file run of 9-bit ClearCodes: read to its end by
// every strip, the run cost the square of the file's size (minutes for this
// 1 MiB file). The first strip now stops at its 33rd ClearCode.
TEST(LzwBoundedReading, StripsSharingOneRunOfClearCodesEndAtOnce) {
    const uint32_t kHalf = 512 * 1024;
    const uint32_t strips = 100000;
    TiffBuilder tiff(ByteOrder::Little);
    tiff.Long(kImageWidth, {1}).Long(kImageLength, {strips}).Short(kBitsPerSample, {8});
    tiff.Short(kCompression, {5}).Short(kPhotometric, {1}).Long(kRowsPerStrip, {1});
    Bytes values;
    for (uint32_t i = 0; i < strips; i++)
        for (int b = 0; b < 4; b++) values.push_back((uint8_t)(kHalf >> (8 * b)));
    uint32_t array = tiff.AddBlob(values);
    ASSERT_LT(array + values.size(), kHalf);
    tiff.AddBlob(Bytes(kHalf - (array + values.size()), 0));
    Bytes run = PackLzwCodes(Codes(kHalf * 8 / 9, kClear));
    run.resize(kHalf, 0);
    ASSERT_EQ(tiff.AddBlob(run), kHalf);
    tiff.RawEntry(kStripOffsets, kTypeLong, strips, array).RawEntry(kStripByteCounts, kTypeLong, strips, array);
    Bytes file = tiff.Build();

    CpuStopwatch watch;
    BitmapResult record;
    memset(&record, 0, sizeof record);
    EXPECT_EQ(ConvertBufferToBitmap(&record, file.data(), (uint32_t)file.size()), FILTER_ERR_BAD_DATA);
    EXPECT_EQ(record.bitmap, nullptr);
    const long took = watch.Milliseconds();
    // A bound on the work, not a speed target: milliseconds here against
    // minutes for reading the run once per strip.
    EXPECT_LT(took, ScaledBound(1000));
}

// Neither the strip buffer nor the raster is cleared whole: the bytes a
// short strip leaves unwritten, the rows never decoded and the row padding
// read as zero, also on a heap whose free blocks are dirty.
TEST(LzwImage, ShortStripMissingRowsAndPaddingStayZeroOnAReusedHeap) {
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
        // The strip buffer (its 200 bytes and the copy slack) and the raster.
        ASSERT_TRUE(DirtyHeap({200 + LZW_OUTPUT_SLACK, 520}));
        LzwDecoded decoded = DecodeLzwFile(file);
        ASSERT_EQ(decoded.result, FILTER_OK);
        EXPECT_EQ(decoded.raster, want) << "attempt " << attempt;
    }
}

}  // namespace
