// GetImageInfo: arguments, outputs and the codes it passes on.
#include <gtest/gtest.h>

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

}  // namespace
