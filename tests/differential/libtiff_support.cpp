#include "differential/libtiff_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

TempPath::TempPath(const char *stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int descriptor = mkstemp(name.data());
    EXPECT_NE(descriptor, -1) << pattern;
    if (descriptor != -1) close(descriptor);
    path = name.data();
}

TempPath::~TempPath() { unlink(path.c_str()); }

std::vector<std::vector<uint8_t>> LibtiffScanlines(const std::string &path, uint16_t *compression) {
    std::vector<std::vector<uint8_t>> rows;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return rows;
    if (compression != nullptr) TIFFGetField(tiff, TIFFTAG_COMPRESSION, compression);
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> line(TIFFScanlineSize(tiff));
    for (uint32_t y = 0; y < height; y++) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) != 1) {
            ADD_FAILURE() << path << ": libtiff cannot read row " << y;
            break;
        }
        rows.push_back(line);
    }
    TIFFClose(tiff);
    return rows;
}

void ExpectRowsMatchScanlines(const std::vector<std::vector<uint8_t>> &ours, uint32_t stride,
                              const std::vector<std::vector<uint8_t>> &theirs, bool bgr) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t y = 0; y < theirs.size(); y++) {
        std::vector<uint8_t> want = theirs[y];
        if (bgr)
            for (size_t i = 0; i + 2 < want.size(); i += 3) std::swap(want[i], want[i + 2]);
        want.resize(stride, 0);
        ASSERT_EQ(ours[y], want) << "row " << y;
    }
}

void SetStripImageTags(TIFF *tiff, const StripImageTags &tags) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, tags.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, tags.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, tags.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, tags.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, tags.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, tags.compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, tags.rowsPerStrip);
}
