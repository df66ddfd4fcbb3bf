// Modified Huffman (compression 2) images written and decoded by libtiff: our
// raster must hold libtiff's scanlines exactly. libtiff's CCITTRLE codec both
// encodes and decodes, so it writes the files here; each file is first checked
// to decode back to the rows it was given. The images are MinIsWhite, for which
// libtiff's scanlines hold black as 1, as our raster does.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "codecs/row_coded.h"
#include "differential/libtiff_support.h"
#include "support/context_fixture.h"
#include "support/test_files.h"
#include "tiff/directory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A bilevel image under construction: rows of `width` pixels, black = 1.
struct Bilevel {
    uint32_t width;
    std::vector<Bytes> rows;

    void AddRow() { rows.emplace_back((width + 7) / 8, 0); }
    void SetBlack(uint32_t x) { rows.back()[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
    // Appends a row of runs, alternating white and black, starting white;
    // the last run takes what is left.
    void AddRuns(const std::vector<uint32_t> &runs) {
        AddRow();
        uint32_t x = 0;
        for (size_t i = 0; i < runs.size() && x < width; i++) {
            uint32_t end = i + 1 == runs.size() || x + runs[i] > width ? width : x + runs[i];
            for (; x < end; x++)
                if (i % 2 == 1) SetBlack(x);
        }
    }
};

void WriteModifiedHuffman(const char *path, const Bilevel &image, uint32_t rowsPerStrip) {
    TIFF *tiff = TIFFOpen(path, "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr) return;
    SetStripImageTags(tiff, {image.width, static_cast<uint32_t>(image.rows.size()), 1, 1,
                             PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE, rowsPerStrip});
    for (uint32_t y = 0; y < image.rows.size(); y++) {
        Bytes row = image.rows[y];
        EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    TIFFClose(tiff);
}

std::vector<Bytes> OurRows(const Bytes &file, uint32_t *stride) {
    LoadedTiff loaded(file);
    EXPECT_EQ(loaded.result, FILTER_OK);
    EXPECT_EQ(loaded.context.compression, 2u);
    EXPECT_EQ(DecodeRowCodedImage(&loaded.context), FILTER_OK);
    *stride = RasterStride(loaded.context);
    return TopDownRows(loaded.context);
}

void ExpectSameAsLibtiff(const Bilevel &image, uint32_t rowsPerStrip) {
    TempPath path("tifffilter-mh");
    WriteModifiedHuffman(path.c_str(), image, rowsPerStrip);
    uint16_t compression = 0;
    std::vector<Bytes> theirs = LibtiffScanlines(path.path, &compression);
    EXPECT_EQ(compression, COMPRESSION_CCITTRLE);
    Bytes file = ReadWholeFile(path.path);
    ASSERT_EQ(theirs.size(), image.rows.size());
    for (size_t y = 0; y < theirs.size(); y++) ASSERT_EQ(theirs[y], image.rows[y]) << "libtiff row " << y;

    uint32_t stride = 0;
    std::vector<Bytes> ours = OurRows(file, &stride);
    ExpectRowsMatchScanlines(ours, stride, theirs, false);
}

TEST(FaxDifferential, ManyWidthsOfSingleColourAndRandomRows) {
    const uint32_t widths[] = {1, 2, 7, 8, 9, 31, 63, 64, 65, 127, 1727, 1728, 1729, 1792,
                               2559, 2560, 2561, 2623, 2624, 2625, 3000, 5119, 5120, 5121, 10000};
    std::mt19937 random(7);
    for (uint32_t width : widths) {
        SCOPED_TRACE(width);
        Bilevel image{width, {}};
        image.AddRuns({width});        // all white
        image.AddRuns({0, width});     // all black
        for (int k = 0; k < 6; k++) {
            // Random pixels: short runs of both colours.
            image.AddRow();
            for (uint32_t x = 0; x < width; x++)
                if (random() & 1) image.SetBlack(x);
            // Random run lengths, long and short, either colour first.
            std::vector<uint32_t> runs = {static_cast<uint32_t>(k % 2 == 0 ? 0 : random() % 40)};
            for (uint32_t total = 0; total < width; total += runs.back())
                runs.push_back(random() % (random() % 3 == 0 ? 3000 : 70));
            image.AddRuns(runs);
        }
        image.AddRuns({0, width});
        image.AddRuns({width});
        for (uint32_t rowsPerStrip : {1u, 5u, 100u}) {
            SCOPED_TRACE(rowsPerStrip);
            ExpectSameAsLibtiff(image, rowsPerStrip);
        }
    }
}

TEST(FaxDifferential, EveryRunLengthOfBothColours) {
    // Row k: white k, black k, white for the rest; then black-first rows.
    // Lengths 0 to 2700 take every terminating and make-up code of both
    // colours, extended make-up codes, and 2560 followed by more make-up.
    const uint32_t width = 5500;
    Bilevel image{width, {}};
    for (uint32_t k = 0; k <= 2700; k++) image.AddRuns({k, k, width});
    for (uint32_t k = 0; k <= 2700; k++) image.AddRuns({0, k, k, width});
    ExpectSameAsLibtiff(image, 64);
}

TEST(FaxDifferential, RunsFarBeyond2560) {
    // White and black runs of 6000 and more: repeated 2560 make-up codes.
    const uint32_t width = 20000;
    Bilevel image{width, {}};
    image.AddRuns({6000, 7000, 7000});
    image.AddRuns({0, 12345, 5121, 2534});
    image.AddRuns({19999, 1});
    image.AddRuns({1, 19999});
    ExpectSameAsLibtiff(image, 2);
}

}  // namespace
