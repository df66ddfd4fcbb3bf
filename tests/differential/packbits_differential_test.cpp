// PackBits images written and decoded by libtiff, of every depth, in both byte
// orders and several strip layouts: our raster must hold libtiff's scanlines
// exactly (bottom-up, 24-bit pixels as blue, green, red, zero padding).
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

struct Depth {
    const char *name;
    uint16_t bits, samples, photometric;
};

const Depth kDepths[] = {
    {"1-bit gray", 1, 1, PHOTOMETRIC_MINISBLACK}, {"4-bit gray", 4, 1, PHOTOMETRIC_MINISWHITE},
    {"4-bit palette", 4, 1, PHOTOMETRIC_PALETTE}, {"8-bit gray", 8, 1, PHOTOMETRIC_MINISBLACK},
    {"8-bit palette", 8, 1, PHOTOMETRIC_PALETTE}, {"24-bit RGB", 8, 3, PHOTOMETRIC_RGB},
};

struct Shape {
    uint32_t width, height, rowsPerStrip;
    double noise;   // share of bytes that are random rather than part of a run
};

const Shape kShapes[] = {
    {1, 5, 1, 0.5},     {3, 9, 2, 0.5},      {17, 11, 4, 0.3},  {100, 23, 7, 0.5},
    {1000, 40, 40, 0.1}, {255, 64, 1000, 0.9},
    // Strips far beyond the 50000-byte window: many reloads.
    {3000, 60, 60, 1.0}, {2000, 90, 32, 0.05},
};

// Rows that mix runs of one byte (replicate runs) with random stretches
// (literal runs), so that libtiff's encoder uses both kinds and all lengths.
std::vector<Bytes> MakeRows(size_t rowBytes, uint32_t height, double noise, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Bytes> rows(height, Bytes(rowBytes));
    for (Bytes &row : rows) {
        size_t at = 0;
        while (at < rowBytes) {
            size_t length = 1 + random() % 200;
            if (length > rowBytes - at) length = rowBytes - at;
            bool randomStretch = (random() % 1000) < noise * 1000;
            uint8_t value = static_cast<uint8_t>(random());
            for (size_t i = 0; i < length; i++) row[at + i] = randomStretch ? static_cast<uint8_t>(random()) : value;
            at += length;
        }
    }
    return rows;
}

void WritePackBits(const char *path, const Depth &depth, const Shape &shape, const char *mode,
                   const std::vector<Bytes> &rows) {
    TIFF *tiff = TIFFOpen(path, mode);
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr) return;
    SetStripImageTags(tiff, {shape.width, shape.height, depth.bits, depth.samples, depth.photometric,
                             COMPRESSION_PACKBITS, shape.rowsPerStrip});
    if (depth.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map(3u << depth.bits);
        for (size_t i = 0; i < map.size(); i++) map[i] = static_cast<uint16_t>(i * 997);
        size_t n = 1u << depth.bits;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    for (uint32_t y = 0; y < shape.height; y++) {
        Bytes row = rows[y];
        EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    TIFFClose(tiff);
}

// Our raster as top-down rows of `stride` bytes; empty when decoding failed.
std::vector<Bytes> OurRows(const Bytes &file, uint32_t *stride) {
    LoadedTiff loaded(file);
    EXPECT_EQ(loaded.result, FILTER_OK);
    EXPECT_EQ(DecodeRowCodedImage(&loaded.context), FILTER_OK);
    *stride = RasterStride(loaded.context);
    return TopDownRows(loaded.context);
}

TEST(PackBitsDifferential, EveryDepthOrderAndStripLayoutEqualsLibtiff) {
    uint32_t seed = 1;
    for (const Depth &depth : kDepths) {
        for (const char *mode : {"wb", "wl"}) {
            for (const Shape &shape : kShapes) {
                SCOPED_TRACE(std::string(depth.name) + " " + mode + " " + std::to_string(shape.width) + "x" +
                             std::to_string(shape.height) + " rows per strip " +
                             std::to_string(shape.rowsPerStrip));
                size_t rowBytes = (static_cast<size_t>(shape.width) * depth.bits * depth.samples + 7) / 8;
                std::vector<Bytes> rows = MakeRows(rowBytes, shape.height, shape.noise, seed++);
                TempPath path("tifffilter-packbits");
                WritePackBits(path.c_str(), depth, shape, mode, rows);
                std::vector<Bytes> theirs = LibtiffScanlines(path.path);
                Bytes file = ReadWholeFile(path.path);
                // libtiff's own round trip first: it must give back what it was given.
                ASSERT_EQ(theirs.size(), shape.height);
                for (uint32_t y = 0; y < shape.height; y++) ASSERT_EQ(theirs[y], rows[y]) << "libtiff row " << y;

                uint32_t stride = 0;
                std::vector<Bytes> ours = OurRows(file, &stride);
                ExpectRowsMatchScanlines(ours, stride, theirs, depth.samples == 3);
            }
        }
    }
}

}  // namespace
