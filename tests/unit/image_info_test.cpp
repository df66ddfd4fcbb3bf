// GetImageInfo and GetImageInfoEx: arguments, outputs, facts and the codes
// they pass on.
#include <string.h>

#include <gtest/gtest.h>

#include "filter/module.h"

#include "support/tiff_builder.h"
#include "tifffilter.h"

namespace {

std::vector<uint8_t> GrayImage(void (*add)(TiffBuilder &), ByteOrder order = ByteOrder::Little) {
    TiffBuilder tiff(order);
    AddImage(tiff, ImageSpec(10, 3), {std::vector<uint8_t>(30, 0x80)});
    add(tiff);
    return tiff.Build();
}

TEST(ImageInfo, RefusesMissingOrTinyData) {
    std::vector<uint8_t> header = {'I', 'I', 42, 0, 8, 0, 0, 0};
    uint32_t dimensions[2] = {7, 7};
    uint32_t dpi = 7;
    EXPECT_EQ(GetImageInfo(header.data(), 8, dimensions, &dpi), FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(GetImageInfo(header.data(), 0, dimensions, &dpi), FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(GetImageInfo(nullptr, 100, dimensions, &dpi), FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(dimensions[0], 7u);
    EXPECT_EQ(dimensions[1], 7u);
    EXPECT_EQ(dpi, 7u);
    // Nine bytes are parsed: a header whose directory count lies past the end.
    header.push_back(0);
    EXPECT_EQ(GetImageInfo(header.data(), 9, dimensions, &dpi), FILTER_ERR_BAD_DATA);
    EXPECT_EQ(dimensions[0], 0u);
    EXPECT_EQ(dpi, 0u);
}

TEST(ImageInfo, NoOutputsReadsNothing) {
    std::vector<uint8_t> garbage(100, 0xEE);
    EXPECT_EQ(GetImageInfo(garbage.data(), 100, nullptr, nullptr), FILTER_OK);
}

TEST(ImageInfo, AnswersEachGivenOutput) {
    std::vector<uint8_t> file = GrayImage([](TiffBuilder &t) { t.Rational(kXResolution, 72, 1); });
    uint32_t dimensions[2] = {1, 1};
    uint32_t dpi = 1;
    EXPECT_EQ(GetImageInfo(file.data(), (uint32_t)file.size(), dimensions, &dpi), FILTER_OK);
    EXPECT_EQ(dimensions[0], 10u);
    EXPECT_EQ(dimensions[1], 3u);
    EXPECT_EQ(dpi, 72u);
    dimensions[0] = dimensions[1] = 55;
    dpi = 0;
    EXPECT_EQ(GetImageInfo(file.data(), (uint32_t)file.size(), nullptr, &dpi), FILTER_OK);
    EXPECT_EQ(dpi, 72u);
    EXPECT_EQ(GetImageInfo(file.data(), (uint32_t)file.size(), dimensions, nullptr), FILTER_OK);
    EXPECT_EQ(dimensions[0], 10u);
}

TEST(ImageInfo, Resolution) {
    struct Case {
        const char *name;
        void (*add)(TiffBuilder &);
        uint32_t dpi;
    };
    const Case cases[] = {
        {"absent: the default 300", [](TiffBuilder &) {}, 300},
        {"1/2 is below one dot: 96", [](TiffBuilder &t) { t.Rational(kXResolution, 1, 2); }, 96},
        {"1/3: 96", [](TiffBuilder &t) { t.Rational(kXResolution, 1, 3); }, 96},
        {"118 per centimetre", [](TiffBuilder &t) { t.Rational(kXResolution, 118, 1).Short(kResolutionUnit, {3}); }, 299},
        {"vertical resolution not reported", [](TiffBuilder &t) { t.Rational(kYResolution, 600, 1); }, 300},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> file = GrayImage(c.add, ByteOrder::Big);
        uint32_t dpi = 0;
        EXPECT_EQ(GetImageInfo(file.data(), (uint32_t)file.size(), nullptr, &dpi), FILTER_OK) << c.name;
        EXPECT_EQ(dpi, c.dpi) << c.name;
    }
}

TEST(ImageInfo, PassesOnTheReadersCodeWithOutputsZero) {
    std::vector<uint8_t> version43 = {'M', 'M', 0, 43, 0, 0, 0, 8, 0, 1, 0, 0};
    uint32_t dimensions[2] = {9, 9};
    uint32_t dpi = 9;
    EXPECT_EQ(GetImageInfo(version43.data(), 12, dimensions, &dpi), FILTER_ERR_VERSION);
    EXPECT_EQ(dimensions[0], 0u);
    EXPECT_EQ(dimensions[1], 0u);
    EXPECT_EQ(dpi, 0u);
    std::vector<uint8_t> cut = GrayImage([](TiffBuilder &t) { t.Short(kCompression, {4}); });
    EXPECT_EQ(GetImageInfo(cut.data(), (uint32_t)cut.size(), dimensions, &dpi), FILTER_ERR_COMPRESSION);
}

TEST(ImageInfo, DecodingProblemsAreNotItsBusiness) {
    // LZW with horizontal differencing on 4-bit samples is refused only when decoding.
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(10, 3).Bits(4).Compression(5), {std::vector<uint8_t>(4, 0)});
    tiff.Short(kPredictor, {2});
    std::vector<uint8_t> file = tiff.Build();
    uint32_t dimensions[2] = {0, 0};
    EXPECT_EQ(GetImageInfo(file.data(), (uint32_t)file.size(), dimensions, nullptr), FILTER_OK);
    EXPECT_EQ(dimensions[0], 10u);
}

// The facts through the Ex call, with the record filled up to `size`.
struct Facts {
    FilterResult result;
    ImageFacts facts;
};

Facts ReadFacts(const std::vector<uint8_t> &file, uint32_t size = sizeof(ImageFacts)) {
    Facts out;
    memset(&out.facts, 0xAB, sizeof out.facts);
    out.facts.size = size;
    out.result = GetImageInfoEx(file.data(), (uint32_t)file.size(), nullptr, &out.facts);
    return out;
}

TEST(ImageInfoEx, FactsOfAnImageRead) {
    TiffBuilder tiff(ByteOrder::Big);
    AddImage(tiff, ImageSpec(10, 3).Compression(5), {std::vector<uint8_t>(4, 0)});
    tiff.Rational(kXResolution, 118, 1).Rational(kYResolution, 60, 1).Short(kResolutionUnit, {3});
    tiff.Short(kPredictor, {2}).Short(kFillOrder, {2}).Short(kSampleFormat, {1});
    Facts read = ReadFacts(tiff.Build());
    ASSERT_EQ(read.result, FILTER_OK);
    const ImageFacts &f = read.facts;
    EXPECT_EQ(f.size, sizeof f);
    EXPECT_EQ(f.width, 10u);
    EXPECT_EQ(f.height, 3u);
    EXPECT_EQ(f.dpi, 299u);   // as GetImageInfo: 118 per centimetre
    EXPECT_EQ(f.xResolution[0], 118u);
    EXPECT_EQ(f.xResolution[1], 1u);
    EXPECT_EQ(f.yResolution[0], 60u);
    EXPECT_EQ(f.resolutionUnit, 3u);
    EXPECT_EQ(f.resolutionGiven, 3u);
    EXPECT_EQ(f.pageCount, 1u);
    EXPECT_EQ(f.page, 0u);
    EXPECT_EQ(f.bitsPerSample, 8u);
    EXPECT_EQ(f.samplesPerPixel, 1u);
    EXPECT_EQ(f.extraSamples, 0u);
    EXPECT_EQ(f.alpha, 0u);
    EXPECT_EQ(f.sampleFormat, 1u);
    EXPECT_EQ(f.photometric, 1u);
    EXPECT_EQ(f.compression, 5u);
    EXPECT_EQ(f.predictor, 2u);
    EXPECT_EQ(f.planarConfiguration, 1u);
    EXPECT_EQ(f.tileWidth, 0u);
    EXPECT_EQ(f.orientation, 1u);
    EXPECT_EQ(f.fillOrder, 2u);
    EXPECT_EQ(f.bigTiff, 0u);
    EXPECT_EQ(f.reason, (uint32_t)FILTER_REASON_NONE);
}

// A refused file's facts are what the reader read up to the refusal, with
// its reason; the code is GetImageInfo's.
TEST(ImageInfoEx, FactsOfARefusal) {
    struct Case {
        const char *name;
        void (*add)(TiffBuilder &);
        FilterResult want;
        FilterReason reason;
        uint32_t ImageFacts::*field;   // one fact the refusal leaves readable
        uint32_t value;
    };
    const Case cases[] = {
        {"tiles", [](TiffBuilder &t) { t.Short(kTileWidth, {16}).Short(kTileLength, {32}); },
         FILTER_ERR_BAD_DATA, FILTER_REASON_TILED, &ImageFacts::tileLength, 32},
        // TileOffsets is not a tile size: the orientation is what is refused.
        {"stray TileOffsets and Orientation 2",
         [](TiffBuilder &t) { t.Long(kTileOffsets, {8}).Short(kOrientation, {2}); }, FILTER_ERR_BAD_DATA,
         FILTER_REASON_ORIENTATION, &ImageFacts::orientation, 2},
        {"JPEG", [](TiffBuilder &t) { t.Short(kCompression, {7}); }, FILTER_ERR_COMPRESSION,
         FILTER_REASON_COMPRESSION, &ImageFacts::compression, 7},
        {"old-style JPEG", [](TiffBuilder &t) { t.Short(kCompression, {6}); }, FILTER_ERR_COMPRESSION,
         FILTER_REASON_OLD_JPEG, &ImageFacts::compression, 6},
        {"separate planes", [](TiffBuilder &t) { t.Short(kPlanarConfiguration, {2}); }, FILTER_ERR_BAD_DATA,
         FILTER_REASON_PLANAR, &ImageFacts::planarConfiguration, 2},
        {"16 bits", [](TiffBuilder &t) { t.Short(kBitsPerSample, {16}); }, FILTER_ERR_PIXEL_FORMAT,
         FILTER_REASON_BITS_PER_SAMPLE, &ImageFacts::bitsPerSample, 16},
        {"16-bit RGB", [](TiffBuilder &t) { t.Short(kBitsPerSample, {16, 16, 16}); }, FILTER_ERR_PIXEL_FORMAT,
         FILTER_REASON_BITS_PER_SAMPLE, &ImageFacts::bitsPerSample, 16},
        {"floating point", [](TiffBuilder &t) { t.Short(kBitsPerSample, {32}).Short(kSampleFormat, {3}); },
         FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLE_FORMAT, &ImageFacts::sampleFormat, 3},
        {"gray and alpha", [](TiffBuilder &t) { t.Short(kExtraSamples, {2}).Short(kSamplesPerPixel, {2}); },
         FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_EXTRA_SAMPLES, &ImageFacts::alpha, 2},
        // Entries after the one refused still count for the facts.
        {"four samples, then their format", [](TiffBuilder &t) { t.Short(kSamplesPerPixel, {4}).Short(kSampleFormat, {2}); },
         FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLES_PER_PIXEL, &ImageFacts::sampleFormat, 2},
        {"16-bit float RGB", [](TiffBuilder &t) { t.Short(kBitsPerSample, {16, 16, 16}).Short(kSampleFormat, {3}); },
         FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLE_FORMAT, &ImageFacts::bitsPerSample, 16},
        {"a page", [](TiffBuilder &t) { t.Long(kNewSubfileType, {2}); }, FILTER_ERR_BAD_DATA,
         FILTER_REASON_PAGE, &ImageFacts::width, 10},
        {"YResolution only", [](TiffBuilder &t) { t.Rational(kYResolution, 5, 0); }, FILTER_ERR_BAD_DATA,
         FILTER_REASON_ZERO_DENOMINATOR, &ImageFacts::resolutionGiven, 2},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(10, 3), {std::vector<uint8_t>(30, 0)});
        c.add(tiff);
        std::vector<uint8_t> file = tiff.Build();
        Facts read = ReadFacts(file);
        uint32_t dimensions[2];
        EXPECT_EQ(read.result, GetImageInfo(file.data(), (uint32_t)file.size(), dimensions, nullptr))
            << c.name;
        EXPECT_EQ(read.result, c.want) << c.name;
        EXPECT_EQ(read.facts.reason, (uint32_t)c.reason) << c.name << ": " << ReasonName(read.facts.reason);
        EXPECT_EQ(read.facts.*c.field, c.value) << c.name;
        EXPECT_EQ(read.facts.dpi, 0u) << c.name;
        EXPECT_EQ(read.facts.height, 3u) << c.name;
    }
}

TEST(ImageInfoEx, FactsOfAHeaderRefusal) {
    std::vector<uint8_t> bigTiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Facts read = ReadFacts(bigTiff);
    EXPECT_EQ(read.result, FILTER_ERR_VERSION);
    EXPECT_EQ(read.facts.reason, (uint32_t)FILTER_REASON_BIGTIFF);
    EXPECT_EQ(read.facts.bigTiff, 1u);
    EXPECT_EQ(read.facts.width, 0u);
    EXPECT_EQ(read.facts.compression, 1u);   // the defaults stand
    EXPECT_EQ(read.facts.orientation, 1u);
    EXPECT_EQ(read.facts.pageCount, 0u);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0};
    read = ReadFacts(png);
    EXPECT_EQ(read.result, FILTER_ERR_BYTE_ORDER);
    EXPECT_EQ(read.facts.reason, (uint32_t)FILTER_REASON_NOT_TIFF);

    std::vector<uint8_t> tiny = {'I', 'I', 42, 0, 8};
    read = ReadFacts(tiny);
    EXPECT_EQ(read.result, FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(read.facts.reason, (uint32_t)FILTER_REASON_TOO_SHORT);
}

// The record is filled no further than its size says; without a record of
// at least 8 bytes nothing is read or written.
TEST(ImageInfoEx, RecordSizeIsHonoured) {
    std::vector<uint8_t> file = GrayImage([](TiffBuilder &) {});
    Facts read = ReadFacts(file, 12);
    EXPECT_EQ(read.result, FILTER_OK);
    EXPECT_EQ(read.facts.size, 12u);
    EXPECT_EQ(read.facts.width, 10u);
    EXPECT_EQ(read.facts.height, 3u);
    EXPECT_EQ(read.facts.dpi, 0xABABABABu);
    read = ReadFacts(file, 7);
    EXPECT_EQ(read.result, FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(read.facts.width, 0xABABABABu);
    EXPECT_EQ(GetImageInfoEx(file.data(), (uint32_t)file.size(), nullptr, nullptr),
              FILTER_ERR_UNRECOGNIZED);
    // A larger record than this build knows keeps its tail.
    uint8_t larger[sizeof(ImageFacts) + 8];
    memset(larger, 0xCD, sizeof larger);
    ImageFacts *facts = reinterpret_cast<ImageFacts *>(larger);
    facts->size = sizeof larger;
    EXPECT_EQ(GetImageInfoEx(file.data(), (uint32_t)file.size(), nullptr, facts), FILTER_OK);
    EXPECT_EQ(larger[sizeof(ImageFacts)], 0xCD);
    EXPECT_EQ(facts->width, 10u);
}

TEST(ImageInfoEx, PagesAreTheMainImagesOfTheChain) {
    struct Case {
        const char *name;
        std::vector<uint32_t> subfileTypes;   // NewSubfileType of each directory
        int loopFrom, loopTo;                 // -1: no loop
        uint32_t pages;
    };
    const Case cases[] = {
        {"one image", {0}, -1, 0, 1},
        {"reduced, image, mask, page", {1, 0, 4, 2}, -1, 0, 2},
        {"three pages", {0, 2, 2}, -1, 0, 3},
        {"a loop back to the first", {0, 2}, 1, 0, 2},
        {"a loop to itself", {0}, 0, 0, 1},
        {"a loop into the middle", {0, 2, 1, 2, 2, 2, 2}, 6, 2, 6},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        for (size_t i = 0; i < c.subfileTypes.size(); i++) {
            if (i > 0) tiff.NextDirectory();
            AddImage(tiff, ImageSpec(10, 3), {std::vector<uint8_t>(30, 0)});
            tiff.Long(kNewSubfileType, {c.subfileTypes[i]});
        }
        if (c.loopFrom >= 0) tiff.LinkDirectory(c.loopFrom, c.loopTo);
        EXPECT_EQ(ReadFacts(tiff.Build()).facts.pageCount, c.pages) << c.name;
    }
    // A broken link ends the count where it stands.
    TiffBuilder broken;
    AddImage(broken, ImageSpec(10, 3), {std::vector<uint8_t>(30, 0)});
    broken.LinkDirectoryToOffset(0, 0xFFFFFFF0u);
    EXPECT_EQ(ReadFacts(broken.Build()).facts.pageCount, 1u);
}

// With the extended option, a file the classic reader reads gives the
// classic facts.
TEST(ImageInfoEx, ExtendedOptionKeepsTheClassicAnswer) {
    std::vector<uint8_t> file = GrayImage([](TiffBuilder &t) { t.Rational(kXResolution, 72, 1); });
    const FilterOptions extended = {sizeof(FilterOptions), FILTER_OPTION_EXTENDED, 0, 0, 0, nullptr, 0, 0};
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    EXPECT_EQ(GetImageInfoEx(file.data(), (uint32_t)file.size(), &extended, &facts), FILTER_OK);
    Facts classic = ReadFacts(file);
    EXPECT_EQ(memcmp(&facts, &classic.facts, sizeof facts), 0);
    EXPECT_EQ(facts.dpi, 72u);
}

}  // namespace
