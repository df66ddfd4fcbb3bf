// LZW at its edges against libtiff: strips and tiles whose codes run on past
// the image's last row (the string that crosses the end keeps its head, in
// both readers), and tables that fill up before their ClearCode (refused by
// the classic reader, read by the extended one as libtiff reads them).
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "differential/libtiff_support.h"
#include "differential/picture_support.h"
#include "support/bitmap_pixels.h"
#include "support/lzw_encoder.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "tifffilter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ramp: with differencing, every byte of the coded rows is the same, as
// Constant's are without it.
enum class Content { Constant, Ramp, Gradient, Noise };

uint8_t Sample(Content content, uint32_t x, uint32_t y, uint32_t s) {
    switch (content) {
    case Content::Constant: return static_cast<uint8_t>(0x5A + 40 * s);
    case Content::Ramp: return static_cast<uint8_t>((x + 1) * (3 + s));
    case Content::Gradient: return static_cast<uint8_t>((x + 2 * y) / 3 + 60 * s);
    case Content::Noise: break;
    }
    return static_cast<uint8_t>((x * 2654435761u ^ y * 40503u ^ s * 977u) >> 13);
}

struct EdgeImage {
    const char *name;
    uint16_t samples;     // 1: 8-bit gray, 3: 8-bit RGB
    uint16_t predictor;
    uint32_t tile;        // tile size; 0 for one strip
    uint32_t width, height;
    uint32_t codedRows;   // rows the codes hold: the tile's, or more than the strip's
    Content content;
};

// libtiff encodes every tile whole (rows past the image continue the
// picture), or one strip of codedRows rows which is then stored, as libtiff
// encoded it, under a directory of `height` rows.
bool WriteEdgeImage(const EdgeImage &image, const std::string &path) {
    QuietLibtiff quiet;
    auto setTags = [&](TIFF *tiff, uint32_t height) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, image.samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, image.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        if (image.predictor != 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, image.predictor);
    };
    auto rowOf = [&](uint32_t x0, uint32_t count, uint32_t y) {
        Bytes row((size_t)count * image.samples);
        for (uint32_t x = 0; x < count; x++)
            for (uint32_t s = 0; s < image.samples; s++)
                row[(size_t)x * image.samples + s] = Sample(image.content, x0 + x, y, s);
        return row;
    };
    const std::string whole = path + ".whole";
    TIFF *tiff = TIFFOpen(image.tile != 0 ? path.c_str() : whole.c_str(), "w");
    if (tiff == nullptr) return false;
    bool ok = true;
    if (image.tile != 0) {
        setTags(tiff, image.height);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, image.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, image.tile);
        for (uint32_t ty = 0; ty < image.height && ok; ty += image.tile)
            for (uint32_t tx = 0; tx < image.width && ok; tx += image.tile) {
                Bytes tile;
                for (uint32_t r = 0; r < image.tile; r++) {
                    Bytes row = rowOf(tx, image.tile, ty + r);
                    tile.insert(tile.end(), row.begin(), row.end());
                }
                ok = TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) > 0;
            }
        TIFFClose(tiff);
        return ok;
    }
    setTags(tiff, image.codedRows);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.codedRows);
    for (uint32_t y = 0; y < image.codedRows && ok; y++) {
        Bytes row = rowOf(0, image.width, y);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    if (!ok) return false;
    tiff = TIFFOpen(whole.c_str(), "r");
    if (tiff == nullptr) return false;
    Bytes strip(static_cast<size_t>(TIFFGetStrileByteCount(tiff, 0)));
    ok = TIFFReadRawStrip(tiff, 0, strip.data(), (tmsize_t)strip.size()) == (tmsize_t)strip.size();
    TIFFClose(tiff);
    unlink(whole.c_str());
    tiff = TIFFOpen(path.c_str(), "w");
    if (!ok || tiff == nullptr) return false;
    setTags(tiff, image.height);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.height);
    ok = TIFFWriteRawStrip(tiff, 0, strip.data(), (tmsize_t)strip.size()) == (tmsize_t)strip.size();
    TIFFClose(tiff);
    return ok;
}

// A tile of an image whose height (or width) is not a multiple of the tile
// size, or a strip whose codes hold more rows than the image: the string
// that crosses the image's last byte used to be dropped, its pixels shown
// black.
const EdgeImage kEdgeImages[] = {
    {"gray-300-in-256-tiles", 1, 1, 256, 300, 300, 256, Content::Constant},
    {"rgb-300-in-256-tiles", 3, 1, 256, 300, 300, 256, Content::Constant},
    {"rgb-100x70-in-64-tiles", 3, 1, 64, 100, 70, 64, Content::Constant},
    {"gray-predictor-in-128-tiles", 1, 2, 128, 200, 150, 128, Content::Ramp},
    // Short strings: the rows past the image cost nothing.
    {"rgb-noise-in-16-tiles", 3, 1, 16, 37, 23, 16, Content::Noise},
    {"gray-gradient-in-16-tiles", 1, 1, 16, 37, 23, 16, Content::Gradient},
    {"gray-strip-of-300-rows-as-299", 1, 1, 0, 300, 299, 300, Content::Constant},
    {"rgb-strip-of-300-rows-as-299", 3, 1, 0, 300, 299, 300, Content::Constant},
    {"rgb-predictor-strip-of-300-rows-as-290", 3, 2, 0, 300, 290, 300, Content::Ramp},
    {"gray-predictor-strip-of-300-rows-as-297", 1, 2, 0, 301, 297, 300, Content::Ramp},
};

class LzwPastTheRows : public testing::TestWithParam<EdgeImage> {};

TEST_P(LzwPastTheRows, LastStringKeepsItsHead) {
    const EdgeImage &image = GetParam();
    TempPath path("lzw-edges");
    ASSERT_TRUE(WriteEdgeImage(image, path.path));
    Picture theirs;
    ASSERT_TRUE(LibtiffRgbaPicture(path.path, &theirs));
    const Bytes file = ReadWholeFile(path.path);
    Picture ours;
    ASSERT_EQ(ConvertedPicture(file, true, &ours), FILTER_OK);
    EXPECT_EQ(Differences(ours, theirs), "") << "extended";
    // The classic reader reads strips: the same picture.
    if (image.tile == 0) {
        Picture classic;
        ASSERT_EQ(ConvertedPicture(file, false, &classic), FILTER_OK);
        EXPECT_EQ(Differences(classic, theirs), "") << "classic";
    }
}

INSTANTIATE_TEST_SUITE_P(Images, LzwPastTheRows, testing::ValuesIn(kEdgeImages),
                         [](const testing::TestParamInfo<EdgeImage> &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// One strip of 8-bit gray, 1000 pixels wide, coded with a table that fills
// up before its ClearCode; no writer makes one, so the codes are our own
// encoder's, and libtiff is the reader to agree with.
TEST(LzwFullTablesDifferential, ReadAsLibtiffReadsThem) {
    std::mt19937 random(17);
    Bytes data(30000);
    for (uint8_t &byte : data) byte = static_cast<uint8_t>(random());
    const struct {
        const char *what;
        uint32_t clearAtEntries, codesWhileFull;
    } cases[] = {
        {"ClearCode at 4096 entries", 4096, 0},
        {"500 codes while full", 4097, 500},
        {"1023 codes while full", 4097, 1023},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LzwEncoderOptions options;
        options.clearAtEntries = c.clearAtEntries;
        options.codesWhileFull = c.codesWhileFull;
        TiffBuilder tiff(ByteOrder::Little);
        tiff.Long(kImageWidth, {1000}).Long(kImageLength, {30}).Short(kBitsPerSample, {8});
        tiff.Short(kCompression, {5}).Short(kPhotometric, {1}).Long(kRowsPerStrip, {30});
        tiff.Strips({EncodeLzw(data, options)});
        const Bytes file = tiff.Build();
        TempPath path("lzw-full");
        ASSERT_TRUE(WriteWholeFile(path.path, file));
        Picture theirs;
        ASSERT_TRUE(LibtiffRgbaPicture(path.path, &theirs));
        for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(theirs.bgr[3 * i], data[i]) << i;
        Picture ours;
        EXPECT_EQ(ConvertedPicture(file, false, &ours), FILTER_ERR_BAD_DATA);
        ASSERT_EQ(ConvertedPicture(file, true, &ours), FILTER_OK);
        EXPECT_EQ(Differences(ours, theirs), "");
    }
}

}  // namespace
