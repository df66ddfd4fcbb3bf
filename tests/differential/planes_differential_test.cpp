// Separate planes whose RowsPerStrip grew past their strips' rows after the
// strips were written (a value beyond 2^31, as in a file of Pillow's tests):
// each plane's one strip then holds only its first rows, and past its byte
// count lie the next strips. libtiff reads each strip from its own bytes
// alone, its RGBA reading showing the rows they hold and the others zero
// (uncompressed: the whole strip zero); so does the extended reader.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "differential/libtiff_support.h"
#include "differential/picture_support.h"
#include "support/test_files.h"
#include "tifffilter.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PlanesCase {
    const char *name;
    uint16_t samples;       // 1 gray, 3 RGB, 4 RGB and unassociated alpha
    uint16_t compression;
    uint32_t rowsPerStrip;  // what the directory claims once written
};

// libtiff writes 37 x 23 pixels in separate planes, 8 rows a strip; then the
// directory's RowsPerStrip becomes c.rowsPerStrip.
Bytes WritePlanes(const PlanesCase &c, const std::string &path) {
    {
        QuietLibtiff quiet;
        TIFF *tiff = TIFFOpen(path.c_str(), "wl");
        if (tiff == nullptr) return {};
        const uint32_t width = 37, height = 23;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, c.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        if (c.samples == 4) {
            const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
        }
        Bytes row(width);
        for (uint16_t plane = 0; plane < c.samples; plane++)
            for (uint32_t y = 0; y < height; y++) {
                for (uint32_t x = 0; x < width; x++)
                    row[x] = static_cast<uint8_t>(plane == 3 ? 40 + 5 * y : x * 6 + y * 3 + plane * 70);
                if (TIFFWriteScanline(tiff, row.data(), y, plane) != 1) return {};
            }
        TIFFClose(tiff);
    }
    Bytes file = ReadWholeFile(path);
    // The first directory's RowsPerStrip entry, as a LONG (little-endian).
    auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; i--) v = v << 8 | file[at + i];
        return v;
    };
    const uint32_t directory = get(4, 4);
    const uint32_t entries = get(directory, 2);
    bool patched = false;
    for (uint32_t i = 0; i < entries; i++) {
        const size_t entry = directory + 2 + 12 * i;
        if (get(entry, 2) != TIFFTAG_ROWSPERSTRIP) continue;
        file[entry + 2] = 4;
        file[entry + 3] = 0;
        for (int k = 0; k < 4; k++) file[entry + 8 + k] = static_cast<uint8_t>(c.rowsPerStrip >> (8 * k));
        patched = true;
    }
    if (!patched || !WriteWholeFile(path, file)) return {};
    return file;
}

class GrownRowsPerStrip : public testing::TestWithParam<PlanesCase> {};

TEST_P(GrownRowsPerStrip, PlanesReadFromTheirOwnBytes) {
    const PlanesCase &c = GetParam();
    TempPath path("planes");
    const Bytes file = WritePlanes(c, path.path);
    ASSERT_FALSE(file.empty());
    Picture theirs, ours;
    ASSERT_TRUE(LibtiffRgbaPicture(path.path, &theirs, false));
    ASSERT_EQ(ConvertedPicture(file, true, &ours), FILTER_OK);
    EXPECT_EQ(Differences(ours, theirs), "");
}

const uint16_t kNone = COMPRESSION_NONE, kPackBits = COMPRESSION_PACKBITS, kLzw = COMPRESSION_LZW,
               kZip = COMPRESSION_ADOBE_DEFLATE;

INSTANTIATE_TEST_SUITE_P(Planes, GrownRowsPerStrip,
                         testing::Values(PlanesCase{"rgb_none", 3, kNone, 0x80000001u},
                                         PlanesCase{"rgb_none_near_2_32", 3, kNone, 0xFFFFFF00u},
                                         PlanesCase{"rgb_packbits", 3, kPackBits, 0x80000001u},
                                         PlanesCase{"rgb_lzw", 3, kLzw, 0x80000001u},
                                         PlanesCase{"rgb_zip", 3, kZip, 0x80000001u},
                                         PlanesCase{"rgba_none", 4, kNone, 0x80000001u},
                                         PlanesCase{"rgba_packbits", 4, kPackBits, 0x80000001u},
                                         PlanesCase{"gray_none", 1, kNone, 0x80000001u},
                                         PlanesCase{"gray_packbits", 1, kPackBits, 0x80000001u},
                                         PlanesCase{"rgb_none_as_written", 3, kNone, 8},
                                         PlanesCase{"rgb_packbits_as_written", 3, kPackBits, 8}),
                         [](const testing::TestParamInfo<PlanesCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// JPEG in separate planes codes each plane as a stream of one component,
// whatever the pixel's count: CMYK with alpha, five planes, which libtiff's
// RGBA reading refuses. Its planes as libtiff decodes them, stored again
// uncompressed, must give the same picture.
Bytes WriteCmykAlphaPlanes(const std::string &path, uint16_t compression, const std::vector<Bytes> &planes) {
    const uint32_t width = 37, height = 23, rows = 8;
    {
        QuietLibtiff quiet;
        TIFF *tiff = TIFFOpen(path.c_str(), "w");
        if (tiff == nullptr) return {};
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 5);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
        if (compression == COMPRESSION_JPEG) TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 75);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
        const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
        for (uint16_t plane = 0; plane < 5; plane++)
            for (uint32_t y = 0; y < height; y++) {
                Bytes row(width);
                for (uint32_t x = 0; x < width; x++)
                    row[x] = planes.empty() ? static_cast<uint8_t>(plane == 4 ? 60 + 8 * y : x * 5 + y * 4 + plane * 40)
                                            : planes[plane][(size_t)y * width + x];
                if (TIFFWriteScanline(tiff, row.data(), y, plane) != 1) return {};
            }
        TIFFClose(tiff);
    }
    return ReadWholeFile(path);
}

TEST(JpegPlanes, FiveComponentsOneAPlane) {
    TempPath jpegPath("jpeg-planes"), plainPath("plain-planes");
    const Bytes jpeg = WriteCmykAlphaPlanes(jpegPath.path, COMPRESSION_JPEG, {});
    ASSERT_FALSE(jpeg.empty());
    std::vector<Bytes> planes(5, Bytes(37 * 23));
    {
        QuietLibtiff quiet;
        TIFF *tiff = TIFFOpen(jpegPath.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        for (uint16_t plane = 0; plane < 5; plane++)
            for (uint32_t y = 0; y < 23; y++)
                ASSERT_EQ(TIFFReadScanline(tiff, planes[plane].data() + 37 * y, y, plane), 1);
        TIFFClose(tiff);
    }
    const Bytes plain = WriteCmykAlphaPlanes(plainPath.path, COMPRESSION_NONE, planes);
    ASSERT_FALSE(plain.empty());
    Picture ours, decoded;
    ASSERT_EQ(ConvertedPicture(jpeg, true, &ours), FILTER_OK);
    ASSERT_EQ(ConvertedPicture(plain, true, &decoded), FILTER_OK);
    EXPECT_EQ(Differences(ours, decoded), "");
}

}  // namespace
