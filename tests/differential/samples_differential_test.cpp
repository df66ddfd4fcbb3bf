// Samples of every layout, written by libtiff with random values: the
// converter's pixels must be libtiff's RGBA raster (TIFFReadRGBAImageOriented,
// top-left) composited onto the background, byte for byte. Where libtiff's
// raster drops what the file says (the alpha of gray and CMYK, 16-bit CMYK)
// the oracle is libtiff's raster of the same pixels written in a layout it
// does honour.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "bitmap/samples.h"
#include "differential/libtiff_support.h"
#include "tiff/tags.h"

namespace {

// Minus one rather than zero, because 0 is itself a value ExtraSamples can hold: the cases with an
// unspecified extra write a 0 in the tag, while this one leaves the tag out of the file.
const int kNoExtra = -1;

// One image to write and compare. The tables fill it by position, so a field added in the middle
// shifts the values of every row after it. The name does more than label failures: its hash seeds
// the random pixels, so two cases with one name and shape hold the same data. It is a bare pointer
// and must outlive the case's use.
struct LayoutCase {
    const char *name;
    uint16_t photometric, bits, samples;
    int extra;                  // ExtraSamples' one value, or kNoExtra
    uint16_t planar;
    uint32_t width, height;
    uint32_t rowsPerStrip;      // 0: tiles of tileWidth x tileLength
    uint32_t tileWidth, tileLength;
    uint16_t orientation;
    uint16_t subsampling[2];
    uint32_t background;        // 0x00RRGGBB
    // Read for palette images alone; the other rows leave it 0.
    int colorMapBits;           // palette: 8 or 16-bit values in the ColorMap
};

// ---- writing ----

// Fills segment s's bytes; random ones when not given.
typedef std::function<void(uint32_t s, std::vector<uint8_t> *data)> SegmentFill;

// Writes the case's file uncompressed and segment by segment, with the tags set before anything
// that depends on them. Null coefficients or reference leave their tag out, so readers fall back
// to their defaults. A failed ASSERT ends this function but not its caller, which goes on to its
// own checks.
void WriteCase(const std::string &path, const LayoutCase &c, uint32_t seed,
               const float *coefficients = nullptr, const float *reference = nullptr,
               const SegmentFill &fill = nullptr) {
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, c.planar);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, c.orientation);
    // This has to follow SamplesPerPixel, since libtiff refuses more extra samples than the pixel
    // has samples. One value is written however many extras there are: "rgb 8 and two unspecified"
    // has 5 samples and a single 0 here.
    if (c.extra != kNoExtra) {
        uint16_t kind = (uint16_t)c.extra;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    // The generator's sequence is fixed by the standard, so one seed gives one palette and then
    // one run of pixel bytes. Drawing another number anywhere before the pixels changes all the
    // data after it.
    std::mt19937 random(seed);
    std::vector<uint16_t> map[3];
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        for (auto &m : map) {
            // libtiff takes the three ColorMap arrays without a length and reads 2^BitsPerSample
            // entries from each, so 4-bit pixels need exactly 16 entries a colour.
            m.resize(1u << c.bits);
            // A ColorMap entry is 16 bits wide either way. Masked to 0..255, the map looks like
            // one written with 8-bit values, and libtiff's raster then uses the entries unscaled
            // instead of taking their high bytes.
            for (auto &v : m) v = (uint16_t)(c.colorMapBits == 16 ? random() : random() & 0xFF);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    if (c.photometric == PHOTOMETRIC_YCBCR) {
        // Subsampling changes how many bytes a strip or tile holds, so it must be set before the
        // sizes are asked for below.
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, c.subsampling[0], c.subsampling[1]);
        if (coefficients != nullptr) TIFFSetField(tiff, TIFFTAG_YCBCRCOEFFICIENTS, coefficients);
        if (reference != nullptr) TIFFSetField(tiff, TIFFTAG_REFERENCEBLACKWHITE, reference);
    }
    uint32_t segments;
    tmsize_t segmentSize;
    // The count covers all planes: separate planes give each sample its own run of segments. The
    // size is that of a full segment, and the last strip is written at that size too. With 37
    // bilevel pixels a row, 5 rows and 2 rows a strip, there are 3 strips of 10 bytes, and the
    // last has 5 bytes beyond the image.
    if (c.rowsPerStrip != 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
        segments = TIFFNumberOfStrips(tiff);
        segmentSize = TIFFStripSize(tiff);
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, c.tileWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, c.tileLength);
        segments = TIFFNumberOfTiles(tiff);
        segmentSize = TIFFTileSize(tiff);
    }
    std::vector<uint8_t> data((size_t)segmentSize);
    for (uint32_t s = 0; s < segments; s++) {
        // The random bytes are drawn even when a fill is given, so whatever the fill leaves alone
        // is still defined.
        for (auto &byte : data) byte = (uint8_t)random();
        if (fill) fill(s, &data);
        // Some pixels at the alpha's extremes, where rounding shows least.
        if (!fill && s == 0 && data.size() > 8) {
            data[0] = 0;
            data[data.size() - 1] = 0xFF;
        }
        // Raw writes put the bytes in the file as they are, without passing through an encoder, so
        // the file's samples are exactly the ones generated here. That holds because no
        // Compression tag is set and libtiff's default is none.
        tmsize_t written = c.rowsPerStrip != 0 ? TIFFWriteRawStrip(tiff, s, data.data(), segmentSize)
                                               : TIFFWriteRawTile(tiff, s, data.data(), segmentSize);
        ASSERT_EQ(written, segmentSize);
    }
    TIFFClose(tiff);
}

// ---- libtiff's pixels ----

// libtiff's raster, top-down, one ABGR word (red in the low byte) per pixel;
// empty when libtiff does not read the file.
std::vector<uint32_t> LibtiffRaster(const std::string &path, uint32_t *width, uint32_t *height) {
    QuietLibtiff quiet;
    std::vector<uint32_t> raster;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return raster;
    // Both sizes are set before the pixels are read, so they can be nonzero although the returned
    // raster is empty. When the file does not open they keep the caller's values.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, height);
    raster.resize((size_t)*width * *height);
    // Asking for a top-left raster makes libtiff flip the stored rows and columns as the
    // Orientation tag says, but it does not swap width and height for 5 to 8. The final 0 lets it
    // carry on past a bad segment, and the return value 1 means success.
    if (TIFFReadRGBAImageOriented(tiff, *width, *height, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
        raster.clear();
    }
    TIFFClose(tiff);
    return raster;
}

// The composite the converter promises: premultiplied colour plus
// (255 - alpha) x background / 255 rounded, at most 255.
uint8_t Over(uint32_t color, uint32_t alpha, uint32_t background) {
    // Adding 127 before the division rounds to the nearest value. With alpha 200 over a background
    // of 32, 55 * 32 = 1760 becomes 1887 / 255 = 7, where plain truncation would give 6. The sum
    // can pass 255 when an associated colour exceeds its alpha: colour 200 with alpha 0 on white
    // is 455 and is held at 255.
    uint32_t value = color + ((255 - alpha) * background + 127) / 255;
    return (uint8_t)(value > 255 ? 255 : value);
}

// Blue, green, red rows of width x 3 bytes from a raster, composited.
std::vector<uint8_t> Composite(const std::vector<uint32_t> &raster, uint32_t background) {
    std::vector<uint8_t> out;
    for (uint32_t pixel : raster) {
        uint32_t alpha = pixel >> 24;
        // Counting down gives the DIB's order of blue, green, red. The two words hold their
        // colours in opposite orders: blue is at bits 16 to 23 of the raster's pixel but at bits 0
        // to 7 of the background. For 0x2080C0, c = 2 shifts the background by 0 and takes 0xC0,
        // and c = 0 shifts it by 16 and takes 0x20.
        for (int c = 2; c >= 0; c--) {
            out.push_back(Over((pixel >> (8 * c)) & 0xFF, alpha, (background >> (8 * (2 - c))) & 0xFF));
        }
    }
    return out;
}

// ---- our pixels ----

struct Decoded {
    SampleLayout layout;
    std::vector<std::vector<uint8_t>> segments;  // libtiff's decoded strips or tiles, by index
    // In separate planes, segment s of plane p is at p * segmentsPerPlane + s in the list above;
    // in contiguous files this is the whole count.
    uint32_t segmentsPerPlane = 0;
    uint32_t segmentWidth = 0, segmentRows = 0;  // a tile's size, or width x RowsPerStrip
    bool tiled = false;
    // The layout's colorMap pointers point into these vectors. A copied Decoded would still point
    // at the source's vectors, so the struct is passed by reference and must outlive the
    // converter's use of it.
    std::vector<uint16_t> map[3];
};

// The rational nearest a float the directory holds: exact for the values the
// tests write (multiples of 2^-20 below 2048 and coefficients within 2^-6..1).
void AsRational(float value, uint32_t out[2]) {
    // The denominator is fixed at 2^20 and the numerator rounded to the nearest integer: 235
    // becomes 246415360 / 1048576. The value must not be negative and must stay below 4096, or the
    // numerator no longer fits 32 bits.
    out[1] = 1u << 20;
    out[0] = (uint32_t)((double)value * (1u << 20) + 0.5);
}

// Reads the file back into what the converter takes: the tags as a SampleLayout and each strip or
// tile as libtiff decodes it. Since the raster comes from the same file, a difference in the
// pixels comes from the conversion and not from the input. False means the file did not open or a
// segment could not be read.
bool Decode(const std::string &path, uint32_t background, Decoded *decoded) {
    QuietLibtiff quiet;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return false;
    SampleLayout &layout = decoded->layout;
    // Tags the file lacks and that have no default fetched below stay zero in the layout, among
    // them the YCbCr coefficients and the reference black and white.
    memset(&layout, 0, sizeof(layout));
    // libtiff stores 16-bit tags through an untyped pointer, so each one is read into a real
    // uint16_t and then assigned. Passing the address of a field of another width would leave part
    // of it unset.
    uint16_t value16 = 0, h = 1, v = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &value16);
    layout.orientation = value16;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &value16);
    layout.photometric = value16;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &value16);
    layout.bitsPerSample = value16;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &value16);
    layout.samplesPerPixel = value16;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &value16);
    layout.sampleFormat = value16;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &value16);
    layout.planarConfiguration = value16;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &value16);
    layout.inkSet = value16;
    // Without the tag the call leaves the count 0 and the pointer null, which is why the first
    // value is looked at only when the count is not 0.
    uint16_t extraCount = 0;
    uint16_t *extra = nullptr;
    TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    layout.alpha = AlphaOfExtraSamples(layout.photometric, layout.samplesPerPixel, extraCount,
                                       extraCount != 0 ? extra[0] : 0);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1) {
        // The arrays belong to libtiff and go away with TIFFClose, so they are copied before the
        // layout points at them. Each has one entry for every possible pixel value, 16 for 4-bit
        // pixels.
        uint32_t n = 1u << layout.bitsPerSample;
        decoded->map[0].assign(red, red + n);
        decoded->map[1].assign(green, green + n);
        decoded->map[2].assign(blue, blue + n);
        for (int c = 0; c < 3; c++) layout.colorMap[c] = decoded->map[c].data();
    }
    if (layout.photometric == kPhotometricYCbCr) {
        // An absent subsampling tag means 2x2 by default, not 1x1, so the defaulted getter is
        // needed here. The coefficients and the reference are fetched with the plain getter, which
        // tells an absent tag from a present one.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        layout.subsampling[0] = h;
        layout.subsampling[1] = v;
        float *coefficients = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_YCBCRCOEFFICIENTS, &coefficients) == 1) {
            for (int i = 0; i < 3; i++) AsRational(coefficients[i], layout.ycbcrCoefficients[i]);
        }
        float *reference = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_REFERENCEBLACKWHITE, &reference) == 1) {
            for (int i = 0; i < 6; i++) AsRational(reference[i], layout.referenceBlackWhite[i]);
        }
        // libtiff's raster reads the samples as stored, not through its JPEG
        // colour conversion.
    }
    layout.background = background;
    decoded->tiled = TIFFIsTiled(tiff) != 0;
    uint32_t count;
    tmsize_t size;
    if (decoded->tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &decoded->segmentWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &decoded->segmentRows);
        count = TIFFNumberOfTiles(tiff);
        size = TIFFTileSize(tiff);
    } else {
        decoded->segmentWidth = layout.width;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &decoded->segmentRows);
        // A file without RowsPerStrip gets the default of 2^32 - 1, meaning one strip for the
        // whole image. Cutting it to the height keeps the strip arithmetic in the functions below
        // within the image.
        if (decoded->segmentRows > layout.height) decoded->segmentRows = layout.height;
        count = TIFFNumberOfStrips(tiff);
        size = TIFFStripSize(tiff);
    }
    // libtiff counts the segments of all planes together. Three planes of 7 rows at 3 rows a strip
    // make 9 strips, so 9 / 3 = 3 a plane.
    decoded->segmentsPerPlane = layout.planarConfiguration == 2 ? count / layout.samplesPerPixel : count;
    decoded->segments.clear();
    for (uint32_t s = 0; s < count; s++) {
        // The buffer has the size of a full segment and is then cut to what libtiff returned. A
        // last strip with fewer rows comes back shorter: the 37-pixel bilevel image's third strip
        // yields 5 bytes of the 10 written. The kept size later tells the converter how much it
        // may read.
        std::vector<uint8_t> data((size_t)size);
        tmsize_t got = decoded->tiled ? TIFFReadEncodedTile(tiff, s, data.data(), size)
                                      : TIFFReadEncodedStrip(tiff, s, data.data(), size);
        if (got < 0) {
            TIFFClose(tiff);
            return false;
        }
        data.resize((size_t)got);
        decoded->segments.push_back(data);
    }
    TIFFClose(tiff);
    return true;
}

// Our DIB rows (dibWidth x 3 bytes each, padding dropped); empty with the
// result when the converter refuses.
std::vector<uint8_t> OurPixels(const Decoded &decoded, uint32_t *dibWidth, uint32_t *dibHeight,
                               FilterResult *result, FilterReason *reason) {
    SampleConverter converter;
    *result = PrepareSampleConverter(&decoded.layout, &converter, reason);
    // On a refusal the DIB's sizes are left as the caller set them, and the result and reason say
    // why there are no pixels.
    if (*result != FILTER_OK) return {};
    *dibWidth = converter.dibWidth;
    *dibHeight = converter.dibHeight;
    // The buffer starts at a nonzero pattern, so pixels the converter does not write keep 0xCD and
    // show up as mismatches instead of passing for black.
    std::vector<uint8_t> dib((size_t)converter.dibStride * converter.dibHeight, 0xCD);
    // The plain per-sample conversion alongside: the same bytes.
    SampleConverter plain = converter;
    // The copy differs from the converter in this flag alone and is fed the same blocks.
    plain.reference = 1;
    // Starting from the same bytes, padding included, lets the two whole buffers be compared
    // later: they differ only where the two conversions wrote different values.
    std::vector<uint8_t> plainDib(dib);
    const SampleLayout &layout = decoded.layout;
    // Rounded up, so a partly filled last column of tiles counts: 37 pixels in tiles of 16 make 3
    // across. Strips are as wide as the image and give 1.
    uint32_t across = (layout.width + decoded.segmentWidth - 1) / decoded.segmentWidth;
    uint32_t rowBytes = 0;
    // The row length is that of the segment, not the image. A tile at the right edge still stores
    // its full width, and stepping by a shorter row would skew the rows after the first.
    EXPECT_TRUE(SampleRowBytes(&layout, decoded.segmentWidth, &rowBytes));
    for (uint32_t s = 0; s < decoded.segmentsPerPlane && *result == FILTER_OK; s++) {
        SampleBlock block;
        memset(&block, 0, sizeof(block));
        block.width = decoded.segmentWidth;
        block.stride = rowBytes;
        // Tiles run left to right and then down. In the 37x21 image with 16x16 tiles, tile 4 is at
        // x = 4 % 3 * 16 = 16 and y = 4 / 3 * 16 = 16.
        block.x = decoded.tiled ? s % across * decoded.segmentWidth : 0;
        block.y = decoded.tiled ? s / across * decoded.segmentRows : s * decoded.segmentRows;
        block.rows = decoded.segmentRows;
        // Only strips are shortened at the bottom: 11 rows in strips of 8 leave 3 for the second.
        // Tiles are stored whole, so a tile that starts at row 16 of 21 keeps its 16 rows and
        // reaches past the image, as it may on the right.
        if (!decoded.tiled && layout.height - block.y < block.rows) block.rows = layout.height - block.y;
        block.planeSize = (uint32_t)decoded.segments[s].size();
        // One size serves all planes of a block, so it is lowered to the shortest plane and no
        // plane is read past its end. In separate planes the same strip is picked from each plane:
        // with 3 strips a plane, strip 1 of plane 2 is segment 2 * 3 + 1 = 7.
        for (uint32_t p = 0; p < converter.planesUsed; p++) {
            uint32_t index = layout.planarConfiguration == 2 ? p * decoded.segmentsPerPlane + s : s;
            block.planes[p] = decoded.segments[index].data();
            if (decoded.segments[index].size() < block.planeSize) block.planeSize = (uint32_t)decoded.segments[index].size();
        }
        *result = ConvertSampleBlock(&converter, &block, dib.data());
        // The two conversions must agree on success or failure as well as on the bytes.
        EXPECT_EQ(ConvertSampleBlock(&plain, &block, plainDib.data()), *result);
    }
    EXPECT_TRUE(dib == plainDib) << "the fast and the plain conversions differ";
    std::vector<uint8_t> rows;
    // Rows are taken in memory order and later compared with a top-down raster, so row 0 of the
    // buffer has to be the top of the image.
    for (uint32_t y = 0; y < converter.dibHeight; y++) {
        const uint8_t *row = dib.data() + (size_t)y * converter.dibStride;
        rows.insert(rows.end(), row, row + 3 * converter.dibWidth);
    }
    ReleaseSampleConverter(&converter);
    return rows;
}

// The stored image's pixel (x, y) to its place in a DIB of the oriented
// size, as EXIF defines orientations 5-8 (5 transpose, 6 a quarter turn
// clockwise, 7 transverse, 8 a quarter turn anticlockwise).
void ExifPlace(uint32_t orientation, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
               uint32_t *column, uint32_t *row) {
    // The sizes are those of the stored image; the DIB is height wide and width tall. For 13x7
    // stored pixels, orientation 6 sends (0, 0) to column 6, row 0, the top right corner, and
    // orientation 8 sends it to column 0, row 12, the bottom left. Callers pass 5 to 8 only, so
    // the default is 8.
    switch (orientation) {
    case 5: *column = y; *row = x; break;
    case 6: *column = height - 1 - y; *row = x; break;
    case 7: *column = height - 1 - y; *row = width - 1 - x; break;
    default: *column = y; *row = width - 1 - x; break;
    }
}

// libtiff gives orientations 5-8 flipped as 1-4; the stored image turned as
// EXIF says, from that raster.
std::vector<uint32_t> TurnedRaster(const std::vector<uint32_t> &raster, uint32_t orientation,
                                   uint32_t width, uint32_t height) {
    std::vector<uint32_t> turned(raster.size());
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // Subtracting 4 gives the orientation whose flip libtiff applied: 5 none, 6 left to
            // right, 7 both ways, 8 top to bottom. A flip is its own inverse, so the same
            // mirroring finds where libtiff put stored pixel (x, y).
            uint32_t flip = orientation - 4;
            uint32_t sx = flip == 2 || flip == 3 ? width - 1 - x : x;
            uint32_t sy = flip == 3 || flip == 4 ? height - 1 - y : y;
            uint32_t column, row;
            ExifPlace(orientation, width, height, x, y, &column, &row);
            // The turned image has height pixels a row, hence the different multipliers. With 13x7
            // pixels and orientation 6, stored (0, 0) is read from (12, 0) of libtiff's raster and
            // lands at index 6.
            turned[(size_t)row * height + column] = raster[(size_t)sy * width + sx];
        }
    }
    return turned;
}

// Sample s of pixel (x, y) from libtiff's decoded segments.
uint32_t SampleAt(const Decoded &decoded, uint32_t x, uint32_t y, uint32_t s) {
    const SampleLayout &layout = decoded.layout;
    uint32_t across = (layout.width + decoded.segmentWidth - 1) / decoded.segmentWidth;
    // Finds the segment first, then the place within it. In 37x21 pixels with 16x16 tiles, (20,
    // 18) is in tile 18 / 16 * 3 + 20 / 16 = 4, at column 4 and row 2. The function counts on a
    // full set of samples for each pixel, so it does not suit subsampled YCbCr, which HonoursMore
    // keeps away from it.
    uint32_t segment = decoded.tiled ? y / decoded.segmentRows * across + x / decoded.segmentWidth
                                     : y / decoded.segmentRows;
    uint32_t sx = decoded.tiled ? x % decoded.segmentWidth : x;
    uint32_t sy = y % decoded.segmentRows;
    bool planar = layout.planarConfiguration == 2;
    if (planar) segment += s * decoded.segmentsPerPlane;
    uint32_t rowBytes = 0;
    SampleRowBytes(&layout, decoded.segmentWidth, &rowBytes);
    const uint8_t *row = decoded.segments[segment].data() + (size_t)sy * rowBytes;
    // A separate plane holds one sample a pixel; a contiguous row holds all samples of a pixel
    // side by side.
    size_t index = planar ? sx : (size_t)sx * layout.samplesPerPixel + s;
    uint32_t bits = layout.bitsPerSample;
    // Low byte first, which is how libtiff leaves 16-bit samples in memory on a little-endian
    // machine.
    if (bits == 16) return (uint32_t)row[2 * index] | (uint32_t)row[2 * index + 1] << 8;
    if (bits == 8) return row[index];
    // Samples under 8 bits are packed from the high bit down. The fourth 4-bit sample starts at
    // bit 12, in byte 1, and is shifted by 8 - 4 - 4 = 0: the low half of that byte.
    size_t bit = index * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Scales a full-range sample to 0..255. At 16 bits it rounds to nearest, so 128 gives 0 and 129
// gives 1; 8-bit values pass unchanged, and a 4-bit 7 becomes 7 * 255 / 15 = 119.
uint8_t To8(uint32_t value, uint32_t bits) {
    if (bits == 16) return (uint8_t)((value * 255 + 32767) / 65535);
    return (uint8_t)(value * 255 / ((1u << bits) - 1));
}

// An 8-bit RGB(A) image of the given samples, for libtiff to read as it reads
// RGBA.
std::vector<uint32_t> RasterOfRgba(const std::vector<uint8_t> &samples, uint32_t width,
                                   uint32_t height, int extra) {
    TempPath path("samples-rgba");
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    // The caller's samples must hold this many bytes a pixel. The rows per strip equal the height,
    // so the whole image is the single strip written below.
    uint16_t count = extra == kNoExtra ? 3 : 4;
    StripImageTags tags = {width, height, 8, count, PHOTOMETRIC_RGB, COMPRESSION_NONE, height};
    SetStripImageTags(tiff, tags);
    if (extra != kNoExtra) {
        uint16_t kind = (uint16_t)extra;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t *>(samples.data()), (tmsize_t)samples.size());
    TIFFClose(tiff);
    uint32_t w = 0, h = 0;
    return LibtiffRaster(path.path, &w, &h);
}

// The oracle where libtiff's raster leaves the alpha or the 16-bit CMYK of
// the file aside: the colour libtiff gives the samples, with their alpha, as
// libtiff reads 8-bit RGBA. Orientation 1 only.
std::vector<uint32_t> HonouredRaster(const Decoded &decoded, int extra) {
    const SampleLayout &layout = decoded.layout;
    uint32_t width = layout.width, height = layout.height;
    std::vector<uint8_t> samples;
    bool cmyk = layout.photometric == kPhotometricSeparated;
    // The alpha follows the colour samples: after the four inks it is sample 4, after the gray it
    // is sample 1.
    uint32_t alphaSample = cmyk ? 4 : 1;
    bool alpha = layout.alpha != kAlphaNone;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            uint8_t rgb[3];
            if (cmyk) {
                // libtiff's CMYK arithmetic on samples brought to 8 bits.
                uint32_t k = To8(SampleAt(decoded, x, y, 3), layout.bitsPerSample);
                for (int c = 0; c < 3; c++) {
                    uint32_t ink = To8(SampleAt(decoded, x, y, c), layout.bitsPerSample);
                    rgb[c] = (uint8_t)((255 - k) * (255 - ink) / 255);
                }
            } else {
                // libtiff's gray level: the high byte, inverted for WhiteIsZero.
                uint32_t level = SampleAt(decoded, x, y, 0) >> (layout.bitsPerSample - 8);
                // Only 8 and 16-bit gray may come here, since a smaller depth would make the shift
                // above negative. The level is cut to its high byte while the alpha is rounded, so
                // a 16-bit 0x00FF counts as 0 for gray but as 1 for alpha.
                if (layout.photometric == kPhotometricWhiteIsZero) level = 255 - level;
                rgb[0] = rgb[1] = rgb[2] = (uint8_t)level;
            }
            samples.insert(samples.end(), rgb, rgb + 3);
            // Whether this byte is added must match the kind passed to RasterOfRgba below, which
            // derives 3 or 4 samples a pixel from it. The colour stays unmultiplied here; the tag
            // makes libtiff multiply it when the alpha is unassociated.
            if (alpha) samples.push_back(To8(SampleAt(decoded, x, y, alphaSample), layout.bitsPerSample));
        }
    }
    return RasterOfRgba(samples, width, height, alpha ? extra : kNoExtra);
}

// libtiff's raster misplaces the last 4x4 block of each row of blocks after a
// strip's first when a row holds an odd number of blocks (its 18 bytes a
// block do not split into 4 image rows); the same strips with one more block
// a row, cut to the image, are the pixels.
std::vector<uint32_t> EvenBlocksRaster(const Decoded &decoded) {
    const SampleLayout &layout = decoded.layout;
    // A 4x4 block is 16 luma bytes, one Cb and one Cr. A width of 35 takes 9 blocks, 162 bytes a
    // row of blocks; the new image has 10 blocks, 180 bytes, and is 40 pixels wide.
    uint32_t blocks = (layout.width + 3) / 4;
    uint32_t rowBytes = blocks * 18;
    TempPath path("samples-even");
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    uint32_t wide = (blocks + 1) * 4;
    StripImageTags tags = {wide, layout.height, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_NONE,
                           decoded.segmentRows};
    SetStripImageTags(tiff, tags);
    TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 4, 4);
    for (uint32_t s = 0; s < decoded.segments.size(); s++) {
        const std::vector<uint8_t> &strip = decoded.segments[s];
        std::vector<uint8_t> even;
        // Each row of blocks is copied and followed by one zero block. A strip of 8 image rows has
        // two such rows and grows from 324 to 360 bytes. The zeros' colour does not matter,
        // because the cut below removes those columns.
        for (size_t at = 0; at + rowBytes <= strip.size(); at += rowBytes) {
            even.insert(even.end(), strip.begin() + at, strip.begin() + at + rowBytes);
            even.insert(even.end(), 18, 0);
        }
        TIFFWriteRawStrip(tiff, s, even.data(), (tmsize_t)even.size());
    }
    TIFFClose(tiff);
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> full = LibtiffRaster(path.path, &w, &h);
    std::vector<uint32_t> raster;
    // The check for an empty raster is needed because LibtiffRaster can report a height for a file
    // whose pixels it failed to read. Each row keeps its first layout.width pixels.
    for (uint32_t y = 0; y < h && !full.empty(); y++) {
        raster.insert(raster.end(), full.begin() + (size_t)y * w, full.begin() + (size_t)y * w + layout.width);
    }
    return raster;
}

// libtiff's raster takes 8-bit gray and alpha as associated, whatever the
// file says, except in separate planes, where it premultiplies but leaves
// WhiteIsZero uninverted; it drops 16-bit gray's alpha and CMYK's, and does
// not read 16-bit CMYK.
bool HonoursMore(const LayoutCase &c) {
    bool alpha = c.extra == EXTRASAMPLE_ASSOCALPHA || c.extra == EXTRASAMPLE_UNASSALPHA;
    if (c.photometric == PHOTOMETRIC_SEPARATED) return alpha || c.bits == 16;
    // Palette, RGB and YCbCr leave here, as does gray without a real alpha: for these libtiff's
    // own raster is the oracle.
    if (c.photometric > PHOTOMETRIC_MINISBLACK || !alpha) return false;
    if (c.bits == 16) return true;
    // Reached for 8-bit gray with alpha. In separate planes only WhiteIsZero needs the other
    // oracle, and in contiguous data only unassociated alpha does, because libtiff's reading is
    // already right for the rest.
    if (c.planar == PLANARCONFIG_SEPARATE) return c.photometric == PHOTOMETRIC_MINISWHITE;
    return c.extra == EXTRASAMPLE_UNASSALPHA;
}

// Runs one case from end to end: writes the file, takes libtiff's raster or a substitute for it as
// the oracle, composites that, converts the same file's segments with our converter and compares
// the bytes.
void ExpectCase(const LayoutCase &c, const float *coefficients = nullptr,
                const float *reference = nullptr, const SegmentFill &fill = nullptr) {
    SCOPED_TRACE(c.name);
    TempPath path("samples");
    WriteCase(path.path, c, (uint32_t)std::hash<std::string>()(c.name), coefficients, reference, fill);
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> raster = LibtiffRaster(path.path, &width, &height);
    Decoded decoded;
    ASSERT_TRUE(Decode(path.path, c.background, &decoded));
    // The substitute comes before the check for an empty raster, since libtiff reads no 16-bit
    // CMYK at all and the first raster is then empty. It is built in stored order without any
    // flip, hence the demand for orientation 1.
    if (HonoursMore(c)) {
        ASSERT_EQ(c.orientation, 1);
        raster = HonouredRaster(decoded, c.extra);
    }
    ASSERT_FALSE(raster.empty()) << "libtiff does not read the case";
    // Blocks a row, rounded up, are what counts: a width of 35 makes 9 and takes the detour, while
    // 31 makes 8 and does not.
    if (c.subsampling[0] == 4 && c.subsampling[1] == 4 && (c.width + 3) / 4 % 2 != 0) {
        ASSERT_EQ(c.orientation, 1);
        raster = EvenBlocksRaster(decoded);
    }
    if (c.orientation >= 5) raster = TurnedRaster(raster, c.orientation, width, height);
    std::vector<uint8_t> want = Composite(raster, c.background);

    uint32_t dibWidth = 0, dibHeight = 0;
    FilterResult result;
    FilterReason reason = FILTER_REASON_NONE;
    std::vector<uint8_t> have = OurPixels(decoded, &dibWidth, &dibHeight, &result, &reason);
    ASSERT_EQ(result, FILTER_OK) << "reason " << reason;
    // Only the areas are compared, because orientations 5 to 8 swap the sides: 13x7 becomes 7x13.
    // Pixels in the wrong place are left to the byte comparison.
    EXPECT_EQ(dibWidth * dibHeight, width * height);
    ASSERT_EQ(have.size(), want.size());
    // Stops at the first difference, so a broken case gives one line and not thousands. Byte 200
    // in a DIB 23 wide is pixel 66, reported as column 20, row 2, channel 2.
    for (size_t i = 0; i < have.size(); i++) {
        if (have[i] != want[i]) {
            size_t pixel = i / 3;
            FAIL() << "pixel " << pixel % dibWidth << "," << pixel / dibWidth << " channel "
                   << i % 3 << " (blue, green, red): have " << (int)have[i] << " want "
                   << (int)want[i];
        }
    }
}

const uint32_t kWhite = 0xFFFFFF;
// Its red, green and blue all differ, so a background applied in the wrong channel order changes
// the result; on white the same mistake would not show.
const uint32_t kTeal = 0x2080C0;

// name, photometric, bits, samples, extra, planar, width, height, rowsPerStrip,
// tile width, tile length, orientation, subsampling, background, ColorMap bits
const LayoutCase kCases[] = {
    {"bilevel white-is-zero", 0, 1, 1, kNoExtra, 1, 37, 5, 2, 0, 0, 1, {1, 1}, kWhite, 0},
    {"bilevel black-is-zero", 1, 1, 1, kNoExtra, 1, 9, 3, 3, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 2 white-is-zero", 0, 2, 1, kNoExtra, 1, 13, 4, 4, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 2 black-is-zero", 1, 2, 1, kNoExtra, 1, 13, 4, 1, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 4", 1, 4, 1, kNoExtra, 1, 7, 6, 4, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 4 white-is-zero", 0, 4, 1, kNoExtra, 1, 7, 6, 4, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 8", 1, 8, 1, kNoExtra, 1, 31, 9, 4, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 8 white-is-zero", 0, 8, 1, kNoExtra, 1, 31, 9, 4, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 16", 1, 16, 1, kNoExtra, 1, 300, 3, 2, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 16 white-is-zero", 0, 16, 1, kNoExtra, 1, 300, 3, 2, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 8 unspecified extra", 1, 8, 2, 0, 1, 17, 5, 5, 0, 0, 1, {1, 1}, kTeal, 0},
    {"gray 8 associated alpha", 1, 8, 2, 1, 1, 17, 5, 5, 0, 0, 1, {1, 1}, kTeal, 0},
    {"gray 8 associated alpha white-is-zero", 0, 8, 2, 1, 1, 17, 5, 5, 0, 0, 1, {1, 1}, kTeal, 0},
    {"gray 8 unassociated alpha", 1, 8, 2, 2, 1, 17, 5, 5, 0, 0, 1, {1, 1}, kTeal, 0},
    {"gray 8 unassociated alpha planar", 0, 8, 2, 2, 2, 17, 5, 2, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 16 associated alpha", 1, 16, 2, 1, 1, 17, 5, 5, 0, 0, 1, {1, 1}, kTeal, 0},
    {"gray 16 unassociated alpha", 0, 16, 2, 2, 1, 17, 5, 5, 0, 0, 1, {1, 1}, kWhite, 0},
    {"gray 8 unassociated alpha planar black-is-zero", 1, 8, 2, 2, 2, 17, 5, 2, 0, 0, 1, {1, 1}, kTeal, 0},
    {"gray 8 associated alpha planar", 0, 8, 2, 1, 2, 17, 5, 2, 0, 0, 1, {1, 1}, kTeal, 0},
    {"palette 1", 3, 1, 1, kNoExtra, 1, 21, 4, 3, 0, 0, 1, {1, 1}, kWhite, 16},
    {"palette 2", 3, 2, 1, kNoExtra, 1, 21, 4, 3, 0, 0, 1, {1, 1}, kWhite, 16},
    {"palette 4", 3, 4, 1, kNoExtra, 1, 21, 4, 3, 0, 0, 1, {1, 1}, kWhite, 16},
    {"palette 8", 3, 8, 1, kNoExtra, 1, 21, 4, 3, 0, 0, 1, {1, 1}, kWhite, 16},
    {"palette 8 with 8-bit values", 3, 8, 1, kNoExtra, 1, 21, 4, 3, 0, 0, 1, {1, 1}, kWhite, 8},
    {"palette 4 with 8-bit values", 3, 4, 1, kNoExtra, 1, 21, 4, 3, 0, 0, 1, {1, 1}, kWhite, 8},
    {"palette 8 and an alpha it ignores", 3, 8, 2, 2, 1, 21, 4, 3, 0, 0, 1, {1, 1}, kTeal, 16},
    {"rgb 8", 2, 8, 3, kNoExtra, 1, 23, 7, 3, 0, 0, 1, {1, 1}, kWhite, 0},
    {"rgb 8 planar", 2, 8, 3, kNoExtra, 2, 23, 7, 3, 0, 0, 1, {1, 1}, kWhite, 0},
    {"rgb 16", 2, 16, 3, kNoExtra, 1, 23, 7, 3, 0, 0, 1, {1, 1}, kWhite, 0},
    {"rgb 16 planar", 2, 16, 3, kNoExtra, 2, 23, 7, 7, 0, 0, 1, {1, 1}, kWhite, 0},
    {"rgb 8 and an unspecified fourth", 2, 8, 4, 0, 1, 23, 7, 3, 0, 0, 1, {1, 1}, kTeal, 0},
    {"rgb 8 and two unspecified", 2, 8, 5, 0, 1, 23, 7, 3, 0, 0, 1, {1, 1}, kTeal, 0},
    {"rgba 8 associated", 2, 8, 4, 1, 1, 23, 7, 3, 0, 0, 1, {1, 1}, kTeal, 0},
    {"rgba 8 unassociated", 2, 8, 4, 2, 1, 64, 64, 64, 0, 0, 1, {1, 1}, kTeal, 0},
    {"rgba 8 unassociated on white", 2, 8, 4, 2, 1, 64, 64, 16, 0, 0, 1, {1, 1}, kWhite, 0},
    {"rgba 8 unassociated planar", 2, 8, 4, 2, 2, 19, 6, 4, 0, 0, 1, {1, 1}, kTeal, 0},
    {"rgba 16 associated", 2, 16, 4, 1, 1, 23, 7, 3, 0, 0, 1, {1, 1}, kTeal, 0},
    {"rgba 16 unassociated", 2, 16, 4, 2, 1, 23, 7, 3, 0, 0, 1, {1, 1}, kTeal, 0},
    {"rgba 16 unassociated planar", 2, 16, 4, 2, 2, 23, 7, 3, 0, 0, 1, {1, 1}, kWhite, 0},
    {"cmyk 8", 5, 8, 4, kNoExtra, 1, 29, 6, 4, 0, 0, 1, {1, 1}, kWhite, 0},
    {"cmyk 8 planar", 5, 8, 4, kNoExtra, 2, 29, 6, 4, 0, 0, 1, {1, 1}, kWhite, 0},
    {"cmyk 16", 5, 16, 4, kNoExtra, 1, 29, 6, 4, 0, 0, 1, {1, 1}, kWhite, 0},
    {"cmyk 8 unassociated alpha", 5, 8, 5, 2, 1, 29, 6, 4, 0, 0, 1, {1, 1}, kTeal, 0},
    {"cmyk 16 associated alpha planar", 5, 16, 5, 1, 2, 29, 6, 4, 0, 0, 1, {1, 1}, kTeal, 0},
    {"ycbcr 1x1", 6, 8, 3, kNoExtra, 1, 33, 9, 4, 0, 0, 1, {1, 1}, kWhite, 0},
    {"ycbcr 1x1 planar", 6, 8, 3, kNoExtra, 2, 33, 9, 4, 0, 0, 1, {1, 1}, kWhite, 0},
    {"ycbcr 2x1", 6, 8, 3, kNoExtra, 1, 33, 9, 4, 0, 0, 1, {2, 1}, kWhite, 0},
    {"ycbcr 2x2", 6, 8, 3, kNoExtra, 1, 33, 9, 4, 0, 0, 1, {2, 2}, kWhite, 0},
    {"ycbcr 2x2 even", 6, 8, 3, kNoExtra, 1, 32, 8, 4, 0, 0, 1, {2, 2}, kWhite, 0},
    {"ycbcr 1x2", 6, 8, 3, kNoExtra, 1, 33, 9, 4, 0, 0, 1, {1, 2}, kWhite, 0},
    {"ycbcr 4x1", 6, 8, 3, kNoExtra, 1, 35, 9, 4, 0, 0, 1, {4, 1}, kWhite, 0},
    {"ycbcr 4x2", 6, 8, 3, kNoExtra, 1, 35, 9, 4, 0, 0, 1, {4, 2}, kWhite, 0},
    {"ycbcr 4x4", 6, 8, 3, kNoExtra, 1, 35, 11, 8, 0, 0, 1, {4, 4}, kWhite, 0},
    {"ycbcr 4x4 even blocks", 6, 8, 3, kNoExtra, 1, 31, 11, 4, 0, 0, 1, {4, 4}, kWhite, 0},
    {"ycbcr 2x2 tiles", 6, 8, 3, kNoExtra, 1, 37, 21, 0, 16, 16, 1, {2, 2}, kWhite, 0},
    {"rgb 8 tiles", 2, 8, 3, kNoExtra, 1, 37, 21, 0, 16, 16, 1, {1, 1}, kWhite, 0},
    {"rgba 16 tiles planar", 2, 16, 4, 2, 2, 37, 21, 0, 32, 16, 1, {1, 1}, kTeal, 0},
    {"bilevel tiles", 0, 1, 1, kNoExtra, 1, 41, 19, 0, 16, 16, 1, {1, 1}, kWhite, 0},
    {"palette 4 tiles", 3, 4, 1, kNoExtra, 1, 41, 19, 0, 16, 32, 1, {1, 1}, kWhite, 16},
};

// A fatal failure returns from ExpectCase alone, so the remaining cases still run.
TEST(SamplesDifferential, EveryLayoutGivesLibtiffsPixels) {
    for (const LayoutCase &c : kCases) ExpectCase(c);
}

// Every colour value under every alpha, associated (also colour above its
// alpha, which the composite must hold at 255) and unassociated, on two
// backgrounds.
TEST(SamplesDifferential, EveryValueUnderEveryAlpha) {
    // Lays the pairs out as a picture: the row is the alpha and the column the colour value, so a
    // reported position reads directly as the failing pair. The segment number can be ignored
    // because the 256 rows are one strip. The three channels run through 0..255 in different
    // orders, so each meets every alpha with every value.
    SegmentFill fill = [](uint32_t, std::vector<uint8_t> *data) {
        for (uint32_t a = 0; a < 256; a++) {
            for (uint32_t v = 0; v < 256; v++) {
                uint8_t *p = data->data() + 4 * (a * 256 + v);
                p[0] = (uint8_t)v;
                p[1] = (uint8_t)(255 - v);
                p[2] = (uint8_t)(v ^ 0x5A);
                p[3] = (uint8_t)a;
            }
        }
    };
    for (int extra : {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNASSALPHA}) {
        for (uint32_t background : {kWhite, kTeal}) {
            LayoutCase c = {extra == 1 ? "associated" : "unassociated", 2, 8, 4, extra, 1, 256, 256, 256,
                            0, 0, 1, {1, 1}, background, 0};
            ExpectCase(c, nullptr, nullptr, fill);
        }
    }
}

TEST(SamplesDifferential, YCbCrCoefficientsAndReferenceAsLibtiff) {
    const float rec709[3] = {0.2126f, 0.7152f, 0.0722f};
    // Pairs of black and white for Y, Cb and Cr in turn. The set below gives each component a
    // range of its own, so using one component's pair for another changes the pixels.
    const float studio[6] = {16, 235, 128, 240, 128, 240};
    const float odd[6] = {5, 250, 120, 250, 136, 200};
    LayoutCase c = {"ycbcr 709 studio", 6, 8, 3, kNoExtra, 1, 64, 32, 8, 0, 0, 1, {1, 1}, kWhite, 0};
    ExpectCase(c, rec709, studio);
    c.name = "ycbcr 709 uneven reference";
    ExpectCase(c, rec709, odd);
    c.name = "ycbcr 709 uneven reference 2x2";
    // The case is changed step by step and keeps earlier settings: the last run sets only the
    // horizontal factor to 4 and inherits the vertical 2, which makes it 4x2. The 64x32 size and
    // 8-row strips leave no partial blocks in any of these.
    c.subsampling[0] = c.subsampling[1] = 2;
    ExpectCase(c, rec709, odd);
    c.name = "ycbcr 601 studio 4x2";
    c.subsampling[0] = 4;
    ExpectCase(c, nullptr, studio);
}

TEST(SamplesDifferential, EveryOrientationOfStripsAndTiles) {
    // None of these needs a substitute oracle, which ExpectCase allows for orientation 1 alone.
    // The sides differ in each, so a forgotten swap of width and height shows.
    const LayoutCase bases[] = {
        {"rgb 8", 2, 8, 3, kNoExtra, 1, 13, 7, 3, 0, 0, 1, {1, 1}, kWhite, 0},
        {"gray 4 tiles", 1, 4, 1, kNoExtra, 1, 37, 21, 0, 16, 16, 1, {1, 1}, kWhite, 0},
        {"ycbcr 2x2", 6, 8, 3, kNoExtra, 1, 15, 9, 4, 0, 0, 1, {2, 2}, kWhite, 0},
        {"rgba 8 planar", 2, 8, 4, 2, 2, 19, 6, 4, 0, 0, 1, {1, 1}, kTeal, 0},
    };
    for (const LayoutCase &base : bases) {
        for (uint16_t orientation = 1; orientation <= 8; orientation++) {
            LayoutCase c = base;
            // The string has to live as long as c.name points into it, that is, through the
            // ExpectCase call. Having the orientation in the name also gives each run other
            // pixels.
            std::string name = std::string(base.name) + " orientation " + std::to_string(orientation);
            c.name = name.c_str();
            c.orientation = orientation;
            ExpectCase(c);
        }
    }
}

}  // namespace

namespace {

// ImageMagick's pixels of a file, red, green, blue, through its own TIFF
// reading and the given options; false when it is not installed or fails.
bool MagickPixels(const std::string &path, const char *options, std::vector<uint8_t> *rgb,
                  uint32_t *width, uint32_t *height) {
    const char *magick = "/usr/bin/convert";
    if (access(magick, X_OK) != 0) return false;
    // The options follow the input file, so they act on the image once it is read. The output is a
    // binary PPM with one byte a channel on standard output, and messages are discarded to keep
    // them out of the test log.
    std::string command = std::string(magick) + " '" + path + "' " + options + " -depth 8 ppm:- 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    unsigned w = 0, h = 0, top = 0;
    // The header ends in exactly one whitespace byte, which fgetc takes. A space at the end of the
    // scanf format would also swallow first pixels whose values happen to be whitespace codes,
    // such as 10 or 32.
    bool ok = fscanf(pipe, "P6 %u %u %u", &w, &h, &top) == 3 && top == 255 && fgetc(pipe) != EOF;
    rgb->assign((size_t)w * h * 3, 0);
    ok = ok && fread(rgb->data(), 1, rgb->size(), pipe) == rgb->size();
    // pclose stands first so that the process is waited for even when reading has already failed;
    // its exit status then counts as well.
    ok = pclose(pipe) == 0 && ok;
    *width = w;
    *height = h;
    return ok;
}

// Our pixels against ImageMagick's, each channel within tolerance.
void ExpectAsMagick(const LayoutCase &c, const char *options, int tolerance) {
    SCOPED_TRACE(c.name);
    TempPath path("samples-magick");
    WriteCase(path.path, c, (uint32_t)std::hash<std::string>()(c.name));
    std::vector<uint8_t> theirs;
    uint32_t width = 0, height = 0;
    // The skip returns from this helper, and a caller's loop goes on with its next case.
    if (!MagickPixels(path.path, options, &theirs, &width, &height)) {
        GTEST_SKIP() << "ImageMagick's convert is not at /usr/bin/convert";
    }
    Decoded decoded;
    ASSERT_TRUE(Decode(path.path, c.background, &decoded));
    uint32_t dibWidth = 0, dibHeight = 0;
    FilterResult result;
    FilterReason reason = FILTER_REASON_NONE;
    std::vector<uint8_t> ours = OurPixels(decoded, &dibWidth, &dibHeight, &result, &reason);
    ASSERT_EQ(result, FILTER_OK) << "reason " << reason;
    // The sides are checked one by one here, unlike in ExpectCase, so the swap for orientations 5
    // to 8 is confirmed by the other reader.
    ASSERT_EQ(dibWidth, width);
    ASSERT_EQ(dibHeight, height);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); i++) {
        // Mirrors the channel within its pixel: for i = 3, the red of pixel 1, it reads byte 3 + 2
        // - 0 = 5, and the green at i = 4 stays at 4.
        int have = ours[i - i % 3 + 2 - i % 3];   // ours is blue, green, red
        int want = theirs[i];
        if (have - want > tolerance || want - have > tolerance) {
            FAIL() << "pixel " << i / 3 % width << "," << i / 3 / width << " channel " << i % 3
                   << " (red, green, blue): have " << have << " want " << want;
        }
    }
}

TEST(SamplesOtherReaders, OrientationsFiveToEightAsImageMagickAutoOrients) {
    LayoutCase c = {"", 2, 8, 3, kNoExtra, 1, 13, 7, 3, 0, 0, 1, {1, 1}, kWhite, 0};
    const char *names[] = {"transposed", "a quarter turn clockwise", "transverse",
                           "a quarter turn anticlockwise"};
    // The tolerance is 0 because turning an image only moves its pixels. The names array starts at
    // orientation 5, hence the subtraction.
    for (uint16_t orientation = 5; orientation <= 8; orientation++) {
        c.name = names[orientation - 5];
        c.orientation = orientation;
        ExpectAsMagick(c, "-auto-orient", 0);
    }
}

// Where libtiff's raster drops the file's alpha or does not read it, another
// reader agrees with ours up to its rounding. (ImageMagick takes WhiteIsZero
// gray with alpha as BlackIsZero and misreads gray and alpha in separate
// planes, so gray is BlackIsZero and contiguous here.)
TEST(SamplesOtherReaders, AlphaAndCmykThatLibtiffDropsAsImageMagickReadsThem) {
    const LayoutCase cases[] = {
        {"gray 8 unassociated alpha", 1, 8, 2, 2, 1, 64, 16, 16, 0, 0, 1, {1, 1}, kWhite, 0},
        {"gray 16 unassociated alpha", 1, 16, 2, 2, 1, 64, 16, 16, 0, 0, 1, {1, 1}, kWhite, 0},
        {"cmyk 16", 5, 16, 4, kNoExtra, 1, 64, 16, 16, 0, 0, 1, {1, 1}, kWhite, 0},
        {"cmyk 8 unassociated alpha", 5, 8, 5, 2, 1, 64, 16, 16, 0, 0, 1, {1, 1}, kWhite, 0},
    };
    for (const LayoutCase &c : cases) {
        // The options flatten the image onto white, which matches the kWhite background in each
        // case, and turn CMYK into RGB. The tolerance of 1 covers the two programs rounding at
        // different steps.
        ExpectAsMagick(c, "-colorspace sRGB -background white -alpha remove -alpha off", 1);
    }
}

}  // namespace
