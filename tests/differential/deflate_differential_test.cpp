// Deflate (compression 8) segments written and decoded by libtiff:
// InflateSegment must give libtiff's bytes for every strip and tile; with
// predictor 2 the differencing is undone here as TIFF defines it, since
// libtiff hands out its rows with the predictor applied.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "codecs/deflate.h"
#include "differential/libtiff_support.h"
#include "differential/segment_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct DeflateCase {
    const char *name;
    uint32_t width, height;
    uint16_t samples, predictor;
    uint32_t rowsPerStrip;   // 0: tiles of tileSize
    uint32_t tileSize;
    int level;
};

void WriteDeflate(const char *path, const DeflateCase &c) {
    TIFF *tiff = TIFFOpen(path, "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, c.predictor);
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, c.level);
    const Bytes pixels = PhotoPixels(c.width, c.height, c.samples);
    EXPECT_TRUE(WriteStripsOrTiles(tiff, pixels, c.width, c.height, c.samples, c.rowsPerStrip,
                                   c.tileSize));
    TIFFClose(tiff);
}

// Horizontal differencing undone: each sample plus the same sample of the
// pixel before it in the row.
void UndoPredictor(Bytes *rows, uint32_t width, uint32_t samples) {
    const size_t rowBytes = size_t{width} * samples;
    for (size_t start = 0; start + rowBytes <= rows->size(); start += rowBytes)
        for (size_t i = samples; i < rowBytes; i++)
            (*rows)[start + i] = static_cast<uint8_t>((*rows)[start + i] + (*rows)[start + i - samples]);
}

void ExpectSegmentsMatchLibtiff(const std::string &path, uint32_t samples, uint16_t predictor) {
    std::vector<Segment> segments;
    ASSERT_TRUE(ReadSegments(path, false, &segments));
    ASSERT_FALSE(segments.empty());
    for (size_t i = 0; i < segments.size(); i++) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const Segment &s = segments[i];
        const uint32_t size = s.width * samples * s.rows;
        Bytes out(size, 0xEE);
        uint32_t produced = 0;
        FilterReason reason = FILTER_REASON_NONE;
        ASSERT_EQ(InflateSegment(s.raw.data(), static_cast<uint32_t>(s.raw.size()), out.data(), size,
                                 &produced, &reason),
                  FILTER_OK);
        EXPECT_EQ(produced, size);
        if (predictor == 2) UndoPredictor(&out, s.width, samples);
        ASSERT_EQ(s.decoded.size(), out.size());
        EXPECT_TRUE(out == s.decoded) << "bytes differ from libtiff's";
    }
}

TEST(DeflateDifferential, SegmentsWrittenByLibtiff) {
    QuietLibtiff quiet;
    const DeflateCase cases[] = {
        {"RGB with predictor in strips", 257, 67, 3, 2, 16, 0, 6},
        {"RGB without predictor, one strip", 120, 40, 3, 1, 40, 0, 9},
        {"gray with predictor in tiles", 100, 70, 1, 2, 0, 32, 6},
        {"RGB in tiles, fastest level", 90, 45, 3, 1, 0, 16, 1},
    };
    for (const DeflateCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempPath path("deflate");
        WriteDeflate(path.c_str(), c);
        ExpectSegmentsMatchLibtiff(path.path, c.samples, c.predictor);
    }
}

// A libtiff test image whose last strip's stream runs past the strip's rows:
// cut at the room, as libtiff cuts it.
TEST(DeflateDifferential, PeerCorpus) {
    QuietLibtiff quiet;
    std::string path = std::string(TIFFFILTER_CORPUS_DIR) + "/libtiff/deflate-last-strip-extra-data.tiff";
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no peer corpus at " << path;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint16_t samples = 1, predictor = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor);
    TIFFClose(tiff);
    ExpectSegmentsMatchLibtiff(path, samples, predictor);
}

}  // namespace
