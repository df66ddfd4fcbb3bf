// ConvertBufToBmpEx and GetImageInfoEx with the extended reader, on small
// files whose every byte the test shows: tiles, 16 bits, pages, planes,
// orientation, FillOrder 2, alpha over the options' colour. Under Wine the
// calls go through the DLL as a host makes them, in this build's width.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/bitmap_pixels.h"
#include "support/loaded_filter.h"
#include "support/tiff_builder.h"
#include "tifffilter.h"

namespace {

// The bitmap's pixels as blue, green, red rows without padding; empty when
// the conversion failed. *result gets its code.
std::vector<uint8_t> Convert(const std::vector<uint8_t> &file, const FilterOptions &options,
                             uint16_t *result, uint32_t *width = nullptr, uint32_t *height = nullptr) {
    ExCalls calls;
    std::vector<uint8_t> pixels;
    BitmapResult record;
    memset(&record, 0, sizeof record);
    *result = calls.convert(&record, file.data(), static_cast<uint32_t>(file.size()), &options);
    if (record.bitmap == nullptr) return pixels;
    BitmapPixels read = ReadBitmapPixels(record.bitmap);
    const int32_t rows = read.height < 0 ? -read.height : read.height;
    for (int32_t y = 0; y < rows && !read.bytes.empty(); y++)
        pixels.insert(pixels.end(), read.Row(y), read.Row(y) + 3 * read.width);
    if (width != nullptr) *width = record.width;
    if (height != nullptr) *height = record.height;
    DeleteObject(record.bitmap);
    return pixels;
}

// Gray levels as blue, green, red.
std::vector<uint8_t> Grays(const std::vector<uint8_t> &levels) {
    std::vector<uint8_t> out;
    for (uint8_t v : levels) out.insert(out.end(), {v, v, v});
    return out;
}

const FilterOptions kExtended = {sizeof(FilterOptions), FILTER_OPTION_EXTENDED, 0, 0, 0, nullptr, 0, 0};

void Put16(std::vector<uint8_t> *out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

TEST(ExtendedExports, TilesAreCroppedAtTheImagesEdges) {
    // 20 x 18 gray in 16 x 16 tiles: four tiles, three of them cropped.
    const uint32_t width = 20, height = 18, tile = 16;
    TiffBuilder tiff;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t ty = 0; ty < height; ty += tile) {
        for (uint32_t tx = 0; tx < width; tx += tile) {
            std::vector<uint8_t> bytes(tile * tile, 0xEE);
            for (uint32_t y = 0; y < tile; y++)
                for (uint32_t x = 0; x < tile; x++)
                    if (tx + x < width && ty + y < height)
                        bytes[y * tile + x] = static_cast<uint8_t>((tx + x) + 10 * (ty + y));
            offsets.push_back(tiff.AddBlob(bytes));
            counts.push_back(tile * tile);
        }
    }
    tiff.Short(kImageWidth, {width}).Short(kImageLength, {height}).Short(kBitsPerSample, {8});
    tiff.Short(kPhotometric, {1}).Short(kTileWidth, {tile}).Short(kTileLength, {tile});
    tiff.Long(kTileOffsets, offsets).Long(kTileByteCounts, counts);
    uint16_t result;
    std::vector<uint8_t> want;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) want.push_back(static_cast<uint8_t>(x + 10 * y));
    EXPECT_EQ(Convert(tiff.Build(), kExtended, &result), Grays(want));
    EXPECT_EQ(result, FILTER_OK);
}

TEST(ExtendedExports, SixteenBitSamplesAndSeparatePlanes) {
    // 2 x 1 RGB, 16 bits: (0, 65535, 0), (65535, 0, 65535).
    TiffBuilder chunky;
    std::vector<uint8_t> samples;
    for (uint16_t v : {0, 65535, 0, 65535, 0, 65535}) Put16(&samples, v);
    AddImage(chunky, ImageSpec(2, 1).Bits(16).Samples(3).Photometric(2), {samples});
    chunky.Short(kBitsPerSample, {16, 16, 16});
    uint16_t result;
    EXPECT_EQ(Convert(chunky.Build(), kExtended, &result),
              (std::vector<uint8_t>{0, 255, 0, 255, 0, 255}));
    EXPECT_EQ(result, FILTER_OK);

    // The same pixels in three 8-bit planes of one strip each.
    TiffBuilder planes;
    planes.Short(kImageWidth, {2}).Short(kImageLength, {1}).Short(kBitsPerSample, {8, 8, 8});
    planes.Short(kSamplesPerPixel, {3}).Short(kPhotometric, {2}).Short(kPlanarConfiguration, {2});
    planes.Strips({{0, 255}, {255, 0}, {0, 255}});
    EXPECT_EQ(Convert(planes.Build(), kExtended, &result),
              (std::vector<uint8_t>{0, 255, 0, 255, 0, 255}));
    EXPECT_EQ(result, FILTER_OK);

    // Without the extended reader: the classic refusal.
    EXPECT_TRUE(Convert(chunky.Build(), FilterOptions{sizeof(FilterOptions), 0, 0, 0, 0, nullptr, 0, 0}, &result).empty());
    EXPECT_EQ(result, FILTER_ERR_PIXEL_FORMAT);
}

TEST(ExtendedExports, PagesAreChosenByNumber) {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(2, 1), {{10, 20}}).Long(kNewSubfileType, {2});
    tiff.NextDirectory();
    AddImage(tiff, ImageSpec(3, 1), {{30, 40, 50}}).Long(kNewSubfileType, {2});
    const std::vector<uint8_t> file = tiff.Build();
    ExCalls calls;
    for (uint32_t page = 0; page < 3; page++) {
        FilterOptions options = kExtended;
        options.page = page;
        uint16_t result;
        std::vector<uint8_t> pixels = Convert(file, options, &result);
        ImageFacts facts;
        memset(&facts, 0, sizeof facts);
        facts.size = sizeof facts;
        uint16_t told = calls.info(file.data(), static_cast<uint32_t>(file.size()), &options, &facts);
        if (page == 2) {
            EXPECT_EQ(result, FILTER_ERR_BAD_DATA);
            EXPECT_EQ(told, FILTER_ERR_BAD_DATA);
            EXPECT_EQ(facts.reason, (uint32_t)FILTER_REASON_PAGE_MISSING);
            continue;
        }
        EXPECT_EQ(result, FILTER_OK) << page;
        EXPECT_EQ(pixels, page == 0 ? Grays({10, 20}) : Grays({30, 40, 50}));
        EXPECT_EQ(told, FILTER_OK);
        EXPECT_EQ(facts.pageCount, 2u);
        EXPECT_EQ(facts.page, page);
        EXPECT_EQ(facts.width, page == 0 ? 2u : 3u);
    }
}

TEST(ExtendedExports, OrientationTurnsTheBitmap) {
    // 3 x 2: 1 2 3 / 4 5 6.
    struct Case {
        uint32_t orientation;
        uint32_t width, height;
        std::vector<uint8_t> levels;
    };
    const Case cases[] = {
        {2, 3, 2, {3, 2, 1, 6, 5, 4}},
        {3, 3, 2, {6, 5, 4, 3, 2, 1}},
        {4, 3, 2, {4, 5, 6, 1, 2, 3}},
        {5, 2, 3, {1, 4, 2, 5, 3, 6}},
        {6, 2, 3, {4, 1, 5, 2, 6, 3}},
        {7, 2, 3, {6, 3, 5, 2, 4, 1}},
        {8, 2, 3, {3, 6, 2, 5, 1, 4}},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(3, 2), {{1, 2, 3, 4, 5, 6}}).Short(kOrientation, {c.orientation});
        tiff.Rational(kXResolution, 100, 1).Rational(kYResolution, 50, 1);
        uint16_t result;
        uint32_t width = 0, height = 0;
        EXPECT_EQ(Convert(tiff.Build(), kExtended, &result, &width, &height), Grays(c.levels))
            << c.orientation;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST(ExtendedExports, FillOrderTwoIsHonoured) {
    // 8 x 1 WhiteIsZero, one byte 0x01: stored least significant bit first,
    // the first pixel is black. The classic reader reads it as 0x01 does
    // most significant bit first.
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(8, 1).Bits(1).WhiteIsZero(), {{0x01}}).Short(kFillOrder, {2});
    const std::vector<uint8_t> file = tiff.Build();
    uint16_t result;
    EXPECT_EQ(Convert(file, kExtended, &result), Grays({0, 255, 255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(result, FILTER_OK);
    EXPECT_EQ(Convert(file, FilterOptions{sizeof(FilterOptions), 0, 0, 0, 0, nullptr, 0, 0}, &result),
              Grays({255, 255, 255, 255, 255, 255, 255, 0}));
}

// 8-bit RGB Deflate strips, which the reader inflates straight into the
// bitmap's rows when the image is upright (through a strip buffer where the
// rows have padding), give the pixels of the general road, which mirrored
// images take (Orientation 2, mirrored back here), for every kind of stream
// a strip may hold; whole streams give the image itself. Rows of 3 x 4 and
// 3 x 5 bytes are inflated by zlib, of 3 x 172 and 3 x 171 by libdeflate.
TEST(ExtendedExports, UprightDeflateRgbIsTheGeneralRoadsPixels) {
    enum Stream { kWhole, kCutInARow, kCutAfterTheHeader, kLonger, kDamaged, kNoCount };
    const uint32_t height = 5, rowsPerStrip = 2;
    for (uint32_t width : {4u, 5u, 172u, 171u}) {
        // A shaded image with noise; red, green and blue differ.
        std::vector<uint8_t> image(3 * width * height);
        uint32_t noise = 2463534242u;
        for (size_t i = 0; i < image.size(); i++) {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            image[i] = static_cast<uint8_t>(i * 7 / 3 + (noise & 31));
        }
        std::vector<uint8_t> bgr = image;
        for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
        for (uint32_t predictor : {1u, 2u}) {
            std::vector<uint8_t> stored = image;
            const uint32_t rowBytes = 3 * width;
            if (predictor == 2)
                for (uint32_t y = 0; y < height; y++)
                    for (uint32_t i = rowBytes - 1; i >= 3; i--)
                        stored[y * rowBytes + i] = static_cast<uint8_t>(
                            image[y * rowBytes + i] - image[y * rowBytes + i - 3]);
            for (uint32_t fillOrder : {1u, 2u}) {
                for (Stream kind : {kWhole, kCutInARow, kCutAfterTheHeader, kLonger, kDamaged, kNoCount}) {
                    std::vector<std::vector<uint8_t>> strips;
                    for (uint32_t y = 0; y < height; y += rowsPerStrip) {
                        const uint32_t rows = std::min(rowsPerStrip, height - y);
                        // A longer stream holds a row more than the strip.
                        const uint32_t held = kind == kLonger ? rows + 1 : rows;
                        std::vector<uint8_t> raw(stored.begin() + y * rowBytes,
                                                 stored.begin() + y * rowBytes + rows * rowBytes);
                        raw.resize(held * rowBytes, 0x5A);
                        uLongf size = compressBound(static_cast<uLong>(raw.size()));
                        std::vector<uint8_t> stream(size);
                        EXPECT_EQ(compress2(stream.data(), &size, raw.data(),
                                            static_cast<uLong>(raw.size()), 6), Z_OK);
                        stream.resize(size);
                        if (kind == kCutInARow) stream.resize(stream.size() * 2 / 3);
                        if (kind == kCutAfterTheHeader) stream.resize(3);
                        if (kind == kDamaged) stream[stream.size() / 2] ^= 0x55;
                        if (fillOrder == 2)
                            for (uint8_t &b : stream) {
                                uint8_t turned = 0;
                                for (int bit = 0; bit < 8; bit++) turned |= ((b >> bit) & 1) << (7 - bit);
                                b = turned;
                            }
                        strips.push_back(stream);
                    }
                    std::vector<uint8_t> road[2];
                    uint16_t result[2];
                    for (uint32_t mirrored : {0u, 1u}) {
                        TiffBuilder tiff;
                        tiff.Long(kImageWidth, {width}).Long(kImageLength, {height});
                        tiff.Short(kBitsPerSample, {8, 8, 8}).Short(kSamplesPerPixel, {3});
                        tiff.Short(kCompression, {8}).Short(kPhotometric, {2});
                        tiff.Long(kRowsPerStrip, {rowsPerStrip}).Short(kPredictor, {predictor});
                        tiff.Short(kFillOrder, {fillOrder}).Short(kOrientation, {mirrored ? 2u : 1u});
                        if (kind == kNoCount) {
                            // Every StripByteCounts value 0: each stream runs
                            // on to the data's end.
                            std::vector<uint32_t> offsets;
                            for (const std::vector<uint8_t> &strip : strips) offsets.push_back(tiff.AddBlob(strip));
                            tiff.Long(kStripOffsets, offsets);
                            tiff.Long(kStripByteCounts, std::vector<uint32_t>(strips.size(), 0));
                        } else {
                            tiff.Strips(strips);
                        }
                        const std::vector<uint8_t> file = tiff.Build();
                        road[mirrored] = Convert(file, kExtended, &result[mirrored]);
                    }
                    const std::string what = "width " + std::to_string(width) + " predictor " +
                                             std::to_string(predictor) + " fill order " +
                                             std::to_string(fillOrder) + " stream " +
                                             std::to_string(kind);
                    ASSERT_EQ(result[0], result[1]) << what;
                    ASSERT_EQ(road[0].size(), road[1].size()) << what;
                    for (size_t row = 0; row < road[1].size(); row += rowBytes)
                        for (uint32_t x = 0; x < width / 2; x++)
                            for (uint32_t c = 0; c < 3; c++)
                                std::swap(road[1][row + 3 * x + c], road[1][row + 3 * (width - 1 - x) + c]);
                    EXPECT_EQ(road[0], road[1]) << what;
                    if (kind == kWhole || kind == kLonger || kind == kNoCount) {
                        EXPECT_EQ(result[0], FILTER_OK) << what;
                        EXPECT_EQ(road[0], bgr) << what;
                    }
                }
            }
        }
    }
}

TEST(ExtendedExports, AlphaIsCompositedOntoTheOptionsColour) {
    // RGBA, unassociated: opaque red, then transparent green.
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(2, 1).Bits(8).Samples(4).Photometric(2), {{255, 0, 0, 255, 0, 255, 0, 0}});
    tiff.Short(kBitsPerSample, {8, 8, 8, 8}).Short(kExtraSamples, {2});
    const std::vector<uint8_t> file = tiff.Build();
    uint16_t result;
    EXPECT_EQ(Convert(file, kExtended, &result), (std::vector<uint8_t>{0, 0, 255, 255, 255, 255}));
    FilterOptions blue = {sizeof(FilterOptions), FILTER_OPTION_EXTENDED | FILTER_OPTION_BACKGROUND, 0,
                          0x0000FF, 0, nullptr, 0, 0};
    EXPECT_EQ(Convert(file, blue, &result), (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
    EXPECT_EQ(result, FILTER_OK);
}

TEST(ExtendedExports, FactsOfAnExtendedImage) {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(6, 4).Bits(16), {std::vector<uint8_t>(48)}).Short(kOrientation, {8});
    const std::vector<uint8_t> file = tiff.Build();
    ExCalls calls;
    ImageFacts facts;
    memset(&facts, 0xAB, sizeof facts);
    facts.size = sizeof facts;
    EXPECT_EQ(calls.info(file.data(), static_cast<uint32_t>(file.size()), &kExtended, &facts), FILTER_OK);
    EXPECT_EQ(facts.width, 4u);   // turned a quarter
    EXPECT_EQ(facts.height, 6u);
    EXPECT_EQ(facts.bitsPerSample, 16u);
    EXPECT_EQ(facts.orientation, 8u);
    EXPECT_EQ(facts.pageCount, 1u);
    EXPECT_EQ(facts.tileWidth, 0u);
    EXPECT_EQ(facts.reason, (uint32_t)FILTER_REASON_NONE);
    // A record shorter than the whole: nothing past its size is written.
    ImageFacts shorter;
    memset(&shorter, 0xAB, sizeof shorter);
    shorter.size = 12;
    EXPECT_EQ(calls.info(file.data(), static_cast<uint32_t>(file.size()), &kExtended, &shorter), FILTER_OK);
    EXPECT_EQ(shorter.width, 4u);
    EXPECT_EQ(shorter.height, 6u);
    EXPECT_EQ(shorter.dpi, 0xABABABABu);
}

// The dpi the classic reader tells for the same tags: centimetres turned
// into inches as the ResolutionUnit entry is read, 300 without XResolution.
TEST(ExtendedExports, ResolutionAsTheClassicReaderTellsIt) {
    struct Case {
        bool withResolution;
        uint32_t unit;
        uint32_t dpi;
    };
    const Case cases[] = {{false, 2, 300}, {false, 3, 762}, {true, 3, 299}, {true, 2, 118}};
    for (const Case &c : cases) {
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(2, 1).Bits(16), {std::vector<uint8_t>(4)});
        if (c.withResolution) tiff.Rational(kXResolution, 118, 1);
        tiff.Short(kResolutionUnit, {c.unit});
        const std::vector<uint8_t> file = tiff.Build();
        BitmapResult record;
        memset(&record, 0, sizeof record);
        ExCalls calls;
        EXPECT_EQ(calls.convert(&record, file.data(), static_cast<uint32_t>(file.size()), &kExtended),
                  FILTER_OK);
        EXPECT_EQ(record.dpi, c.dpi) << c.withResolution << " " << c.unit;
        if (record.bitmap != nullptr) DeleteObject(record.bitmap);
    }
}

}  // namespace
