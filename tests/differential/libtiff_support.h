// What the differential tests share: temporary files for libtiff to write
// and read, libtiff's decoded scanlines, and libtiff kept quiet.
#ifndef TIFFFILTER_TESTS_LIBTIFF_SUPPORT_H
#define TIFFFILTER_TESTS_LIBTIFF_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include <tiffio.h>

// A new empty file under /tmp, removed when the test is done with it.
struct TempPath {
    explicit TempPath(const char *stem);
    ~TempPath();
    TempPath(const TempPath &) = delete;
    TempPath &operator=(const TempPath &) = delete;
    const char *c_str() const { return path.c_str(); }
    std::string path;
};

// Every scanline libtiff decodes from the file's first directory, in image
// order; a test failure and the rows so far when one cannot be read (none
// when the file cannot be opened). The file's Compression goes to
// *compression when asked for.
std::vector<std::vector<uint8_t>> LibtiffScanlines(const std::string &path,
                                                   uint16_t *compression = nullptr);

// Our raster's top-down rows of `stride` bytes against libtiff's scanlines:
// as many rows, each the scanline padded with zeros to the stride, its 24-bit
// pixels turned to blue, green, red when `bgr`. Stops at the first that differs.
void ExpectRowsMatchScanlines(const std::vector<std::vector<uint8_t>> &ours, uint32_t stride,
                              const std::vector<std::vector<uint8_t>> &theirs, bool bgr);

// The tags of a single-plane strip image, as the tests have libtiff write it.
struct StripImageTags {
    uint32_t width, height;
    uint16_t bitsPerSample, samples, photometric, compression;
    uint32_t rowsPerStrip;
};
void SetStripImageTags(TIFF *tiff, const StripImageTags &tags);

// libtiff's warnings and errors silenced for the life of this object.
struct QuietLibtiff {
    TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
    TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
    ~QuietLibtiff() {
        TIFFSetWarningHandler(warnings);
        TIFFSetErrorHandler(errors);
    }
};

#endif
