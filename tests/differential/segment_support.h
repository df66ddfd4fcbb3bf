// What the segment codecs' differential tests share: a photograph-like image
// for libtiff to write, and every strip or tile of a file as stored and as
// libtiff decodes it.
#ifndef TIFFFILTER_TESTS_SEGMENT_SUPPORT_H
#define TIFFFILTER_TESTS_SEGMENT_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include <tiffio.h>

// width x height pixels of `samples` 8-bit samples: smooth shading with
// fine noise, different in each sample.
std::vector<uint8_t> PhotoPixels(uint32_t width, uint32_t height, uint32_t samples);

// Writes pixels (rows of width x samples bytes) into the open directory:
// as strips of rowsPerStrip rows, or, when rowsPerStrip is 0, as square
// tiles of tileSize, their parts beyond the image zero. False when libtiff
// refuses a row or a tile.
bool WriteStripsOrTiles(TIFF *tiff, const std::vector<uint8_t> &pixels, uint32_t width,
                        uint32_t height, uint32_t samples, uint32_t rowsPerStrip, uint32_t tileSize);

// One strip or tile: its bytes as stored, its size in pixels, and libtiff's
// decoded bytes for it (TIFFReadEncodedStrip or TIFFReadEncodedTile).
struct Segment {
    std::vector<uint8_t> raw;
    uint32_t width, rows;
    std::vector<uint8_t> decoded;
};

// Every segment of the first directory, in order. jpegColorModeRgb sets
// TIFFTAG_JPEGCOLORMODE to RGB before decoding, as libtiff's RGBA reading
// does for YCbCr JPEG. False when the file does not open or a segment cannot
// be read.
bool ReadSegments(const std::string &path, bool jpegColorModeRgb, std::vector<Segment> *segments);

#endif
