// The extended directory reader: BigTIFF's layout, the chain's pages and
// loops, tiles and planes, and the bounds of a hostile directory.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/tiff_builder.h"
#include "codecs/compressions.h"
#include "tiff/extended_directory.h"
#include "tiff/tags.h"

namespace {

ExtendedImage Read(const std::vector<uint8_t> &file, uint32_t page, FilterResult *result) {
    ExtendedImage image;
    *result = ReadExtendedImage(file.data(), static_cast<uint32_t>(file.size()), page, FindCompressionRules, &image);
    return image;
}

// A little-endian BigTIFF: the 16-byte header, then one directory at 16 of
// 20-byte entries (tag, type, 8-byte count, 8-byte value field), then an
// 8-byte link 0, then `tail`. Entries are (tag, type, count, value field).
struct BigEntry {
    uint16_t tag, type;
    uint64_t count, field;
};

void Put(std::vector<uint8_t> *out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> BigTiff(const std::vector<BigEntry> &entries, const std::vector<uint8_t> &tail) {
    std::vector<uint8_t> out = {'I', 'I', 43, 0, 8, 0, 0, 0};
    Put(&out, 16, 8);
    Put(&out, entries.size(), 8);
    for (const BigEntry &e : entries) {
        Put(&out, e.tag, 2);
        Put(&out, e.type, 2);
        Put(&out, e.count, 8);
        Put(&out, e.field, 8);
    }
    Put(&out, 0, 8);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(ExtendedDirectory, BigTiffEntriesWithEightByteCountsAndOffsets) {
    // 4 x 2 gray, two strips of one row whose offsets are LONG8 values in
    // the entry's 8-byte field, their byte counts SHORTs in it.
    const uint64_t dataAt = 16 + 8 + 9 * 20 + 8;
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> file = BigTiff(
        {{kImageWidth, kTypeShort, 1, 4},
         {kImageLength, kTypeLong, 1, 2},
         {kBitsPerSample, kTypeShort, 1, 8},
         {kCompression, kTypeShort, 1, 1},
         {kPhotometric, kTypeShort, 1, 1},
         {kStripOffsets, kTypeLong8, 1, dataAt},   // one LONG8 fits the field
         {kRowsPerStrip, kTypeShort, 1, 2},
         {kStripByteCounts, kTypeLong8, 1, 8},
         {kXResolution, kTypeRational, 1, 72ull | 1ull << 32}},
        pixels);
    FilterResult result;
    ExtendedImage image = Read(file, 0, &result);
    ASSERT_EQ(result, FILTER_OK) << image.reason;
    EXPECT_EQ(image.file.bigTiff, 1);
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.segmentCount, 1u);
    EXPECT_EQ(ReadArrayValue(&image.file, &image.offsets, 0), dataAt);
    EXPECT_EQ(ReadArrayValue(&image.file, &image.byteCounts, 0), 8u);
    EXPECT_EQ(image.xResolution.numerator, 72u);   // a RATIONAL fits BigTIFF's field
    EXPECT_EQ(image.xResolution.denominator, 1u);
}

TEST(ExtendedDirectory, BigTiffHeaderIsChecked) {
    struct Case {
        std::vector<uint8_t> header;
        FilterResult result;
        FilterReason reason;
    };
    const Case cases[] = {
        {{'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, FILTER_ERR_VERSION, FILTER_REASON_VERSION},
        {{'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0}, FILTER_ERR_VERSION, FILTER_REASON_VERSION},
        {{'I', 'I', 43, 0, 8, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OFFSET},
        {{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 1}, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OUTSIDE},
        {{'I', 'I', 44, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, FILTER_ERR_VERSION, FILTER_REASON_VERSION},
        {{'I', 'M', 42, 0, 8, 0, 0, 0, 16}, FILTER_ERR_BYTE_ORDER, FILTER_REASON_NOT_TIFF},
        {{'I', 'I', 42, 0, 8, 0, 0, 0}, FILTER_ERR_BAD_DATA, FILTER_REASON_TOO_SHORT},
    };
    for (const Case &c : cases) {
        FilterResult result;
        ExtendedImage image = Read(c.header, 0, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(image.reason, c.reason);
    }
}

// Three pages, a reduced-resolution image between the first two.
std::vector<uint8_t> ThreePages(uint32_t *offsets = nullptr) {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(2, 1), {{10, 11}}).Long(kNewSubfileType, {2});
    tiff.NextDirectory();
    AddImage(tiff, ImageSpec(1, 1), {{12}}).Long(kNewSubfileType, {1});
    tiff.NextDirectory();
    AddImage(tiff, ImageSpec(3, 1), {{13, 14, 15}}).Long(kNewSubfileType, {2});
    tiff.NextDirectory();
    AddImage(tiff, ImageSpec(4, 1), {{16, 17, 18, 19}}).Short(kPhotometric, {4});
    tiff.NextDirectory();
    AddImage(tiff, ImageSpec(5, 1), {{1, 2, 3, 4, 5}});
    std::vector<uint8_t> file = tiff.Build();
    if (offsets != nullptr)
        for (int i = 0; i < 5; i++) offsets[i] = tiff.DirectoryOffset(i);
    return file;
}

TEST(ExtendedDirectory, PagesAreTheMainImagesOfTheChain) {
    const std::vector<uint8_t> file = ThreePages();
    const uint32_t widths[] = {2, 3, 5};
    for (uint32_t page = 0; page < 3; page++) {
        FilterResult result;
        ExtendedImage image = Read(file, page, &result);
        ASSERT_EQ(result, FILTER_OK) << page;
        EXPECT_EQ(image.pageCount, 3u);
        EXPECT_EQ(image.page, page);
        EXPECT_EQ(image.width, widths[page]);
    }
    FilterResult result;
    ExtendedImage image = Read(file, 3, &result);
    EXPECT_EQ(result, FILTER_ERR_BAD_DATA);
    EXPECT_EQ(image.reason, FILTER_REASON_PAGE_MISSING);
    EXPECT_EQ(image.pageCount, 3u);
}

TEST(ExtendedDirectory, ALoopOrABrokenLinkEndsTheChainWhereItCloses) {
    struct Case {
        int from, to;   // directory `from` links to `to`; -2: to an offset past the end
        uint32_t pages;
    };
    const Case cases[] = {{0, 0, 1}, {4, 0, 5}, {2, 1, 3}, {4, 4, 5}, {2, -2, 3}, {1, -1, 2}};
    for (const Case &c : cases) {
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(2, 1), {{10, 11}});
        for (int i = 1; i < 5; i++) {
            tiff.NextDirectory();
            AddImage(tiff, ImageSpec(2 + i, 1), {std::vector<uint8_t>(2 + i, 9)});
        }
        if (c.to == -2) tiff.LinkDirectoryToOffset(c.from, 0xFFFFFFF0u);
        else tiff.LinkDirectory(c.from, c.to);
        std::vector<uint8_t> file = tiff.Build();
        FilterResult result;
        ExtendedImage image = Read(file, 0, &result);
        EXPECT_EQ(result, FILTER_OK) << c.from << " -> " << c.to;
        EXPECT_EQ(image.pageCount, c.pages) << c.from << " -> " << c.to;
        image = Read(file, c.pages, &result);
        EXPECT_EQ(image.reason, FILTER_REASON_PAGE_MISSING) << c.from << " -> " << c.to;
    }
}

TEST(ExtendedDirectory, TilesAndPlanesGiveTheSegmentGrid) {
    struct Case {
        uint32_t width, height, tileWidth, tileLength, samples, planar;
        uint32_t across, down, count;
    };
    const Case cases[] = {
        {37, 23, 16, 16, 3, 1, 3, 2, 6},
        {37, 23, 16, 16, 3, 2, 3, 2, 18},
        {32, 16, 16, 16, 1, 1, 2, 1, 2},
        {1, 1, 16, 32, 4, 2, 1, 1, 4},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        const uint32_t count = c.count;
        std::vector<uint32_t> offsets(count, 8), byteCounts(count, 1);
        tiff.Long(kImageWidth, {c.width}).Long(kImageLength, {c.height});
        tiff.Short(kBitsPerSample, std::vector<uint32_t>(c.samples, 8));
        tiff.Short(kSamplesPerPixel, {c.samples}).Short(kPhotometric, {c.samples >= 3 ? 2u : 1u});
        if (c.samples == 4) tiff.Short(kExtraSamples, {2});
        tiff.Short(kPlanarConfiguration, {c.planar});
        tiff.Short(kTileWidth, {c.tileWidth}).Short(kTileLength, {c.tileLength});
        tiff.Long(kTileOffsets, offsets).Long(kTileByteCounts, byteCounts);
        FilterResult result;
        ExtendedImage image = Read(tiff.Build(), 0, &result);
        ASSERT_EQ(result, FILTER_OK) << c.width << "x" << c.height << " reason " << image.reason;
        EXPECT_EQ(image.tiled, 1);
        EXPECT_EQ(image.segmentsAcross, c.across);
        EXPECT_EQ(image.segmentsDown, c.down);
        EXPECT_EQ(image.segmentCount, c.count);
        // One offset fewer than the grid needs is refused.
        TiffBuilder shortTable;
        shortTable.Long(kImageWidth, {c.width}).Long(kImageLength, {c.height});
        shortTable.Short(kBitsPerSample, std::vector<uint32_t>(c.samples, 8));
        shortTable.Short(kSamplesPerPixel, {c.samples}).Short(kPlanarConfiguration, {c.planar});
        if (c.samples == 4) shortTable.Short(kExtraSamples, {2});
        shortTable.Short(kTileWidth, {c.tileWidth}).Short(kTileLength, {c.tileLength});
        std::vector<uint32_t> fewer(count - 1 == 0 ? 1 : count - 1, 8);
        if (count == 1) continue;
        shortTable.Long(kTileOffsets, fewer);
        image = Read(shortTable.Build(), 0, &result);
        EXPECT_EQ(result, FILTER_ERR_BAD_DATA);
        EXPECT_EQ(image.reason, FILTER_REASON_STRIP_TABLE);
    }
}

TEST(ExtendedDirectory, RefusalsTellTheirReasons) {
    struct Case {
        const char *name;
        uint16_t tag;
        uint32_t value;
        FilterResult result;
        FilterReason reason;
    };
    const Case cases[] = {
        {"old-style JPEG", kCompression, kCompressionOldJpeg, FILTER_OK, FILTER_REASON_NONE},
        {"old-style JPEG's lossless process", kJpegProc, 14, FILTER_OK, FILTER_REASON_NONE},
        {"JPEG 2000", kCompression, 34712, FILTER_ERR_COMPRESSION, FILTER_REASON_COMPRESSION},
        {"floating-point predictor", kPredictor, 3, FILTER_OK, FILTER_REASON_NONE},
        {"void samples", kSampleFormat, 4, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLE_FORMAT},
        {"complex samples", kSampleFormat, 6, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLE_FORMAT},
        {"signed samples", kSampleFormat, 2, FILTER_OK, FILTER_REASON_NONE},
        {"17 bits", kBitsPerSample, 17, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE},
        {"orientation 9", kOrientation, 9, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_ORIENTATION},
        {"planar 3", kPlanarConfiguration, 3, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_PLANAR},
        {"palette without ColorMap", kPhotometric, 3, FILTER_ERR_BAD_DATA, FILTER_REASON_COLOR_MAP},
        {"width 0", kImageWidth, 0, FILTER_ERR_BAD_DATA, FILTER_REASON_NO_SIZE},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(4, 1), {{1, 2, 3, 4}}).Drop(c.tag).Short(c.tag, {c.value});
        FilterResult result;
        ExtendedImage image = Read(tiff.Build(), 0, &result);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(result == FILTER_OK ? FILTER_REASON_NONE : image.reason, c.reason) << c.name;
    }
    // Old-style JPEG: only the baseline process, in one plane, is read.
    for (uint32_t planar : {1u, 2u}) {
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(4, 1).Compression(kCompressionOldJpeg), {{1, 2, 3, 4}})
            .Short(kJpegProc, {planar == 1 ? 14u : 1u})
            .Short(kPlanarConfiguration, {planar});
        FilterResult result;
        ExtendedImage image = Read(tiff.Build(), 0, &result);
        EXPECT_EQ(result, FILTER_ERR_COMPRESSION) << planar;
        EXPECT_EQ(image.reason, FILTER_REASON_OLD_JPEG) << planar;
    }
    // Predictor 3 on LZW of unsigned samples, which it does not take, is refused.
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(4, 1).Compression(kCompressionLzw), {{1, 2, 3, 4}}).Short(kPredictor, {3});
    FilterResult result;
    ExtendedImage image = Read(tiff.Build(), 0, &result);
    EXPECT_EQ(result, FILTER_ERR_COMPRESSION);
    EXPECT_EQ(image.reason, FILTER_REASON_PREDICTOR);
}

TEST(ExtendedDirectory, ValuesOutsideTheDataAreRefusedWhereTheImageNeedsThem) {
    struct Case {
        uint16_t tag;
        bool refused;   // else passed over, as the classic reader passes it over
    };
    const Case cases[] = {{kStripOffsets, true}, {kBitsPerSample, true}, {kColorMap, true},
                          {kTileOffsets, false}, {kExtraSamples, false}, {kSampleFormat, false},
                          {kJpegTables, false}};
    for (const Case &c : cases) {
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(4, 1), {{1, 2, 3, 4}}).Drop(c.tag).RawEntry(c.tag, kTypeShort, 5000, 0xFFFFFF00u);
        FilterResult result;
        ExtendedImage image = Read(tiff.Build(), 0, &result);
        EXPECT_EQ(result, c.refused ? FILTER_ERR_BAD_DATA : FILTER_OK) << c.tag;
        if (c.refused) {
            EXPECT_EQ(image.reason, FILTER_REASON_VALUE_ARRAY) << c.tag;
        }
    }
    // A stray TileOffsets in a strip image is passed over (the table above);
    // where a tile size makes the image tiled, the same entry refuses it.
    {
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(4, 1), {{1, 2, 3, 4}}).RawEntry(kTileOffsets, kTypeShort, 5000, 0xFFFFFF00u);
        tiff.Short(kTileWidth, {16}).Short(kTileLength, {16});
        FilterResult result;
        ExtendedImage image = Read(tiff.Build(), 0, &result);
        EXPECT_EQ(result, FILTER_ERR_BAD_DATA);
        EXPECT_EQ(image.reason, FILTER_REASON_VALUE_ARRAY);
    }
    // An entry of a type no value has (4353) is passed over.
    TiffBuilder unknown;
    AddImage(unknown, ImageSpec(4, 1), {{1, 2, 3, 4}}).RawEntry(kSampleFormat, 4353, 1, 3);
    FilterResult result;
    Read(unknown.Build(), 0, &result);
    EXPECT_EQ(result, FILTER_OK);
}

// A long chain whose last directory links back into its middle: every page
// counted once, the loop caught wherever it closes.
TEST(ExtendedDirectory, ALongLoopIsCaughtAfterOnePass) {
    const int kDirectories = 300;
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(1, 1), {{1}});
    for (int i = 1; i < kDirectories; i++) {
        tiff.NextDirectory();
        AddImage(tiff, ImageSpec(1, 1), {{1}});
    }
    tiff.LinkDirectory(kDirectories - 1, kDirectories / 2);
    FilterResult result;
    ExtendedImage image = Read(tiff.Build(), kDirectories - 1, &result);
    EXPECT_EQ(result, FILTER_OK) << image.reason;
    EXPECT_EQ(image.pageCount, static_cast<uint32_t>(kDirectories));
}

}  // namespace

// Old-style JPEG as its writers leave it: the interchange format as the one
// strip where there are no strips; YCbCr, 8 bits and three samples where
// the tags do not say (RGB taken as YCbCr); ReferenceBlackWhite as LONGs.
TEST(ExtendedDirectory, OldJpegTakenAsItsWritersLeaveIt) {
    TiffBuilder tiff;
    const uint32_t stream = tiff.AddBlob({0xFF, 0xD8, 0xFF, 0xD9});
    tiff.Long(kImageWidth, {16}).Long(kImageLength, {8}).Short(kCompression, {kCompressionOldJpeg});
    tiff.Short(kPhotometric, {kPhotometricRgb});
    tiff.Long(kJpegInterchangeFormat, {stream}).Long(kJpegInterchangeFormatLength, {4});
    tiff.Long(kReferenceBlackWhite, {16, 235, 128, 240, 128, 240});
    FilterResult result;
    // The record points into the bytes, which must outlive it.
    const std::vector<uint8_t> file = tiff.Build();
    ExtendedImage image = Read(file, 0, &result);
    ASSERT_EQ(result, FILTER_OK) << image.reason;
    EXPECT_EQ(image.photometric, kPhotometricYCbCr);
    EXPECT_EQ(image.bitsPerSample, 8u);
    EXPECT_EQ(image.samplesPerPixel, 3u);
    ASSERT_EQ(image.segmentCount, 1u);
    EXPECT_EQ(ReadArrayValue(&image.file, &image.offsets, 0), stream);
    ASSERT_EQ(image.byteCounts.count, 1u);
    EXPECT_EQ(ReadArrayValue(&image.file, &image.byteCounts, 0), 4u);
    ASSERT_EQ(image.referenceBlackWhite.count, 6u);
    EXPECT_EQ(ReadArrayValue(&image.file, &image.referenceBlackWhite, 1), 235u);
    // Gray stays gray, of one sample; without the interchange format there is no strip.
    TiffBuilder gray;
    gray.Long(kImageWidth, {16}).Long(kImageLength, {8}).Short(kCompression, {kCompressionOldJpeg});
    gray.Short(kPhotometric, {kPhotometricBlackIsZero});
    image = Read(gray.Build(), 0, &result);
    EXPECT_EQ(result, FILTER_ERR_BAD_DATA);
    EXPECT_EQ(image.reason, FILTER_REASON_NO_STRIPS);
    EXPECT_EQ(image.samplesPerPixel, 1u);
}
