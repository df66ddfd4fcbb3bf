// A ColorMap of 8-bit values (every value below 256), as some writers store
// it: libtiff takes the values as 8-bit colours, and so does the extended
// reader, where the classic reader takes each value's high byte (black). A
// ColorMap with one value of 256 or more is 16-bit for all three.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "differential/libtiff_support.h"
#include "differential/picture_support.h"
#include "support/test_files.h"
#include "tifffilter.h"

namespace {

struct MapCase {
    const char *name;
    uint16_t bits;
    uint16_t compression;
    uint32_t largest;   // the largest ColorMap value
};

// A palette image of `bits` bits whose ColorMap values run up to `largest`.
bool WritePalette(const MapCase &c, const std::string &path) {
    QuietLibtiff quiet;
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) return false;
    const uint32_t width = 37, height = 11, n = 1u << c.bits;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
    std::vector<uint16_t> map(3 * n);
    for (uint32_t i = 0; i < n; i++) {
        map[i] = static_cast<uint16_t>(i * c.largest / (n - 1));
        map[n + i] = static_cast<uint16_t>((n - 1 - i) * c.largest / (n - 1));
        map[2 * n + i] = static_cast<uint16_t>((i * 5 % n) * c.largest / (n - 1));
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    bool ok = true;
    std::vector<uint8_t> row((width * c.bits + 7) / 8);
    for (uint32_t y = 0; y < height && ok; y++) {
        for (size_t i = 0; i < row.size(); i++) row[i] = static_cast<uint8_t>(i * 29 + y * 7);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

class EightBitColorMap : public testing::TestWithParam<MapCase> {};

TEST_P(EightBitColorMap, ExtendedReaderShowsLibtiffsColours) {
    const MapCase &c = GetParam();
    TempPath path("colormap");
    ASSERT_TRUE(WritePalette(c, path.path));
    Picture theirs;
    ASSERT_TRUE(LibtiffRgbaPicture(path.path, &theirs));
    const std::vector<uint8_t> file = ReadWholeFile(path.path);
    Picture extended, classic;
    ASSERT_EQ(ConvertedPicture(file, true, &extended), FILTER_OK);
    ASSERT_EQ(ConvertedPicture(file, false, &classic), FILTER_OK);
    EXPECT_EQ(Differences(extended, theirs), "");
    if (c.largest <= 255) {
        // The classic reader keeps the high byte: a black page.
        for (uint8_t value : classic.bgr) ASSERT_EQ(value, 0);
    } else {
        EXPECT_EQ(Differences(classic, theirs), "");
    }
    // The facts are the extended reader's where it answers, and say the same.
    ImageFacts facts;
    facts.size = sizeof facts;
    FilterOptions options = {};
    options.size = sizeof options;
    options.flags = FILTER_OPTION_EXTENDED;
    EXPECT_EQ(GetImageInfoEx(file.data(), (uint32_t)file.size(), &options, &facts), FILTER_OK);
    EXPECT_EQ(facts.width, 37u);
    EXPECT_EQ(facts.height, 11u);
}

INSTANTIATE_TEST_SUITE_P(Maps, EightBitColorMap,
                         testing::Values(MapCase{"eight_bits_none", 8, COMPRESSION_NONE, 255},
                                         MapCase{"eight_bits_lzw", 8, COMPRESSION_LZW, 255},
                                         MapCase{"four_bits_packbits", 4, COMPRESSION_PACKBITS, 255},
                                         MapCase{"one_bit_none", 1, COMPRESSION_NONE, 255},
                                         MapCase{"sixteen_bit_values_from_256", 8, COMPRESSION_NONE, 256},
                                         MapCase{"sixteen_bit_values", 4, COMPRESSION_LZW, 65535}),
                         [](const testing::TestParamInfo<MapCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
