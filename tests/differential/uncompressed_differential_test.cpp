// Uncompressed images written and read by libtiff: our bitmap must hold what
// libtiff's samples give through our colour rules, byte for byte.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "differential/libtiff_support.h"
#include "support/bitmap_pixels.h"
#include "support/test_files.h"
#include "tifffilter.h"

namespace {

// The 24-bit top-down rows, 3 x width bytes each, that libtiff's reading of the
// file's first directory gives through our colour rules.
bool ExpectedRows(const std::string &path, std::vector<uint8_t> *rows, uint32_t *width,
                  uint32_t *height) {
    QuietLibtiff quiet;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return false;
    // An absent PhotometricInterpretation leaves photometric at 0, which is min-is-white.
    uint16_t bits = 1, samples = 1, photometric = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // The presence of a ColorMap decides the colours here, whatever the photometric. The three
    // arrays belong to libtiff and must not be used after TIFFClose.
    bool hasMap = TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1;

    const uint32_t depth = (uint32_t)bits * samples;
    // One table entry for each possible pixel value: 2, 16 or 256 for 1, 4 or 8 bits. 24-bit
    // pixels need no table. Other depths are outside what this function handles, since the
    // unpacking below needs a depth that divides 8.
    const uint32_t n = depth == 24 ? 0 : 1u << depth;
    std::vector<uint8_t> colors(3 * n);   // blue, green, red per value
    for (uint32_t v = 0; v < n; v++) {
        if (hasMap) {
            // ColorMap values have 16 bits and the high byte is kept, without rounding: 0x12FF
            // becomes 0x12.
            colors[3 * v] = blue[v] >> 8;
            colors[3 * v + 1] = green[v] >> 8;
            colors[3 * v + 2] = red[v] >> 8;
        } else {
            // Spreads the values over 0 to 255 with both ends exact. A 4-bit 7 gives 7 * 255 / 15
            // = 119, or 136 when min is white.
            uint32_t gray = v * 255 / (n - 1);
            if (photometric == PHOTOMETRIC_MINISWHITE) gray = 255 - gray;
            colors[3 * v] = colors[3 * v + 1] = colors[3 * v + 2] = (uint8_t)gray;
        }
    }

    std::vector<uint8_t> line(TIFFScanlineSize(tiff));
    rows->clear();
    bool ok = true;
    // Rows are read in rising order. After a failed read the loop ends and the rows gathered so
    // far stay in the output, so they count only when true is returned.
    for (uint32_t y = 0; y < *height && ok; y++) {
        ok = TIFFReadScanline(tiff, line.data(), y, 0) == 1;
        for (uint32_t x = 0; x < *width && ok; x++) {
            if (depth == 24) {
                // libtiff gives red, green, blue; the bitmap holds blue, green, red.
                rows->push_back(line[3 * x + 2]);
                rows->push_back(line[3 * x + 1]);
                rows->push_back(line[3 * x]);
                continue;
            }
            uint32_t bit = x * depth;
            // Pixels are packed from the high bit down. At 4 bits, x = 2 starts at bit 8 and is
            // shifted by 4 to take the high half of byte 1; x = 3 starts at bit 12 and is shifted
            // by 0 to take the low half. As the depth divides 8, no pixel straddles two bytes and
            // the shift never goes below zero.
            uint32_t v = line[bit / 8] >> (8 - depth - bit % 8) & (n - 1);
            rows->insert(rows->end(), &colors[3 * v], &colors[3 * v] + 3);
        }
    }
    TIFFClose(tiff);
    return ok;
}

// Our bitmap's rows without their padding; empty when no bitmap came.
std::vector<uint8_t> OurRows(const std::vector<uint8_t> &file, uint32_t *width, uint32_t *height) {
    std::vector<uint8_t> rows;
    BitmapResult r = {nullptr, 0, 0, 0};
    ConvertBufToBmp(&r, file.data(), (uint32_t)file.size());
    // The sizes are left untouched here, so the callers' zeros show up as a width and height
    // mismatch.
    if (r.bitmap == nullptr) return rows;
    *width = r.width;
    *height = r.height;
    BitmapPixels pixels = ReadBitmapPixels(r.bitmap);
    if (!pixels.bytes.empty()) {
        for (uint32_t y = 0; y < r.height; y++) {
            const uint8_t *row = pixels.Row(static_cast<int32_t>(y));
            // Only the pixel bytes are copied: a width of 37 has 111, while a bitmap row is padded
            // to 112.
            rows.insert(rows.end(), row, row + 3 * (size_t)r.width);
        }
    }
    // The bitmap is ours to delete, once its pixels have been copied out.
    DeleteObject(r.bitmap);
    return rows;
}

// One pixel format of the test table; the name serves only to label failures.
struct Layout {
    const char *name;
    uint16_t bits, samples, photometric;
};

// Writes one uncompressed file of pseudo-random samples. A failed open or write is recorded as a
// test failure but does not end the calling test by itself.
void WriteWithLibtiff(const char *path, const Layout &layout, const char *mode, uint32_t width,
                      uint32_t height, uint32_t rowsPerStrip) {
    TIFF *tiff = TIFFOpen(path, mode);
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr) return;
    SetStripImageTags(tiff, {width, height, layout.bits, layout.samples, layout.photometric,
                             COMPRESSION_NONE, rowsPerStrip});
    // The seed depends on the layout, width and strip size alone, so every run repeats the same
    // files. The mode is left out: the little-endian and big-endian files of a case hold the same
    // samples.
    uint32_t seed = layout.bits * 7919u + layout.photometric * 31u + width + rowsPerStrip;
    // The high half is returned because the low bits of such a generator repeat after short
    // periods.
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // 16-bit values whose low bytes differ from their high bytes.
        std::vector<uint16_t> red(1u << layout.bits), green(red.size()), blue(red.size());
        for (size_t i = 0; i < red.size(); i++) {
            red[i] = (uint16_t)next();
            green[i] = (uint16_t)next();
            blue[i] = (uint16_t)next();
        }
        // libtiff takes the number of map entries from BitsPerSample, so the image tags must be
        // set before this.
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    std::vector<uint8_t> row(TIFFScanlineSize(tiff));
    for (uint32_t y = 0; y < height; y++) {
        // Whole bytes are filled, spare bits included. A 1-bit row of 9 pixels takes 2 bytes, and
        // its last 7 bits are noise that must not reach the bitmap.
        for (uint8_t &b : row) b = (uint8_t)next();
        EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    TIFFClose(tiff);
}

TEST(UncompressedDifferential, AgreesWithLibtiff) {
    const Layout layouts[] = {
        {"1-bit min-is-white", 1, 1, PHOTOMETRIC_MINISWHITE},
        {"1-bit min-is-black", 1, 1, PHOTOMETRIC_MINISBLACK},
        {"4-bit gray", 4, 1, PHOTOMETRIC_MINISBLACK},
        {"4-bit gray min-is-white", 4, 1, PHOTOMETRIC_MINISWHITE},
        {"8-bit gray", 8, 1, PHOTOMETRIC_MINISBLACK},
        {"8-bit gray min-is-white", 8, 1, PHOTOMETRIC_MINISWHITE},
        {"4-bit palette", 4, 1, PHOTOMETRIC_PALETTE},
        {"8-bit palette", 8, 1, PHOTOMETRIC_PALETTE},
        {"24-bit RGB", 8, 3, PHOTOMETRIC_RGB},
    };
    const uint32_t height = 13;
    for (const Layout &layout : layouts) {
        // The modes write little-endian and big-endian files.
        for (const char *mode : {"wl", "wb"}) {
            // At 1 bit, these widths end within the first, second and fifth byte. At 24 bits, the
            // rows have 3, 27 and 111 bytes, each needing padding in the bitmap.
            for (uint32_t width : {1u, 9u, 37u}) {
                // One row per strip, a non-divisor of the height, one strip, more than the height.
                for (uint32_t rowsPerStrip : {1u, 4u, 13u, 64u}) {
                    TempPath path("tifffilter-pixels");
                    WriteWithLibtiff(path.c_str(), layout, mode, width, height, rowsPerStrip);
                    std::string what = std::string(layout.name) + " " + mode + " width " +
                                       std::to_string(width) + " rows per strip " +
                                       std::to_string(rowsPerStrip);
                    std::vector<uint8_t> want;
                    uint32_t wantWidth = 0, wantHeight = 0, gotWidth = 0, gotHeight = 0;
                    ASSERT_TRUE(ExpectedRows(path.path, &want, &wantWidth, &wantHeight)) << what;
                    std::vector<uint8_t> got = OurRows(ReadWholeFile(path.path), &gotWidth, &gotHeight);
                    EXPECT_EQ(gotWidth, wantWidth) << what;
                    EXPECT_EQ(gotHeight, wantHeight) << what;
                    // A refused conversion gives no rows and stops here, with the case named. The
                    // expected size comes from the written dimensions, not from either reader.
                    ASSERT_EQ(got.size(), (size_t)3 * width * height) << what;
                    // Compared as a plain condition, so a mismatch prints the label rather than
                    // both arrays.
                    EXPECT_TRUE(got == want) << what;
                }
            }
        }
    }
}

// libtiff's own uncompressed test images that lie inside what we read.
TEST(UncompressedDifferential, PeerCorpus) {
    std::string folder = std::string(TIFFFILTER_CORPUS_DIR) + "/libtiff/";
    // A missing corpus folder skips the test, but once the folder is there, a listed file that
    // cannot be read fails it.
    if (access(folder.c_str(), R_OK) != 0) GTEST_SKIP() << "peer corpus not found at " << folder;
    const char *files[] = {
        "custom_dir_EXIF_GPS.tiff", "minisblack-1c-8b.tiff", "miniswhite-1c-1b.tiff",
        "palette-1c-1b.tiff",       "palette-1c-4b.tiff",    "palette-1c-8b.tiff",
        "rgb-3c-8b.tiff",           "test_ifd_loop_subifd.tif", "test_ifd_loop_to_first.tif",
        "test_ifd_loop_to_self.tif", "test_two_ifds.tif",
    };
    for (const char *name : files) {
        std::string path = folder + name;
        std::vector<uint8_t> want;
        uint32_t wantWidth = 0, wantHeight = 0, gotWidth = 0, gotHeight = 0;
        ASSERT_TRUE(ExpectedRows(path, &want, &wantWidth, &wantHeight)) << name;
        std::vector<uint8_t> got = OurRows(ReadWholeFile(path), &gotWidth, &gotHeight);
        EXPECT_EQ(gotWidth, wantWidth) << name;
        EXPECT_EQ(gotHeight, wantHeight) << name;
        // These sizes are known only from the files, so the rows are checked for presence here and
        // for length by the comparison below.
        ASSERT_FALSE(got.empty()) << name;
        EXPECT_TRUE(got == want) << name;
    }
}

}  // namespace
