// The directory reader on small hand-built files.
#include <gtest/gtest.h>

#include "filter/module.h"
#include "support/context_fixture.h"
#include "support/tiff_builder.h"
#include "tiff/directory.h"

namespace {

struct Loaded {
    FilterResult result;
    TiffContext context;
};

// Loads the file into a fresh context; the context's arrays are released,
// its scalar fields stay readable.
Loaded Load(const std::vector<uint8_t> &file) {
    Loaded loaded;
    loaded.context = ContextOver(file);
    loaded.result = LoadTiffImage(&loaded.context);
    FreeTiffContext(&loaded.context);
    return loaded;
}

const std::vector<std::vector<uint8_t>> kOneStrip = {std::vector<uint8_t>(10 * 3, 0x55)};

// A valid 10 x 3 8-bit gray image, plus whatever the test adds.
TiffBuilder &Gray(TiffBuilder &tiff) { return AddImage(tiff, ImageSpec(10, 3), kOneStrip); }

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int value : values) out.push_back(static_cast<uint8_t>(value));
    return out;
}

TEST(Header, RefusalsInOrder) {
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        FilterResult want;
        FilterReason reason;
    };
    std::vector<uint8_t> validHeaderOnly = Bytes({'I', 'I', 42, 0, 8, 0, 0, 0});
    std::vector<uint8_t> withEntry = validHeaderOnly;
    withEntry.push_back(1);
    const Case cases[] = {
        {"eight bytes", validHeaderOnly, FILTER_ERR_BAD_DATA, FILTER_REASON_TOO_SHORT},
        {"IM", Bytes({'I', 'M', 42, 0, 8, 0, 0, 0, 1}), FILTER_ERR_BYTE_ORDER, FILTER_REASON_NOT_TIFF},
        {"MM 2A 00 is 10752", Bytes({'M', 'M', 0x2A, 0, 0, 0, 0, 8, 1}), FILTER_ERR_VERSION, FILTER_REASON_VERSION},
        {"MM 43", Bytes({'M', 'M', 0, 43, 0, 0, 0, 8, 1}), FILTER_ERR_VERSION, FILTER_REASON_BIGTIFF},
        {"first offset 4", Bytes({'I', 'I', 42, 0, 4, 0, 0, 0, 1, 0}), FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OFFSET},
        {"first offset 7", Bytes({'I', 'I', 42, 0, 7, 0, 0, 0, 1, 0}), FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OFFSET},
        {"count's second byte beyond the data", withEntry, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OFFSET},
        {"first offset 2^31", Bytes({'I', 'I', 42, 0, 0, 0, 0, 0x80, 1, 0}), FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OFFSET},
        {"first offset 2^32-1", Bytes({'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0}),
         FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OFFSET},
        {"no entries", Bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}), FILTER_ERR_BAD_DATA, FILTER_REASON_EMPTY_DIRECTORY},
        {"entry one byte short", Bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 4, 0, 1, 0, 0, 0, 10, 0, 0}),
         FILTER_ERR_OUT_OF_RANGE, FILTER_REASON_DIRECTORY_OUTSIDE},
        {"65535 entries in a small file", Bytes({'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF, 0}),
         FILTER_ERR_OUT_OF_RANGE, FILTER_REASON_DIRECTORY_OUTSIDE},
    };
    for (const Case &c : cases) {
        Loaded loaded = Load(c.file);
        EXPECT_EQ(loaded.result, c.want) << c.name;
        EXPECT_EQ(loaded.context.reason, c.reason) << c.name << ": " << ReasonName(loaded.context.reason);
    }
}

TEST(Header, ByteOrderAndDirectoryPosition) {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        TiffBuilder tiff(order);
        Gray(tiff);
        std::vector<uint8_t> file = tiff.Build();
        TiffContext context = ContextOver(file);
        FilterResult status = 1;
        uint16_t count = ReadTiffHeader(&context, &status);
        EXPECT_EQ(status, FILTER_OK);
        EXPECT_EQ(count, 9);
        EXPECT_EQ(context.swapBytes, order == ByteOrder::Big ? 1 : 0);
        EXPECT_EQ(context.cursor, file.data() + tiff.DirectoryOffset(0) + 2);
        EXPECT_EQ(LoadTiffImage(&context), FILTER_OK);
        EXPECT_EQ(context.cursor, file.data() + tiff.DirectoryOffset(0) + 2 + 9 * 12);
        FreeTiffContext(&context);
    }
}

TEST(Header, NullStatusIsAllowed) {
    std::vector<uint8_t> file = Bytes({'X', 'X', 42, 0, 8, 0, 0, 0, 1});
    TiffContext context = ContextOver(file);
    EXPECT_EQ(ReadTiffHeader(&context, nullptr), 0);
}

TEST(Entries, ThirdEntryPastTheEndAfterTwoActedOn) {
    // Header, then a directory of 3 entries of which only 2 and 11 bytes are present.
    TiffBuilder tiff;
    tiff.Long(kImageWidth, {77}).Long(kImageLength, {5}).Long(kBitsPerSample, {8});
    std::vector<uint8_t> file = tiff.Build();
    file.resize(tiff.DirectoryOffset(0) + 2 + 12 * 2 + 11);
    Loaded loaded = Load(file);
    EXPECT_EQ(loaded.result, FILTER_ERR_OUT_OF_RANGE);
    EXPECT_EQ(loaded.context.width, 77u);
    EXPECT_EQ(loaded.context.height, 5u);
}

TEST(Entries, ValueFieldByteOrder) {
    // SHORT with count 1 takes the first SHORT of the field; other small types
    // take all four bytes as one number in the file's byte order.
    const uint8_t shortField[4] = {0x00, 0x05, 0x12, 0x34};
    TiffBuilder big(ByteOrder::Big);
    Gray(big).RawEntryBytes(kImageWidth, kTypeShort, 1, shortField);
    Loaded loaded = Load(big.Build());
    EXPECT_EQ(loaded.result, FILTER_OK);
    EXPECT_EQ(loaded.context.width, 5u);

    const uint8_t byteField[4] = {0x01, 0x00, 0x00, 0x00};
    TiffBuilder bigByte(ByteOrder::Big);
    Gray(bigByte).RawEntryBytes(kCompression, kTypeByte, 1, byteField);
    loaded = Load(bigByte.Build());
    EXPECT_EQ(loaded.result, FILTER_ERR_COMPRESSION);
    EXPECT_EQ(loaded.context.compression, 16777216u);

    TiffBuilder littleByte(ByteOrder::Little);
    Gray(littleByte).RawEntryBytes(kCompression, kTypeByte, 1, byteField);
    loaded = Load(littleByte.Build());
    EXPECT_EQ(loaded.result, FILTER_OK);
    EXPECT_EQ(loaded.context.compression, 1u);

    // A LONG with count 1 in a little-endian file, and a SHORT with count 3
    // whose field is an offset, not values.
    const uint8_t longField[4] = {0x10, 0x27, 0x00, 0x00};
    TiffBuilder littleLong(ByteOrder::Little);
    Gray(littleLong).RawEntryBytes(kImageLength, kTypeLong, 1, longField);
    loaded = Load(littleLong.Build());
    EXPECT_EQ(loaded.context.height, 10000u);
}

TEST(Entries, ShortPairInEntryAndArraysAtOffsets) {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        // Two SHORT strip offsets sit in the entry itself.
        TiffBuilder pair(order);
        pair.Long(kImageWidth, {4}).Long(kImageLength, {4}).Short(kBitsPerSample, {8}).Long(kRowsPerStrip, {2});
        uint32_t first = pair.AddBlob(std::vector<uint8_t>(8, 1));
        uint32_t second = pair.AddBlob(std::vector<uint8_t>(8, 2));
        pair.Short(kStripOffsets, {first, second});
        std::vector<uint8_t> file = pair.Build();
        TiffContext context = ContextOver(file);
        ASSERT_EQ(LoadTiffImage(&context), FILTER_OK);
        ASSERT_EQ(context.stripCount, 2u);
        EXPECT_EQ(context.stripOffsets[0], first);
        EXPECT_EQ(context.stripOffsets[1], second);
        EXPECT_EQ(context.stripByteCounts, nullptr);
        FreeTiffContext(&context);

        // Two LONGs are read from their offset, a single LONG from the entry.
        TiffBuilder longs(order);
        longs.Long(kImageWidth, {4}).Long(kImageLength, {4}).Short(kBitsPerSample, {8}).Long(kRowsPerStrip, {2});
        longs.Long(kStripOffsets, {first, second}).Long(kStripByteCounts, {8, 8});
        file = longs.Build();
        context.fileData = file.data();
        context.cursor = file.data();
        context.fileSize = static_cast<uint32_t>(file.size());
        ASSERT_EQ(LoadTiffImage(&context), FILTER_OK);
        ASSERT_EQ(context.stripCount, 2u);
        EXPECT_EQ(context.stripOffsets[1], second);
        ASSERT_NE(context.stripByteCounts, nullptr);
        EXPECT_EQ(context.stripByteCounts[1], 8u);
        FreeTiffContext(&context);
    }
}

TEST(Entries, ValueArrayRules) {
    std::vector<uint8_t> file(64, 0);
    for (int i = 0; i < 64; i++) file[i] = static_cast<uint8_t>(i);
    TiffContext context = ContextOver(file);
    context.cursor = file.data() + 3;
    context.swapBytes = 1;
    struct Case {
        const char *name;
        TiffEntry entry;
        std::vector<uint32_t> want;   // empty: null
    };
    const Case cases[] = {
        {"BYTE refused", {273, 1, 1, 7, 0}, {}},
        {"count 0", {273, 4, 0, 7, 0}, {}},
        {"LONG in entry", {273, 4, 1, 0x12345678, 0}, {0x12345678}},
        {"SHORT pair in entry", {273, 3, 2, 5, 6}, {5, 6}},
        {"SHORTs at offset", {273, 3, 3, 10, 0}, {0x0A0B, 0x0C0D, 0x0E0F}},
        {"LONGs at offset", {273, 4, 2, 56, 0}, {0x38393A3B, 0x3C3D3E3F}},
        {"SHORTs ending at the end", {273, 3, 2 + 2, 56, 0}, {0x3839, 0x3A3B, 0x3C3D, 0x3E3F}},
        {"one byte past the end", {273, 4, 2, 57, 0}, {}},
        {"offset at the end", {273, 4, 2, 64, 0}, {}},
        {"offset 2^31", {273, 4, 2, 0x80000000u, 0}, {}},
        {"count 2^31", {273, 4, 0x80000000u, 8, 0}, {}},
        {"count wraps the size", {273, 4, 0x40000001u, 0, 0}, {}},
    };
    for (const Case &c : cases) {
        uint32_t *values = ReadValueArray(&context, &c.entry);
        EXPECT_EQ(context.cursor, file.data() + 3) << c.name;
        if (c.want.empty()) {
            EXPECT_EQ(values, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(values, nullptr) << c.name;
        for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(values[i], c.want[i]) << c.name;
        ReleaseBlock(values);
    }
}

TEST(Entries, RationalRules) {
    std::vector<uint8_t> file(32, 0);
    file[16] = 1;   // big-endian numerator 0x01000000 + ... at 16
    file[23] = 3;
    TiffContext context = ContextOver(file);
    context.swapBytes = 1;
    TiffRational rational = {7, 9};
    TiffEntry entry = {282, 5, 1, 16, 0};
    EXPECT_EQ(ReadRational(&context, &entry, &rational), 1);
    EXPECT_EQ(rational.numerator, 0x01000000u);
    EXPECT_EQ(rational.denominator, 3u);
    for (uint32_t offset : {25u, 32u, 0xFFFFFFFCu, 0x80000000u}) {
        rational = {7, 9};
        entry.value = offset;
        EXPECT_EQ(ReadRational(&context, &entry, &rational), 0) << offset;
        EXPECT_EQ(rational.numerator, 7u);
        EXPECT_EQ(rational.denominator, 9u);
    }
    entry.value = 24;
    EXPECT_EQ(ReadRational(&context, &entry, &rational), 1);
}

TEST(Tags, RefusalsAndTheirCodes) {
    struct Case {
        const char *name;
        void (*add)(TiffBuilder &);
        FilterResult want;
        FilterReason reason;
    };
    const Case cases[] = {
        {"NewSubfileType 2: a page", [](TiffBuilder &t) { t.Long(kNewSubfileType, {2}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_PAGE},
        {"NewSubfileType 3: page bit decides", [](TiffBuilder &t) { t.Long(kNewSubfileType, {3}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_PAGE},
        {"NewSubfileType 8 accepted", [](TiffBuilder &t) { t.Long(kNewSubfileType, {8}); }, FILTER_OK, FILTER_REASON_NONE},
        {"SubfileType 3: a page", [](TiffBuilder &t) { t.Short(kSubfileType, {3}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_PAGE},
        {"SubfileType 1 accepted", [](TiffBuilder &t) { t.Short(kSubfileType, {1}); }, FILTER_OK, FILTER_REASON_NONE},
        {"BitsPerSample 8,8,16", [](TiffBuilder &t) { t.Short(kBitsPerSample, {8, 8, 16}); }, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE},
        {"BitsPerSample three BYTEs", [](TiffBuilder &t) { t.Entry(kBitsPerSample, kTypeByte, {8, 8, 8}); },
         FILTER_ERR_OUT_OF_RANGE, FILTER_REASON_VALUE_ARRAY},
        {"BitsPerSample count 4", [](TiffBuilder &t) { t.Short(kBitsPerSample, {8, 8, 8, 8}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_SAMPLES_PER_PIXEL},
        {"BitsPerSample count 2", [](TiffBuilder &t) { t.Short(kBitsPerSample, {8, 8}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_SAMPLES_PER_PIXEL},
        {"BitsPerSample 1 with 3 samples", [](TiffBuilder &t) { t.Short(kBitsPerSample, {1}).Short(kSamplesPerPixel, {3}); },
         FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE},
        {"BitsPerSample 16", [](TiffBuilder &t) { t.Short(kBitsPerSample, {16}); }, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE},
        {"Compression 7", [](TiffBuilder &t) { t.Short(kCompression, {7}); }, FILTER_ERR_COMPRESSION, FILTER_REASON_COMPRESSION},
        {"Compression 3", [](TiffBuilder &t) { t.Short(kCompression, {3}); }, FILTER_ERR_COMPRESSION, FILTER_REASON_COMPRESSION},
        {"Compression 32773", [](TiffBuilder &t) { t.Short(kCompression, {32773}); }, FILTER_OK, FILTER_REASON_NONE},
        {"Orientation 2", [](TiffBuilder &t) { t.Short(kOrientation, {2}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_ORIENTATION},
        {"SamplesPerPixel 2", [](TiffBuilder &t) { t.Short(kSamplesPerPixel, {2}); }, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLES_PER_PIXEL},
        {"SamplesPerPixel 4", [](TiffBuilder &t) { t.Short(kSamplesPerPixel, {4}); }, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLES_PER_PIXEL},
        {"PlanarConfiguration 2", [](TiffBuilder &t) { t.Short(kPlanarConfiguration, {2}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_PLANAR},
        {"T4Options 7 accepted", [](TiffBuilder &t) { t.Long(kT4Options, {7}); }, FILTER_OK, FILTER_REASON_NONE},
        {"T4Options 8", [](TiffBuilder &t) { t.Long(kT4Options, {8}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_FAX_OPTIONS},
        {"T6Options 3 accepted", [](TiffBuilder &t) { t.Long(kT6Options, {3}); }, FILTER_OK, FILTER_REASON_NONE},
        {"T6Options 4", [](TiffBuilder &t) { t.Long(kT6Options, {4}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_FAX_OPTIONS},
        {"Predictor 2 accepted", [](TiffBuilder &t) { t.Short(kPredictor, {2}); }, FILTER_OK, FILTER_REASON_NONE},
        {"Predictor 3", [](TiffBuilder &t) { t.Short(kPredictor, {3}); }, FILTER_ERR_COMPRESSION, FILTER_REASON_PREDICTOR},
        {"XResolution outside", [](TiffBuilder &t) { t.RawEntry(kXResolution, kTypeRational, 1, 0xFFFFFFFCu); },
         FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
        {"YResolution outside", [](TiffBuilder &t) { t.RawEntry(kYResolution, kTypeRational, 1, 0x80000000u); },
         FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
        {"XPosition outside", [](TiffBuilder &t) { t.RawEntry(kXPosition, kTypeRational, 1, 100000); }, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
        {"YPosition outside", [](TiffBuilder &t) { t.RawEntry(kYPosition, kTypeRational, 1, 100000); }, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
        {"XPosition denominator 0", [](TiffBuilder &t) { t.Rational(kXPosition, 5, 0); }, FILTER_ERR_BAD_DATA, FILTER_REASON_ZERO_DENOMINATOR},
        {"YPosition denominator 0", [](TiffBuilder &t) { t.Rational(kYPosition, 5, 0); }, FILTER_ERR_BAD_DATA, FILTER_REASON_ZERO_DENOMINATOR},
        {"XResolution denominator 0", [](TiffBuilder &t) { t.Rational(kXResolution, 72, 0); }, FILTER_ERR_BAD_DATA, FILTER_REASON_ZERO_DENOMINATOR},
        {"YResolution denominator 0", [](TiffBuilder &t) { t.Rational(kYResolution, 72, 0); }, FILTER_ERR_BAD_DATA, FILTER_REASON_ZERO_DENOMINATOR},
        {"ColorMap of BYTEs", [](TiffBuilder &t) { t.Entry(kColorMap, kTypeByte, {1, 2, 3, 4, 5, 6}); },
         FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
        {"GrayResponseCurve count 0", [](TiffBuilder &t) { t.RawEntry(kGrayResponseCurve, kTypeShort, 0, 0); }, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
        {"TransferFunction outside", [](TiffBuilder &t) { t.RawEntry(kTransferFunction, kTypeShort, 768, 8); }, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
        {"StripOffsets of RATIONAL", [](TiffBuilder &t) { t.Rational(kStripOffsets, 8, 1); }, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
        {"StripByteCounts one byte past", [](TiffBuilder &t) { t.RawEntry(kStripByteCounts, kTypeLong, 3, 0xFFFFFFF4u); },
         FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
        {"ImageWidth 0", [](TiffBuilder &t) { t.Long(kImageWidth, {0}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_NO_SIZE},
        {"ImageLength 0", [](TiffBuilder &t) { t.Long(kImageLength, {0}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_NO_SIZE},
        {"unknown tags 253, 300, 305 and 65000", [](TiffBuilder &t) {
             t.Long(253, {1}).Long(300, {1}).Entry(305, kTypeAscii, {'a', 'b', 'c', 'd', 'e', 0}).Short(65000, {9});
         }, FILTER_OK, FILTER_REASON_NONE},
        {"row bits do not fit 32 bits", [](TiffBuilder &t) { t.Long(kImageWidth, {0x20000000u}).Short(kBitsPerSample, {8}); },
         FILTER_ERR_BAD_DATA, FILTER_REASON_ROW_TOO_LARGE},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        Gray(tiff);
        c.add(tiff);
        Loaded loaded = Load(tiff.Build());
        EXPECT_EQ(loaded.result, c.want) << c.name;
        EXPECT_EQ(loaded.context.reason, c.reason) << c.name << ": " << ReasonName(loaded.context.reason);
    }
}

TEST(Tags, RequiredValuesMissing) {
    TiffBuilder noStrips;
    noStrips.Long(kImageWidth, {10}).Long(kImageLength, {3}).Short(kBitsPerSample, {8});
    EXPECT_EQ(Load(noStrips.Build()).result, FILTER_ERR_BAD_DATA);
    EXPECT_EQ(Load(noStrips.Build()).context.reason, FILTER_REASON_NO_STRIPS);
    TiffBuilder noWidth;
    noWidth.Long(kImageLength, {3}).Short(kBitsPerSample, {8}).Strips(kOneStrip);
    EXPECT_EQ(Load(noWidth.Build()).result, FILTER_ERR_BAD_DATA);
    EXPECT_EQ(Load(noWidth.Build()).context.reason, FILTER_REASON_NO_SIZE);
    TiffBuilder noHeight;
    noHeight.Long(kImageWidth, {3}).Short(kBitsPerSample, {8}).Strips(kOneStrip);
    EXPECT_EQ(Load(noHeight.Build()).result, FILTER_ERR_BAD_DATA);
    // Everything else has a default: 1-bit, one sample, uncompressed.
    TiffBuilder minimal;
    minimal.Long(kImageWidth, {10}).Long(kImageLength, {3}).Strips(kOneStrip);
    Loaded loaded = Load(minimal.Build());
    EXPECT_EQ(loaded.result, FILTER_OK);
    EXPECT_EQ(loaded.context.bitsPerPixel, 1u);
    EXPECT_EQ(loaded.context.rowBytes, 2u);
    EXPECT_EQ(loaded.context.xDpi, 300u);
}

TEST(Tags, SamplesAndDepth) {
    struct Case {
        const char *name;
        void (*add)(TiffBuilder &);
        uint32_t samples, bitsPerSample, bitsPerPixel;
    };
    const Case cases[] = {
        {"8,8,8 at an offset", [](TiffBuilder &t) { t.Short(kBitsPerSample, {8, 8, 8}); }, 3, 8, 24},
        {"24 as one value", [](TiffBuilder &t) { t.Short(kBitsPerSample, {24}); }, 1, 24, 24},
        {"4 bits", [](TiffBuilder &t) { t.Short(kBitsPerSample, {4}); }, 1, 4, 4},
        {"SamplesPerPixel read later wins", [](TiffBuilder &t) { t.Short(kBitsPerSample, {8, 8, 8}).Short(kSamplesPerPixel, {1}); }, 1, 8, 8},
        {"BitsPerSample read later wins", [](TiffBuilder &t) { t.Short(kSamplesPerPixel, {1}).Short(kBitsPerSample, {8, 8, 8}); }, 3, 8, 24},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        tiff.Long(kImageWidth, {10}).Long(kImageLength, {3}).Strips(kOneStrip);
        c.add(tiff);
        Loaded loaded = Load(tiff.Build());
        ASSERT_EQ(loaded.result, FILTER_OK) << c.name;
        EXPECT_EQ(loaded.context.samplesPerPixel, c.samples) << c.name;
        EXPECT_EQ(loaded.context.bitsPerSample, c.bitsPerSample) << c.name;
        EXPECT_EQ(loaded.context.bitsPerPixel, c.bitsPerPixel) << c.name;
    }
}

TEST(Tags, RowBytesByDepth) {
    const uint32_t depths[][2] = {{1, 2}, {4, 5}, {8, 10}, {24, 30}};
    for (const auto &depth : depths) {
        TiffBuilder tiff;
        tiff.Long(kImageWidth, {10}).Long(kImageLength, {3}).Short(kBitsPerSample, {depth[0]}).Strips(kOneStrip);
        Loaded loaded = Load(tiff.Build());
        ASSERT_EQ(loaded.result, FILTER_OK);
        EXPECT_EQ(loaded.context.rowBytes, depth[1]) << depth[0];
    }
}

TEST(Tags, StripByteCountsKeptOnlyWhenComplete) {
    std::vector<std::vector<uint8_t>> strips(4, std::vector<uint8_t>(10, 1));
    struct Case {
        const char *name;
        bool countsFirst;
        std::vector<uint32_t> counts;
        bool kept;
    };
    const Case cases[] = {
        {"3 after 4 offsets", false, {10, 10, 10}, false},
        {"3 before 4 offsets", true, {10, 10, 10}, false},
        {"4 before 4 offsets", true, {10, 10, 10, 10}, true},
        {"5 after 4 offsets", false, {10, 10, 10, 10, 10}, true},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        tiff.Long(kImageWidth, {10}).Long(kImageLength, {4}).Short(kBitsPerSample, {8}).Long(kRowsPerStrip, {1});
        std::vector<uint32_t> offsets;
        for (const auto &strip : strips) offsets.push_back(tiff.AddBlob(strip));
        if (c.countsFirst) tiff.Long(kStripByteCounts, c.counts);
        tiff.Long(kStripOffsets, offsets);
        if (!c.countsFirst) tiff.Long(kStripByteCounts, c.counts);
        std::vector<uint8_t> file = tiff.Build();
        TiffContext context = ContextOver(file);
        EXPECT_EQ(LoadTiffImage(&context), FILTER_OK) << c.name;
        EXPECT_EQ(context.stripCount, 4u);
        EXPECT_EQ(context.stripByteCounts != nullptr, c.kept) << c.name;
        FreeTiffContext(&context);
    }
}

TEST(Tags, RowsPerStripDefaults) {
    struct Case {
        int strips;
        bool present;
        uint32_t rowsPerStrip;
        uint32_t want;
    };
    const Case cases[] = {
        {2, false, 0, 100},
        {1, true, 16, 100},
        {2, true, 0xFFFFFFFFu, 100},
        {2, true, 0, 100},
        {2, true, 50, 50},
        {7, true, 16, 16},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        tiff.Long(kImageWidth, {8}).Long(kImageLength, {100}).Short(kBitsPerSample, {8});
        if (c.present) tiff.Long(kRowsPerStrip, {c.rowsPerStrip});
        tiff.Strips(std::vector<std::vector<uint8_t>>(c.strips, std::vector<uint8_t>(8, 0)));
        Loaded loaded = Load(tiff.Build());
        ASSERT_EQ(loaded.result, FILTER_OK);
        EXPECT_EQ(loaded.context.rowsPerStrip, c.want) << c.strips << " " << c.rowsPerStrip;
    }
}

TEST(Tags, ResolutionAndUnit) {
    struct Case {
        const char *name;
        void (*add)(TiffBuilder &);
        uint32_t xDpi, yDpi;
    };
    const Case cases[] = {
        {"absent", [](TiffBuilder &) {}, 300, 300},
        {"72/1 inch", [](TiffBuilder &t) { t.Rational(kXResolution, 72, 1).Rational(kYResolution, 144, 1).Short(kResolutionUnit, {2}); }, 72, 144},
        {"118/1 centimetre", [](TiffBuilder &t) { t.Rational(kXResolution, 118, 1).Short(kResolutionUnit, {3}); }, 299, 762},
        {"centimetre, no resolution", [](TiffBuilder &t) { t.Short(kResolutionUnit, {3}); }, 762, 762},
        {"centimetre before the resolution", [](TiffBuilder &t) { t.Short(kResolutionUnit, {3}).Rational(kXResolution, 118, 1); }, 118, 762},
        {"centimetre twice", [](TiffBuilder &t) { t.Rational(kXResolution, 1000, 1).Short(kResolutionUnit, {3}).Short(kResolutionUnit, {3}); }, 6451, 1935},
        {"no unit", [](TiffBuilder &t) { t.Rational(kXResolution, 150, 2).Short(kResolutionUnit, {1}); }, 75, 300},
        {"1/2", [](TiffBuilder &t) { t.Rational(kXResolution, 1, 2); }, 0, 300},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        Gray(tiff);
        c.add(tiff);
        Loaded loaded = Load(tiff.Build());
        ASSERT_EQ(loaded.result, FILTER_OK) << c.name;
        EXPECT_EQ(loaded.context.xDpi, c.xDpi) << c.name;
        EXPECT_EQ(loaded.context.yDpi, c.yDpi) << c.name;
    }
}

TEST(Tags, RepeatedTagLastWins) {
    TiffBuilder tiff;
    Gray(tiff).Long(kImageWidth, {12});
    tiff.Short(kColorMap, std::vector<uint32_t>(768, 0x1234));
    tiff.Short(kColorMap, std::vector<uint32_t>(48, 0xFF00));
    std::vector<uint8_t> file = tiff.Build();
    TiffContext context = ContextOver(file);
    ASSERT_EQ(LoadTiffImage(&context), FILTER_OK);
    EXPECT_EQ(context.width, 12u);
    EXPECT_EQ(context.colorMapCount, 48u);
    EXPECT_EQ(context.colorMap[47], 0xFF00u);
    FreeTiffContext(&context);
}

TEST(Chain, SkippedAndRefusedDirectories) {
    struct Case {
        const char *name;
        void (*first)(TiffBuilder &);
        FilterResult want;
        uint32_t width;   // of the image taken, when accepted
    };
    const Case cases[] = {
        {"reduced resolution skipped", [](TiffBuilder &t) { t.Long(kNewSubfileType, {1}); }, FILTER_OK, 20},
        {"mask skipped", [](TiffBuilder &t) { t.Long(kNewSubfileType, {4}); }, FILTER_OK, 20},
        {"SubfileType 2 skipped", [](TiffBuilder &t) { t.Short(kSubfileType, {2}); }, FILTER_OK, 20},
        {"photometric 4 skipped", [](TiffBuilder &t) { t.Short(kPhotometric, {4}); }, FILTER_OK, 20},
        {"page refused, second never read", [](TiffBuilder &t) { t.Long(kNewSubfileType, {2}); }, FILTER_ERR_BAD_DATA, 0},
        {"failure in a skipped directory", [](TiffBuilder &t) { t.Long(kNewSubfileType, {1}).Short(kCompression, {7}); },
         FILTER_ERR_COMPRESSION, 0},
        {"first image taken", [](TiffBuilder &) {}, FILTER_OK, 10},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        Gray(tiff);
        c.first(tiff);
        tiff.NextDirectory();
        AddImage(tiff, ImageSpec(20, 4), {std::vector<uint8_t>(80, 1)});
        Loaded loaded = Load(tiff.Build());
        EXPECT_EQ(loaded.result, c.want) << c.name;
        if (c.want == FILTER_OK) {
            EXPECT_EQ(loaded.context.width, c.width) << c.name;
        }
        EXPECT_EQ(loaded.context.reason, c.want == FILTER_OK ? FILTER_REASON_NONE
                                         : c.want == FILTER_ERR_COMPRESSION ? FILTER_REASON_COMPRESSION
                                                                            : FILTER_REASON_PAGE)
            << c.name;
    }
}

TEST(Chain, EndsWithoutAnImage) {
    TiffBuilder alone;
    Gray(alone).Short(kPhotometric, {4});
    EXPECT_EQ(Load(alone.Build()).result, FILTER_ERR_BAD_DATA);
    EXPECT_EQ(Load(alone.Build()).context.reason, FILTER_REASON_NO_IMAGE);

    TiffBuilder linkPastEnd;
    Gray(linkPastEnd).Long(kNewSubfileType, {1});
    std::vector<uint8_t> file = linkPastEnd.Build();
    file.resize(file.size() - 1);   // the next-directory offset loses a byte
    EXPECT_EQ(Load(file).result, FILTER_ERR_BAD_DATA);
    EXPECT_EQ(Load(file).context.reason, FILTER_REASON_DIRECTORY_OUTSIDE);

    for (uint32_t next : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        TiffBuilder farAway;
        Gray(farAway).Long(kNewSubfileType, {1});
        farAway.LinkDirectoryToOffset(0, next);
        EXPECT_EQ(Load(farAway.Build()).result, FILTER_ERR_BAD_DATA) << next;
        EXPECT_EQ(Load(farAway.Build()).context.reason, FILTER_REASON_DIRECTORY_OUTSIDE) << next;
    }

    TiffBuilder emptyNext;
    Gray(emptyNext).Long(kNewSubfileType, {1});
    uint32_t zeroCount = emptyNext.AddBlob({0, 0, 0, 0});
    emptyNext.LinkDirectoryToOffset(0, zeroCount);
    EXPECT_EQ(Load(emptyNext.Build()).result, FILTER_ERR_BAD_DATA);
    EXPECT_EQ(Load(emptyNext.Build()).context.reason, FILTER_REASON_EMPTY_DIRECTORY);
}

TEST(Chain, LoopsEnd) {
    struct Case {
        const char *name;
        int directories;
        int from, to;
    };
    const Case cases[] = {
        {"to itself", 1, 0, 0},
        {"back to the first", 2, 1, 0},
        {"into the middle of a long chain", 9, 8, 3},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        for (int i = 0; i < c.directories; i++) {
            if (i > 0) tiff.NextDirectory();
            Gray(tiff).Long(kNewSubfileType, {1});
        }
        tiff.LinkDirectory(c.from, c.to);
        EXPECT_EQ(Load(tiff.Build()).result, FILTER_ERR_BAD_DATA) << c.name;
        EXPECT_EQ(Load(tiff.Build()).context.reason, FILTER_REASON_DIRECTORY_LOOP) << c.name;
    }
}

TEST(Chain, NextDirectoryMayStartInsideTheHeader) {
    // Unlike the first one, a next directory at offset 4 is read: its entry
    // count is the low half of the header's first-directory offset.
    std::vector<uint8_t> file = Bytes({'I', 'I', 42, 0, 0x0C, 0, 0, 0, 4, 0, 0, 0, 0, 0});
    TiffContext context = ContextOver(file);
    context.cursor = file.data() + 8;
    FilterResult status = 1;
    EXPECT_EQ(ReadNextDirectory(&context, &status), 0x0C);
    EXPECT_EQ(status, FILTER_OK);
    EXPECT_EQ(context.cursor, file.data() + 6);

    // A zero offset ends the chain with FILTER_OK; an offset whose count lies
    // beyond the data does not.
    file[8] = 0;
    context.cursor = file.data() + 8;
    EXPECT_EQ(ReadNextDirectory(&context, &status), 0);
    EXPECT_EQ(status, FILTER_OK);
    file[8] = 13;
    context.cursor = file.data() + 8;
    EXPECT_EQ(ReadNextDirectory(&context, &status), 0);
    EXPECT_EQ(status, FILTER_ERR_BAD_DATA);
}

}  // namespace

namespace {

// Tiled images and 24-bit images in another colour space than RGB are
// refused by validation, so GetImageInfo refuses them as the conversion does.
TEST(Validation, TiledAndNonRgbImagesAreRefused) {
    struct Case {
        const char *name;
        ImageSpec image;
        void (*add)(TiffBuilder &);
        FilterResult want;
        FilterReason reason;
    };
    auto none = [](TiffBuilder &) {};
    const Case cases[] = {
        {"TileWidth beside strips", ImageSpec(4, 4), [](TiffBuilder &t) { t.Short(kTileWidth, {16}); },
         FILTER_ERR_BAD_DATA, FILTER_REASON_TILED},
        {"TileLength beside strips", ImageSpec(4, 4), [](TiffBuilder &t) { t.Long(kTileLength, {16}); },
         FILTER_ERR_BAD_DATA, FILTER_REASON_TILED},
        // Before every other check: the pixel format is never looked at.
        {"tiled 16-bit", ImageSpec(4, 4).Bits(16),
         [](TiffBuilder &t) { t.Short(kTileWidth, {16}).Short(kTileLength, {16}); }, FILTER_ERR_BAD_DATA, FILTER_REASON_TILED},
        {"RGB", ImageSpec(4, 4).Rgb(), none, FILTER_OK, FILTER_REASON_NONE},
        {"CMYK", ImageSpec(4, 4).Rgb().Photometric(5), none, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_COLOR_SPACE},
        {"YCbCr", ImageSpec(4, 4).Rgb().Photometric(6), none, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_COLOR_SPACE},
        {"CIELab", ImageSpec(4, 4).Rgb().Photometric(8), none, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_COLOR_SPACE},
        {"ICCLab", ImageSpec(4, 4).Rgb().Photometric(9), none, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_COLOR_SPACE},
        {"ITULab", ImageSpec(4, 4).Rgb().Photometric(10), none, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_COLOR_SPACE},
        {"24 bits in one sample, YCbCr", ImageSpec(4, 4).Bits(24).Photometric(6), none,
         FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_COLOR_SPACE},
        {"BlackIsZero 24-bit", ImageSpec(4, 4).Rgb().Photometric(1), none, FILTER_OK, FILTER_REASON_NONE},
        {"8-bit marked YCbCr", ImageSpec(4, 4).Photometric(6), none, FILTER_OK, FILTER_REASON_NONE},
        // After the bits-per-pixel check: 16-bit samples stay a pixel format refusal.
        {"YCbCr 48-bit", ImageSpec(4, 4).Rgb().Bits(16).Photometric(6), none, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        AddImage(tiff, c.image, {std::vector<uint8_t>(48, 0)});
        c.add(tiff);
        std::vector<uint8_t> file = tiff.Build();
        uint32_t dimensions[2] = {7, 7};
        uint32_t dpi = 7;
        EXPECT_EQ(GetImageInfo(file.data(), static_cast<uint32_t>(file.size()), dimensions, &dpi),
                  c.want)
            << c.name;
        EXPECT_EQ(dimensions[0], c.want == FILTER_OK ? 4u : 0u) << c.name;
        TiffContext context = ContextOver(file);
        LoadTiffImage(&context);
        EXPECT_EQ(context.reason, c.reason) << c.name << ": " << ReasonName(context.reason);
        FreeTiffContext(&context);
    }
}

}  // namespace
