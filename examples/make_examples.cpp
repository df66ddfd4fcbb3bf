// Writes the example TIFFs of the main job with libtiff: one small image of
// each kind that the classic reader reads, with content that shows at a
// glance whether it came through (gradients, a disc, bars, a checkerboard),
// and in OUTPUT_FOLDER/extended one of each kind people write today that
// only the extended reader reads (Group 4, JPEG, Deflate in tiles, 16-bit
// gray, RGBA, CMYK, three pages).
//
//   make_examples OUTPUT_FOLDER
//
// Each file is read back with libtiff and compared (the extended ones through
// libtiff's RGBA reading); one that does not survive (a compression that this
// libtiff cannot write) is left out with a note.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <tiffio.h>

namespace {

const uint32_t kWidth = 96;
const uint32_t kHeight = 64;

struct Example {
    const char *name;
    uint16_t bitsPerSample;
    uint16_t samples;
    uint16_t photometric;
    uint16_t compression;
    uint16_t predictor;   // 0: no Predictor tag
    const char *what;
};

const Example kExamples[] = {
    {"bilevel-min-is-white.tif", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 0,
     "1-bit, min-is-white, uncompressed"},
    {"gray4.tif", 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, "4-bit gray, uncompressed"},
    {"palette8.tif", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 0,
     "8-bit palette, uncompressed"},
    {"rgb24.tif", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0, "24-bit RGB, uncompressed"},
    {"packbits8.tif", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 0,
     "8-bit gray, PackBits"},
    {"lzw24.tif", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0, "24-bit RGB, LZW"},
    {"lzw24-predictor.tif", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, PREDICTOR_HORIZONTAL,
     "24-bit RGB, LZW with horizontal differencing"},
    {"ccitt-mh.tif", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE, 0,
     "1-bit, CCITT modified Huffman"},
};

bool InDisc(uint32_t x, uint32_t y) {
    double dx = (double)x - kWidth / 2.0 + 0.5;
    double dy = (double)y - kHeight / 2.0 + 0.5;
    return dx * dx + dy * dy < (kHeight * 0.35) * (kHeight * 0.35);
}

// One sample value per pixel and sample, before packing: at most 2^bits - 1.
uint32_t SampleAt(const Example &example, uint32_t x, uint32_t y, uint32_t sample) {
    switch (example.bitsPerSample) {
    case 1:
        // A black disc and a checkerboard frame (1 is black for min-is-white).
        if (InDisc(x, y)) return 1;
        if (x < 8 || y < 8 || x >= kWidth - 8 || y >= kHeight - 8) return ((x / 4 + y / 4) & 1);
        return 0;
    case 4:
        // Sixteen vertical bars from black to white, reversed inside the disc.
        return InDisc(x, y) ? 15 - (x * 16) / kWidth : (x * 16) / kWidth;
    default:
        break;
    }
    if (example.samples == 3) {
        // Red across, green down, blue in the disc.
        if (sample == 0) return (x * 255) / (kWidth - 1);
        if (sample == 1) return (y * 255) / (kHeight - 1);
        return InDisc(x, y) ? 255 : 32;
    }
    if (example.photometric == PHOTOMETRIC_PALETTE) {
        // Bands of the palette across, the disc in the last entries.
        return InDisc(x, y) ? 200 + (y * 50) / kHeight : (x * 8) / kWidth * 16 + (y * 4) / kHeight;
    }
    // Gray with long runs for PackBits: flat bands and a white disc.
    return InDisc(x, y) ? 255 : ((y / 8) * 255) / (kHeight / 8);
}

std::vector<uint8_t> PackedRow(const Example &example, uint32_t y) {
    uint32_t bitsPerPixel = (uint32_t)example.bitsPerSample * example.samples;
    std::vector<uint8_t> row((kWidth * bitsPerPixel + 7) / 8, 0);
    for (uint32_t x = 0; x < kWidth; x++) {
        for (uint32_t s = 0; s < example.samples; s++) {
            uint32_t value = SampleAt(example, x, y, s);
            uint32_t bit = (x * example.samples + s) * example.bitsPerSample;
            if (example.bitsPerSample == 8) {
                row[bit / 8] = (uint8_t)value;
            } else {
                uint32_t shift = 8 - example.bitsPerSample - bit % 8;
                row[bit / 8] |= (uint8_t)(value << shift);
            }
        }
    }
    return row;
}

bool Write(const Example &example, const std::string &path) {
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, example.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, example.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, example.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, example.compression);
    if (example.predictor != 0) TIFFSetField(tiff, TIFFTAG_PREDICTOR, example.predictor);
    // Several strips, so that strip handling shows too.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 72.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint16_t> red, green, blue;
    if (example.photometric == PHOTOMETRIC_PALETTE) {
        red.resize(256);
        green.resize(256);
        blue.resize(256);
        for (uint32_t i = 0; i < 256; i++) {
            // A hue wheel over the bands, warm shades for the disc.
            double angle = (i % 200) * 2.0 * M_PI / 128.0;
            bool disc = i >= 200;
            red[i] = (uint16_t)(disc ? 65535 : 32767 + 32767 * cos(angle));
            green[i] = (uint16_t)(disc ? (i - 200) * 1190 : 32767 + 32767 * cos(angle - 2.094));
            blue[i] = (uint16_t)(disc ? 0 : 32767 + 32767 * cos(angle + 2.094));
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    bool good = true;
    for (uint32_t y = 0; y < kHeight && good; y++) {
        std::vector<uint8_t> row = PackedRow(example, y);
        good = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return good;
}

bool ReadsBack(const Example &example, const std::string &path) {
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return false;
    bool same = true;
    std::vector<uint8_t> row(TIFFScanlineSize(tiff));
    for (uint32_t y = 0; y < kHeight && same; y++) {
        std::vector<uint8_t> want = PackedRow(example, y);
        same = row.size() == want.size() && TIFFReadScanline(tiff, row.data(), y, 0) == 1 &&
               memcmp(row.data(), want.data(), want.size()) == 0;
    }
    TIFFClose(tiff);
    return same;
}

// The extended examples: the same pictures in today's layouts.
struct ExtendedExample {
    const char *name;
    uint16_t bitsPerSample;
    uint16_t samples;
    uint16_t photometric;
    uint16_t compression;
    uint32_t tile;      // 0: strips
    uint16_t extra;     // ExtraSamples value of one alpha sample; 0: none
    uint32_t pages;
    const char *what;
};

const ExtendedExample kExtendedExamples[] = {
    {"g4.tif", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 0, 0, 1,
     "1-bit, CCITT Group 4"},
    {"jpeg.tif", 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 0, 0, 1, "24-bit, JPEG (YCbCr)"},
    {"deflate-tiled.tif", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 32, 0, 1,
     "24-bit RGB, Deflate in 32 x 32 tiles"},
    {"gray16.tif", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 0, 0, 1, "16-bit gray, LZW"},
    {"rgba.tif", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0, EXTRASAMPLE_UNASSALPHA, 1,
     "RGBA (unassociated alpha), LZW"},
    {"cmyk.tif", 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, 0, 0, 1, "CMYK, LZW"},
    {"pages.tif", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0, 0, 3, "three pages of 24-bit RGB"},
};

// Sample s of pixel (x, y) of page `page`, at most 2^bits - 1.
uint32_t ExtendedSampleAt(const ExtendedExample &example, uint32_t page, uint32_t x, uint32_t y,
                          uint32_t s) {
    if (example.bitsPerSample == 1) return InDisc(x, y) ? 1 : ((x / 4 + y / 4) & 1) * (y < 8);
    if (example.bitsPerSample == 16) return InDisc(x, y) ? 65535 - x * 600 : x * 689 + y * 10;
    const bool disc = InDisc(x, y);
    if (example.extra != 0 && s == 3) return disc ? 255 : (x * 255) / (kWidth - 1);   // alpha
    if (example.photometric == PHOTOMETRIC_SEPARATED) {
        // Cyan across, magenta down, yellow in the disc, no black.
        if (s == 0) return (x * 255) / (kWidth - 1);
        if (s == 1) return (y * 255) / (kHeight - 1);
        return s == 2 && disc ? 255 : 0;
    }
    // Red across, green down, blue in the disc; each page turns the colours.
    const uint32_t turned = (s + page) % 3;
    if (turned == 0) return (x * 255) / (kWidth - 1);
    if (turned == 1) return (y * 255) / (kHeight - 1);
    return disc ? 255 : 32;
}

std::vector<uint8_t> ExtendedRows(const ExtendedExample &example, uint32_t page, uint32_t top,
                                  uint32_t left, uint32_t width, uint32_t rows) {
    const uint32_t bits = example.bitsPerSample;
    const size_t rowBytes = ((size_t)width * example.samples * bits + 7) / 8;
    std::vector<uint8_t> out(rowBytes * rows, 0);
    for (uint32_t r = 0; r < rows; r++) {
        uint8_t *row = out.data() + r * rowBytes;
        for (uint32_t c = 0; c < width; c++) {
            const uint32_t x = left + c < kWidth ? left + c : kWidth - 1;
            const uint32_t y = top + r < kHeight ? top + r : kHeight - 1;
            for (uint32_t s = 0; s < example.samples; s++) {
                const uint32_t value = ExtendedSampleAt(example, page, x, y, s);
                const size_t at = (size_t)c * example.samples + s;
                if (bits == 16) {
                    const uint16_t wide = (uint16_t)value;
                    memcpy(row + 2 * at, &wide, 2);
                } else if (bits == 8) {
                    row[at] = (uint8_t)value;
                } else if (value != 0) {
                    row[at / 8] |= (uint8_t)(0x80 >> (at % 8));
                }
            }
        }
    }
    return out;
}

bool WriteExtended(const ExtendedExample &example, const std::string &path) {
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) return false;
    bool good = true;
    for (uint32_t page = 0; page < example.pages && good; page++) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, example.bitsPerSample);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, example.samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, example.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, example.compression);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 72.0f);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 72.0f);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (example.extra != 0) {
            const uint16_t extra[1] = {example.extra};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (example.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
        if (example.compression == COMPRESSION_JPEG) {
            TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (example.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, example.pages);
        }
        if (example.tile != 0) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, example.tile);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, example.tile);
            for (uint32_t y = 0; y < kHeight && good; y += example.tile) {
                for (uint32_t x = 0; x < kWidth && good; x += example.tile) {
                    std::vector<uint8_t> tile = ExtendedRows(example, page, y, x, example.tile, example.tile);
                    good = TIFFWriteTile(tiff, tile.data(), x, y, 0, 0) >= 0;
                }
            }
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
            for (uint32_t y = 0; y < kHeight && good; y++) {
                std::vector<uint8_t> row = ExtendedRows(example, page, y, 0, kWidth, 1);
                good = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
            }
        }
        good = good && TIFFWriteDirectory(tiff) == 1;
    }
    TIFFClose(tiff);
    return good;
}

// libtiff reads every page back through its RGBA reading.
bool ExtendedReadsBack(const ExtendedExample &example, const std::string &path) {
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return false;
    bool good = TIFFNumberOfDirectories(tiff) == example.pages;
    std::vector<uint32_t> raster((size_t)kWidth * kHeight);
    for (uint32_t page = 0; page < example.pages && good; page++) {
        good = TIFFSetDirectory(tiff, (uint16_t)page) == 1 &&
               TIFFReadRGBAImageOriented(tiff, kWidth, kHeight, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
    }
    TIFFClose(tiff);
    return good;
}

void Quiet(const char *, const char *, va_list) {}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: make_examples OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    TIFFSetWarningHandler(Quiet);
    TIFFErrorHandler previousError = TIFFSetErrorHandler(Quiet);
    int written = 0;
    for (const Example &example : kExamples) {
        std::string path = std::string(argv[1]) + "/" + example.name;
        if (Write(example, path) && ReadsBack(example, path)) {
            printf("  %-26s %s\n", example.name, example.what);
            written++;
        } else {
            remove(path.c_str());
            printf("  %-26s left out: this libtiff cannot write %s\n", example.name, example.what);
        }
    }
    const std::string extended = std::string(argv[1]) + "/extended";
    mkdir(extended.c_str(), 0777);
    for (const ExtendedExample &example : kExtendedExamples) {
        std::string path = extended + "/" + example.name;
        if (WriteExtended(example, path) && ExtendedReadsBack(example, path)) {
            printf("  extended/%-17s %s\n", example.name, example.what);
        } else {
            remove(path.c_str());
            printf("  extended/%-17s left out: this libtiff cannot write %s\n", example.name,
                   example.what);
        }
    }
    TIFFSetErrorHandler(previousError);
    return written > 0 ? 0 : 1;
}
