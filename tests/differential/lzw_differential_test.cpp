// LZW images written by libtiff: our raster must equal libtiff's scanlines
// exactly (our rows bottom-up, 24-bit pixels blue, green, red), and so must
// the bitmap that ConvertBufToBmp decodes 24-bit strips into.
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "codecs/lzw.h"
#include "support/reference_lzw.h"
#include "differential/libtiff_support.h"
#include "support/bitmap_pixels.h"
#include "support/context_fixture.h"
#include "support/lzw_encoder.h"
#include "support/test_files.h"
#include "tiff/directory.h"
#include "tifffilter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compares our raster with libtiff's rows: each image row y sits in raster
// row height - 1 - y, 24-bit pixels reversed, the row's padding zero.
void ExpectRasterMatches(const LzwDecoded &decoded, const std::vector<Bytes> &rows,
                         uint32_t bitsPerPixel, const std::string &what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(decoded.result, FILTER_OK);
    const uint32_t height = static_cast<uint32_t>(rows.size());
    ASSERT_EQ(decoded.raster.size(), (size_t)height * decoded.stride);
    ExpectRowsMatchScanlines(TopDownRows(decoded.raster.data(), height, decoded.stride), decoded.stride,
                             rows, bitsPerPixel == 24);
}

enum class Content { Random, Gradient, Constant };

const uint32_t kWidth = 509;
const uint32_t kHeight = 103;

struct Layout {
    uint32_t bitsPerPixel;   // 1, 4, 8 or 24 (three samples)
    uint16_t predictor;
    const char *mode;        // "wb" big-endian, "wl" little-endian
    uint32_t rowsPerStrip;
    Content content;
    uint32_t width = kWidth;
};

std::string Describe(const Layout &layout) {
    static const char *contents[] = {"random", "gradient", "constant"};
    return std::to_string(layout.bitsPerPixel) + " bpp, predictor " +
           std::to_string(layout.predictor) + ", " + layout.mode + ", " +
           std::to_string(layout.rowsPerStrip) + " rows per strip, " +
           contents[static_cast<int>(layout.content)] + ", " + std::to_string(layout.width) +
           " wide";
}

void WriteImage(const char *path, const Layout &layout) {
    TIFF *tiff = TIFFOpen(path, layout.mode);
    ASSERT_NE(tiff, nullptr);
    uint16_t samples = layout.bitsPerPixel == 24 ? 3 : 1;
    SetStripImageTags(tiff, {layout.width, kHeight, (uint16_t)(layout.bitsPerPixel / samples), samples,
                             (uint16_t)(samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK),
                             COMPRESSION_LZW, layout.rowsPerStrip});
    if (layout.predictor != 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
    tmsize_t rowBytes = TIFFScanlineSize(tiff);
    Bytes row(rowBytes);
    std::mt19937 random(layout.bitsPerPixel * 131 + layout.rowsPerStrip);
    for (uint32_t y = 0; y < kHeight; y++) {
        for (tmsize_t i = 0; i < rowBytes; i++) {
            switch (layout.content) {
            case Content::Random:
                row[i] = static_cast<uint8_t>(random());
                break;
            case Content::Gradient:
                row[i] = static_cast<uint8_t>((i / 3 + y) / 4);
                break;
            case Content::Constant:
                row[i] = 0x5A;
                break;
            }
        }
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    TIFFClose(tiff);
}

std::vector<Layout> AllLayouts() {
    std::vector<Layout> layouts;
    for (uint32_t bits : {1u, 4u, 8u, 24u})
        for (uint16_t predictor : {1, 2}) {
            if (predictor == 2 && bits < 8) continue;   // libtiff differences whole bytes only
            for (const char *mode : {"wb", "wl"})
                for (uint32_t rowsPerStrip : {1u, 3u, 16u, 40u, kHeight})
                    for (Content content : {Content::Random, Content::Gradient, Content::Constant})
                        layouts.push_back({bits, predictor, mode, rowsPerStrip, content});
        }
    return layouts;
}

TEST(LzwDifferential, LibtiffImagesDecodeToTheSameRows) {
    TIFFSetWarningHandler(nullptr);
    for (const Layout &layout : AllLayouts()) {
        TempPath temp("tifffilter-lzw");
        WriteImage(temp.c_str(), layout);
        std::vector<Bytes> rows = LibtiffScanlines(temp.path);
        ASSERT_EQ(rows.size(), kHeight) << Describe(layout);
        ExpectRasterMatches(DecodeLzwFile(ReadWholeFile(temp.path)), rows, layout.bitsPerPixel,
                            Describe(layout));
    }
}

// The premise of the test above: its images reach 12-bit codes and make the
// encoder restart its table within a strip.
TEST(LzwDifferential, RandomImagesResetTheTable) {
    TempPath temp("tifffilter-lzw");
    WriteImage(temp.c_str(), {24, 1, "wb", kHeight, Content::Random});
    TIFF *tiff = TIFFOpen(temp.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint64_t *counts = nullptr;
    ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
    uint64_t offset = TIFFGetStrileOffset(tiff, 0);
    uint64_t count = counts[0];
    TIFFClose(tiff);
    Bytes file = ReadWholeFile(temp.path);
    ASSERT_LE(offset + count, file.size());

    std::vector<uint16_t> codes(count + 1);
    ASSERT_EQ(UnpackLzwCodes(file.data() + offset, codes.data(), static_cast<uint32_t>(count)),
              FILTER_OK);
    int clears = 0;
    bool twelveBits = false;
    for (uint16_t code : codes) {
        if (code == kEnd) break;
        if (code == kClear) clears++;
        if (code >= 2048) twelveBits = true;
    }
    EXPECT_GE(clears, 10);
    EXPECT_TRUE(twelveBits);
}

// ConvertBufToBmp decodes 24-bit strips at the end of their own rows in the
// bitmap and moves each row back by the padding of the rows before it: rows
// of 0 to 3 bytes of padding, strips of one row to the whole image, with and
// without differencing, must give libtiff's rows, padding zero.
TEST(LzwDifferential, RgbStripsInTheBitmap) {
    TIFFSetWarningHandler(nullptr);
    for (uint32_t width : {512u, 509u, 510u, 511u})
        for (uint16_t predictor : {1, 2})
            for (uint32_t rowsPerStrip : {1u, 3u, 40u, kHeight})
                for (Content content : {Content::Random, Content::Gradient}) {
                    const Layout layout{24, predictor, "wl", rowsPerStrip, content, width};
                    SCOPED_TRACE(Describe(layout));
                    TempPath temp("tifffilter-lzw");
                    WriteImage(temp.c_str(), layout);
                    const std::vector<Bytes> scanlines = LibtiffScanlines(temp.path);
                    ASSERT_EQ(scanlines.size(), kHeight);
                    const Bytes file = ReadWholeFile(temp.path);
                    BitmapResult r = {nullptr, 0, 0, 0};
                    ConvertBufToBmp(&r, file.data(), (uint32_t)file.size());
                    ASSERT_NE(r.bitmap, nullptr);
                    BitmapPixels pixels = ReadBitmapPixels(r.bitmap);
                    DeleteObject(r.bitmap);
                    ASSERT_EQ(pixels.height, (int32_t)kHeight);
                    ASSERT_EQ(pixels.bytes.size(), (size_t)pixels.stride * kHeight);
                    std::vector<Bytes> rows;
                    for (int32_t y = 0; y < pixels.height; y++)
                        rows.emplace_back(pixels.Row(y), pixels.Row(y) + pixels.stride);
                    ExpectRowsMatchScanlines(rows, (uint32_t)pixels.stride, scanlines, true);
                }
}

// libtiff's own test images that are LZW: those inside our subset decode to
// libtiff's rows; the pre-6.0 LZW of quad-lzw-compat.tiff (codes written
// least significant bit first) does not start with a ClearCode when read the
// TIFF 6.0 way and is refused as damaged strip data.
struct CorpusCase {
    const char *file;
    FilterResult load;
    FilterResult decode;
    uint32_t bitsPerPixel;
};

TEST(LzwDifferential, CorpusFiles) {
    const std::string directory = std::string(TIFFFILTER_CORPUS_DIR) + "/libtiff/";
    if (access((directory + "lzw-single-strip.tiff").c_str(), R_OK) != 0)
        GTEST_SKIP() << "libtiff test images not found in " << directory;
    TIFFSetWarningHandler(nullptr);
    const CorpusCase cases[] = {
        {"lzw-single-strip.tiff", FILTER_OK, FILTER_OK, 1},
        {"quad-lzw-compat.tiff", FILTER_OK, FILTER_ERR_BAD_DATA, 24},
        {"test_float64_predictor2_be_lzw.tif", FILTER_ERR_PIXEL_FORMAT, FILTER_OK, 0},
        {"test_float64_predictor2_le_lzw.tif", FILTER_ERR_PIXEL_FORMAT, FILTER_OK, 0},
    };
    for (const CorpusCase &c : cases) {
        const std::string path = directory + c.file;
        Bytes file = ReadWholeFile(path);
        ASSERT_FALSE(file.empty()) << path;
        if (c.load != FILTER_OK) {
            EXPECT_EQ(LoadedTiff(file).result, c.load) << c.file;
            continue;
        }
        LzwDecoded decoded = DecodeLzwFile(file);
        if (c.decode != FILTER_OK) {
            EXPECT_EQ(decoded.result, c.decode) << c.file;
            continue;
        }
        ExpectRasterMatches(decoded, LibtiffScanlines(path), c.bitsPerPixel, c.file);
    }
}

}  // namespace
