// GetImageInfo and GetImageInfoEx's facts against files libtiff writes, and
// against libtiff's own test images.
#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "differential/libtiff_support.h"
#include "support/test_files.h"
#include "tifffilter.h"

namespace {

// Builds small TIFFs from a table of layouts, has GetImageInfo read them from memory, then opens
// the same bytes with libtiff to work out the size and dpi to expect. Two further tests read a
// folder fixed at build time and are skipped when it is absent: one holds each named file to a
// written-down answer, the other walks every directory with libtiff and compares the facts field
// by field. libtiff's warning and error handlers are shared by the whole process, so a test that
// silences them keeps the old handler and puts it back.
struct Layout {
    const char *name;
    uint32_t width, height;
    uint16_t bitsPerSample, samples, photometric;
    uint32_t rowsPerStrip;
    int xResolution;          // 0: not written
    uint16_t resolutionUnit;  // 0: not written
    bool reducedFirst;        // a reduced-resolution directory comes first
    bool page;                // the image is marked as a page of a multi-page file
};

// Width and height come apart from the layout so that a half-size copy can share all its other
// settings. A failed ASSERT leaves only this function, not the test that called it.
void WriteDirectory(TIFF *tiff, const Layout &layout, uint32_t width, uint32_t height,
                    uint32_t subfileType) {
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, subfileType);
    SetStripImageTags(tiff, {width, height, layout.bitsPerSample, layout.samples, layout.photometric,
                             COMPRESSION_NONE, layout.rowsPerStrip});
    // The vertical resolution is written as twice the horizontal one, 72 giving 144, so an answer
    // taken from the wrong axis cannot pass the dpi check.
    if (layout.xResolution != 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, (float)layout.xResolution);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, (float)layout.xResolution * 2);
    }
    // RESUNIT_NONE is 1, not 0, so a layout that asks for "no unit" still gets the tag; only 0
    // leaves it out.
    if (layout.resolutionUnit != 0) TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, layout.resolutionUnit);
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // A palette needs one entry per possible pixel value in each channel: 8 bits give 1 << 8 =
        // 256. The three channels can share one array because every entry is the same gray, and
        // libtiff takes its own copy.
        std::vector<uint16_t> map(1u << layout.bitsPerSample, 0x8000);
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // This has to follow the tags, because libtiff works the row size out from them: 33 one-bit
    // pixels take 5 bytes, 9 four-bit pixels also 5, and 5 RGB pixels 15.
    tmsize_t rowBytes = TIFFScanlineSize(tiff);
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < height; y++) {
        // The pattern wraps at 256 and differs from row to row. No test here looks at pixel
        // values; the rows only make the strips real.
        for (tmsize_t i = 0; i < rowBytes; i++) row[i] = static_cast<uint8_t>(y * 7 + i);
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    // Ends the current directory and starts an empty one, which is why a second call on the same
    // handle must set every tag again.
    ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
}

// Returns the finished file as bytes. The reduced copy, when asked for, is written first, with
// sides rounded up: 64 by 48 becomes 32 by 24. The file is read back only after TIFFClose, which
// flushes what libtiff still holds.
std::vector<uint8_t> WriteWithLibtiff(const Layout &layout, const char *mode) {
    TempPath path("tifffilter-info");
    TIFF *tiff = TIFFOpen(path.c_str(), mode);
    if (layout.reducedFirst)
        WriteDirectory(tiff, layout, (layout.width + 1) / 2, (layout.height + 1) / 2, FILETYPE_REDUCEDIMAGE);
    WriteDirectory(tiff, layout, layout.width, layout.height, layout.page ? FILETYPE_PAGE : 0);
    TIFFClose(tiff);
    return ReadWholeFile(path.path);
}

TEST(InfoDifferential, AgreesWithLibtiff) {
    // The initialisers are positional, so a new field in Layout must be added to every row in the
    // same place. The strip heights mostly leave a short last strip or none: 17 rows at 5 per
    // strip make four strips, the last of 2 rows.
    const Layout layouts[] = {
        {"1-bit, no resolution", 33, 17, 1, 1, PHOTOMETRIC_MINISWHITE, 5, 0, 0, false, false},
        {"4-bit gray at 72 dpi", 9, 40, 4, 1, PHOTOMETRIC_MINISBLACK, 7, 72, RESUNIT_INCH, false, false},
        {"8-bit palette, 118 per cm", 100, 3, 8, 1, PHOTOMETRIC_PALETTE, 1, 118, RESUNIT_CENTIMETER, false, false},
        {"24-bit RGB, no unit", 5, 64, 8, 3, PHOTOMETRIC_RGB, 64, 150, RESUNIT_NONE, false, false},
        {"reduced-resolution first", 64, 48, 8, 1, PHOTOMETRIC_MINISBLACK, 16, 600, RESUNIT_INCH, true, false},
        {"a page", 16, 16, 8, 1, PHOTOMETRIC_MINISBLACK, 16, 300, RESUNIT_INCH, false, true},
        {"one row, many strips", 1, 1, 8, 3, PHOTOMETRIC_RGB, 1, 96, RESUNIT_INCH, false, false},
    };
    for (const Layout &layout : layouts) {
        // The letters after "w" choose the byte order of the file: "l" is little-endian and "b"
        // big-endian, whatever the machine running the test uses.
        for (const char *mode : {"wl", "wb"}) {
            std::vector<uint8_t> file = WriteWithLibtiff(layout, mode);
            ASSERT_FALSE(file.empty());
            uint32_t dimensions[2] = {0, 0};
            uint32_t dpi = 0;
            FilterResult result = GetImageInfo(file.data(), (uint32_t)file.size(), dimensions, &dpi);
            std::string what = std::string(layout.name) + " " + mode;
            // An image marked as a page must be refused, so there is no size or dpi to compare and
            // the loop goes on to the next mode.
            if (layout.page) {
                EXPECT_EQ(result, FILTER_ERR_BAD_DATA) << what;
                continue;
            }
            ASSERT_EQ(result, FILTER_OK) << what;

            // What libtiff reads back from the same file, through our resolution rules.
            TIFFErrorHandler quiet = TIFFSetWarningHandler(nullptr);
            // The bytes go back to disk under a new name because WriteWithLibtiff hands over only
            // the contents, while TIFFOpen needs a path.
            TempPath path("tifffilter-info-back");
            ASSERT_TRUE(WriteWholeFile(path.path, file));
            TIFF *tiff = TIFFOpen(path.c_str(), "r");
            uint32_t subfile = 0;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &subfile);
            // One step forward is enough, since the writer puts at most one reduced-resolution
            // directory ahead of the image.
            if (subfile & FILETYPE_REDUCEDIMAGE) TIFFReadDirectory(tiff);
            uint32_t width = 0, height = 0;
            TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
            float xResolution = 0;
            uint16_t unit = RESUNIT_INCH;
            // TIFFGetField returns 1 only when the tag is present, which tells a missing
            // resolution from a stored one. The unit is read with its default instead, so a file
            // without the tag counts as inches.
            bool hasResolution = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) == 1;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
            TIFFClose(tiff);
            TIFFSetWarningHandler(quiet);

            EXPECT_EQ(dimensions[0], width) << what;
            EXPECT_EQ(dimensions[1], height) << what;
            // libtiff stores whole resolutions as R/1, so pixels per centimetre
            // become R * 254 / 100 dots per inch, truncated.
            uint32_t whole = hasResolution ? (uint32_t)xResolution : 300;
            // For the layout with 118 per centimetre this gives 118 * 254 / 100 = 29972 / 100 =
            // 299. A resolution of 150 with no unit stays 150, and a file with no resolution at
            // all expects 300.
            uint32_t want = unit == RESUNIT_CENTIMETER ? whole * 254 / 100 : whole;
            // A result of zero would be expected as 96. None of the layouts above reaches that
            // branch, because a missing resolution has already become 300.
            EXPECT_EQ(dpi, want == 0 ? 96 : want) << what;
        }
    }
}

// Every image of libtiff's own test suite, with the answer our rules give.
TEST(InfoDifferential, PeerCorpus) {
    std::string folder = std::string(TIFFFILTER_CORPUS_DIR) + "/libtiff/";
    // A missing corpus skips the test instead of failing it, so the suite can run on a machine
    // without those files.
    if (access(folder.c_str(), R_OK) != 0) GTEST_SKIP() << "peer corpus not found at " << folder;
    // Refused files carry zeros here on purpose: GetImageInfo is expected to clear its outputs
    // when it returns an error.
    struct Case {
        const char *file;
        FilterResult result;
        uint32_t width, height, dpi;
    };
    const Case cases[] = {
        {"32bpp-None-jpeg.tiff", FILTER_OK, 162, 20, 72},          // PackBits RGB despite its name
        {"32bpp-None.tiff", FILTER_ERR_BAD_DATA, 0, 0, 0},         // four BitsPerSample values
        {"custom_dir_EXIF_GPS.tiff", FILTER_OK, 1, 1, 5},
        {"deflate-last-strip-extra-data.tiff", FILTER_ERR_COMPRESSION, 0, 0, 0},
        {"logluv-3c-16b.tiff", FILTER_ERR_PIXEL_FORMAT, 0, 0, 0},  // three 16-bit samples
        {"lzw-single-strip.tiff", FILTER_OK, 7795, 3122, 400},
        {"minisblack-1c-16b.tiff", FILTER_ERR_PIXEL_FORMAT, 0, 0, 0},
        {"minisblack-1c-8b.tiff", FILTER_OK, 157, 151, 300},
        {"minisblack-2c-8b-alpha.tiff", FILTER_ERR_BAD_DATA, 0, 0, 0},  // two BitsPerSample values
        {"miniswhite-1c-1b.tiff", FILTER_OK, 157, 151, 300},
        {"ojpeg_chewey_subsamp21_multi_strip.tiff", FILTER_ERR_COMPRESSION, 0, 0, 0},
        {"ojpeg_single_strip_no_rowsperstrip.tiff", FILTER_ERR_COMPRESSION, 0, 0, 0},
        {"ojpeg_zackthecat_subsamp22_single_strip.tiff", FILTER_ERR_COMPRESSION, 0, 0, 0},
        {"palette-1c-1b.tiff", FILTER_OK, 157, 151, 300},
        {"palette-1c-4b.tiff", FILTER_OK, 157, 151, 300},
        {"palette-1c-8b.tiff", FILTER_OK, 157, 151, 300},
        {"quad-lzw-compat.tiff", FILTER_OK, 512, 384, 300},        // refused only when decoding
        {"quad-tile.jpg.tiff", FILTER_ERR_COMPRESSION, 0, 0, 0},
        {"rgb-3c-16b.tiff", FILTER_ERR_PIXEL_FORMAT, 0, 0, 0},
        {"rgb-3c-8b.tiff", FILTER_OK, 157, 151, 300},
        {"test_float64_predictor2_be_lzw.tif", FILTER_ERR_PIXEL_FORMAT, 0, 0, 0},
        {"test_float64_predictor2_le_lzw.tif", FILTER_ERR_PIXEL_FORMAT, 0, 0, 0},
        {"test_ifd_loop_subifd.tif", FILTER_OK, 1, 1, 300},        // the first directory is the image
        {"test_ifd_loop_to_first.tif", FILTER_OK, 1, 1, 300},
        {"test_ifd_loop_to_self.tif", FILTER_OK, 20, 20, 300},
        {"test_two_ifds.tif", FILTER_OK, 1, 1, 300},
        {"testfax3_bug54_1dnoEOL.tif", FILTER_ERR_COMPRESSION, 0, 0, 0},  // Group 3
        {"testfax3_bug_513.tiff", FILTER_ERR_COMPRESSION, 0, 0, 0},
        {"testfax4.tiff", FILTER_ERR_BAD_DATA, 0, 0, 0},            // NewSubfileType 2: a page
        {"tiff_with_subifd_chain.tif", FILTER_ERR_BAD_DATA, 0, 0, 0},  // tiles: no strips
        {"webp_lossless_rgba_alpha_fully_opaque.tif", FILTER_ERR_BAD_DATA, 0, 0, 0},
    };
    // The outputs start at 99, so a zero found afterwards must have been written by GetImageInfo
    // and is not just the starting value. The EXPECT checks let the remaining files run after a
    // mismatch, while an unreadable file ends the test.
    for (const Case &c : cases) {
        std::vector<uint8_t> file = ReadWholeFile(folder + c.file);
        ASSERT_FALSE(file.empty()) << c.file;
        uint32_t dimensions[2] = {99, 99};
        uint32_t dpi = 99;
        EXPECT_EQ(GetImageInfo(file.data(), (uint32_t)file.size(), dimensions, &dpi), c.result) << c.file;
        EXPECT_EQ(dimensions[0], c.width) << c.file;
        EXPECT_EQ(dimensions[1], c.height) << c.file;
        EXPECT_EQ(dpi, c.dpi) << c.file;
    }
}

// The facts of the directory the classic reader stops in are what libtiff
// reads from the same directory, field by field (TIFF's defaults where the
// file gives none), for every file of the peer corpus, refused or not; and
// the pages are the directories libtiff walks that are neither
// reduced-resolution images nor masks.
TEST(InfoDifferential, FactsAgreeWithLibtiffOverThePeerCorpus) {
    std::string folder = std::string(TIFFFILTER_CORPUS_DIR) + "/libtiff/";
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr) GTEST_SKIP() << "peer corpus not found at " << folder;
    std::vector<std::string> names;
    while (dirent *entry = readdir(listing)) {
        std::string name = entry->d_name;
        // The length test comes first because substr throws when its start lies past the end. With
        // at least 5 characters, both size - 4 and size - 5 are valid positions.
        if (name.size() > 4 && (name.substr(name.size() - 4) == ".tif" || name.substr(name.size() - 5) == ".tiff"))
            names.push_back(name);
    }
    closedir(listing);
    // readdir gives names in no fixed order, so sorting makes failures appear in the same order on
    // every run.
    std::sort(names.begin(), names.end());
    // Guards against a nearly empty folder, over which the loop below would pass without having
    // checked much.
    ASSERT_GT(names.size(), 20u);
    // Many corpus files are odd or damaged by design, so libtiff's messages are turned off for the
    // loop. The previous handlers are kept for restoring at the end.
    TIFFErrorHandler quietWarnings = TIFFSetWarningHandler(nullptr);
    TIFFErrorHandler quietErrors = TIFFSetErrorHandler(nullptr);
    for (const std::string &name : names) {
        std::vector<uint8_t> file = ReadWholeFile(folder + name);
        ImageFacts facts;
        // The structure is cleared first and its size filled in before the call, so a fact that is
        // not set reads as zero and not as stack contents or the previous file's value.
        memset(&facts, 0, sizeof facts);
        facts.size = sizeof facts;
        // The result is ignored on purpose: a refused file must still report the same facts as
        // libtiff.
        GetImageInfoEx(file.data(), (uint32_t)file.size(), nullptr, &facts);
        TIFF *tiff = TIFFOpen((folder + name).c_str(), "r");
        ASSERT_NE(tiff, nullptr) << name;
        // The directory the reader stops in: the first that is neither a
        // reduced-resolution image nor a mask.
        uint32_t pages = 0;
        // Only the first qualifying directory supplies the fields compared below; later ones just
        // add to the page count.
        bool chosen = false;
        uint32_t width = 0, height = 0, tileWidth = 0, tileLength = 0;
        uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, predictor = 0,
                 planar = 0, orientation = 0, fillOrder = 0, format = 0, unit = 0, extraCount = 0;
        uint16_t *extra = nullptr;
        float xResolution = 0, yResolution = 0;
        bool hasX = false, hasY = false;
        // In a do-while loop, continue jumps to the condition, so each skip below still calls
        // TIFFReadDirectory and moves on. Both locals are reset on every pass, so a directory
        // without these tags does not inherit the previous one's values.
        do {
            uint32_t subfile = 0;
            uint16_t kind = 0;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &subfile);
            TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &kind);
            // The page bit outweighs the other two. With reduced = 1, page = 2 and mask = 4,
            // values 1 and 4 are passed over, while 0, 2 and 3 go on to the photometric check.
            if ((subfile & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) && !(subfile & FILETYPE_PAGE)) continue;
            if (kind == PHOTOMETRIC_MASK) continue;
            pages++;
            if (chosen) continue;
            chosen = true;
            // Tags read with plain TIFFGetField have no default, so an absent one leaves the
            // variable at 0, and the facts must then hold 0 too. The Defaulted calls fill in
            // TIFF's default, such as 1 bit per sample.
            TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
            TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
            TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
            TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
            TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
            // Predictor is a field of the codecs that have one.
            predictor = 1;
            if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
                compression == COMPRESSION_DEFLATE)
                TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor);
            TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
            TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
            TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
            TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
            TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
            hasX = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) == 1;
            hasY = TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution) == 1;
            // For an image in strips both tile sizes stay 0, which is what the facts must show.
            if (TIFFIsTiled(tiff)) {
                TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
                TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
            }
            // Checked inside the loop because extra points into memory libtiff owns, which is no
            // longer valid once another directory is read or the file is closed. Only 1
            // (associated alpha) and 2 (unassociated alpha) count; any other value, or no extra
            // sample, must give 0.
            EXPECT_EQ(facts.alpha, extraCount > 0 && (extra[0] == 1 || extra[0] == 2) ? extra[0] : 0u)
                << name;
        } while (TIFFReadDirectory(tiff));
        // Closing comes before the BigTIFF check, so its continue does not leave the file open.
        TIFFClose(tiff);
        if (facts.bigTiff) continue;   // the classic reader reads no further than the header
        ASSERT_TRUE(chosen) << name;
        EXPECT_EQ(facts.width, width) << name;
        EXPECT_EQ(facts.height, height) << name;
        EXPECT_EQ(facts.bitsPerSample, bits) << name;
        EXPECT_EQ(facts.samplesPerPixel, samples) << name;
        EXPECT_EQ(facts.photometric, photometric) << name;
        EXPECT_EQ(facts.compression, compression) << name;
        EXPECT_EQ(facts.predictor, predictor) << name;
        EXPECT_EQ(facts.planarConfiguration, planar) << name;
        EXPECT_EQ(facts.orientation, orientation) << name;
        EXPECT_EQ(facts.fillOrder, fillOrder) << name;
        EXPECT_EQ(facts.sampleFormat, format) << name;
        EXPECT_EQ(facts.resolutionUnit, unit) << name;
        EXPECT_EQ(facts.extraSamples, extraCount) << name;
        EXPECT_EQ(facts.tileWidth, tileWidth) << name;
        EXPECT_EQ(facts.tileLength, tileLength) << name;
        // Bit 0 stands for the horizontal resolution and bit 1 for the vertical one, so a file
        // with both gives 3 and one with only the vertical gives 2.
        EXPECT_EQ(facts.resolutionGiven, (hasX ? 1u : 0u) | (hasY ? 2u : 0u)) << name;
        // The facts keep the numerator and denominator apart, while libtiff returns a float, so
        // the quotients are compared with a small tolerance. A zero denominator has no quotient
        // and is left out.
        if (hasX && facts.xResolution[1] != 0) {
            EXPECT_NEAR((double)facts.xResolution[0] / facts.xResolution[1], xResolution, 1e-3) << name;
        }
        if (hasY && facts.yResolution[1] != 0) {
            EXPECT_NEAR((double)facts.yResolution[0] / facts.yResolution[1], yResolution, 1e-3) << name;
        }
        // Compared only after the whole chain has been walked, since pages goes on growing after
        // the image has been chosen.
        EXPECT_EQ(facts.pageCount, pages) << name;
    }
    TIFFSetWarningHandler(quietWarnings);
    TIFFSetErrorHandler(quietErrors);
}

}  // namespace
