/*
 * Makes sample images and takes TIFF files apart so that another decoder can be held against
 * libtiff. PhotoPixels yields interleaved rows in the layout WriteStripsOrTiles takes, and that
 * one stores them in an open file whose size and format tags the caller has already set and which
 * the caller closes. ReadSegments opens a finished file by its path and gives each strip or tile
 * twice, raw and decoded.
 */
#include "differential/segment_support.h"

#include <math.h>

#include <algorithm>

std::vector<uint8_t> PhotoPixels(uint32_t width, uint32_t height, uint32_t samples) {
    std::vector<uint8_t> pixels(size_t{width} * height * samples);
    // The xorshift state must not be zero, or it would stay zero for good. A fixed start gives the
    // same image on every call.
    uint32_t noise = 2463534242u;
    size_t i = 0;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            for (uint32_t c = 0; c < samples; c++) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // The shade lies within 47 to 207 and the noise adds at most 23, so the sum stays
                // below 231 and the cast never wraps.
                double shade = 127 + 80 * sin(x / (9.0 + 4 * c)) * cos(y / (13.0 + 3 * c));
                pixels[i++] = static_cast<uint8_t>(shade + (noise % 24));
            }
        }
    }
    return pixels;
}

bool ReadSegments(const std::string &path, bool jpegColorModeRgb, std::vector<Segment> *segments) {
    segments->clear();
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return false;
    // Set before any size is asked for: with subsampled YCbCr JPEG, libtiff's strip and tile sizes
    // grow to full RGB samples in this mode.
    if (jpegColorModeRgb) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    const bool tiled = TIFFIsTiled(tiff);
    uint32_t tileWidth = 0, tileLength = 0, rowsPerStrip = height;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // The default RowsPerStrip is 2^32 - 1, meaning one strip for the whole image.
        if (rowsPerStrip > height) rowsPerStrip = height;
    }
    const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint64_t *byteCounts = nullptr;
    // The array belongs to libtiff and lasts only until the file is closed.
    TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &byteCounts);
    bool ok = byteCounts != nullptr;
    // Stops at the first failure. The failed segment is still appended, so the list is complete
    // only when the result is true.
    for (uint32_t i = 0; ok && i < count; i++) {
        Segment segment;
        segment.raw.resize(byteCounts[i]);
        if (tiled) {
            segment.width = tileWidth;
            segment.rows = tileLength;
            segment.decoded.resize(TIFFTileSize(tiff));
            // Tiles at the right and bottom edges are stored whole, so both reads must fill their
            // buffers exactly.
            ok = TIFFReadRawTile(tiff, i, segment.raw.data(), segment.raw.size()) ==
                     static_cast<tmsize_t>(segment.raw.size()) &&
                 TIFFReadEncodedTile(tiff, i, segment.decoded.data(), segment.decoded.size()) ==
                     static_cast<tmsize_t>(segment.decoded.size());
        } else {
            segment.width = width;
            uint32_t first = i * rowsPerStrip;
            segment.rows = height - first < rowsPerStrip ? height - first : rowsPerStrip;
            segment.decoded.resize(TIFFStripSize(tiff));
            ok = TIFFReadRawStrip(tiff, i, segment.raw.data(), segment.raw.size()) ==
                 static_cast<tmsize_t>(segment.raw.size());
            tmsize_t got = TIFFReadEncodedStrip(tiff, i, segment.decoded.data(), segment.decoded.size());
            ok = ok && got > 0;
            // TIFFStripSize is that of a full strip; a shorter last strip is cut to what was
            // decoded.
            if (ok) segment.decoded.resize(got);
        }
        segments->push_back(std::move(segment));
    }
    TIFFClose(tiff);
    return ok;
}

bool WriteStripsOrTiles(TIFF *tiff, const std::vector<uint8_t> &pixels, uint32_t width,
                        uint32_t height, uint32_t samples, uint32_t rowsPerStrip, uint32_t tileSize) {
    const size_t rowBytes = size_t{width} * samples;
    if (rowsPerStrip != 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (uint32_t y = 0; y < height; y++)
            if (TIFFWriteScanline(tiff, const_cast<uint8_t *>(&pixels[y * rowBytes]), y, 0) != 1)
                return false;
        return true;
    }
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileSize);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, tileSize);
    std::vector<uint8_t> tile(size_t{tileSize} * tileSize * samples);
    for (uint32_t ty = 0; ty < height; ty += tileSize) {
        for (uint32_t tx = 0; tx < width; tx += tileSize) {
            // The buffer is reused, so an edge tile would otherwise carry pixels of the tile
            // before it.
            std::fill(tile.begin(), tile.end(), 0);
            // With width 37 and tiles of 16 this gives 16, 16 and 5.
            const uint32_t across = width - tx < tileSize ? width - tx : tileSize;
            for (uint32_t y = 0; y < tileSize && ty + y < height; y++)
                std::copy_n(&pixels[(ty + y) * rowBytes + size_t{tx} * samples], size_t{across} * samples,
                            &tile[size_t{y} * tileSize * samples]);
            if (TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) < 0) return false;
        }
    }
    return true;
}
