// Times our decoding against libtiff's on the same 2000 x 2000 images, in the
// same run, and prints the ratio ours / libtiff per case.
//
//   decode   LoadTiffImage and the strip decoder into the bottom-up raster
//   convert  the whole ConvertBufToBmp, with the 24-bit DIB section
//   libtiff  TIFFClientOpen over the same bytes and TIFFReadEncodedStrip of
//            every strip into one buffer
//
// Each figure is the best of several runs. Usage: tifffilter_bench [runs] [case]
// where case, when given, keeps only the cases whose name contains it.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <tiffio.h>

#include "codecs/uncompressed.h"
#include "filter/convert.h"
#include "support/context_fixture.h"
#include "tifffilter.h"
#include "tiff/directory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- libtiff over a block of memory -----------------------------------

struct MemoryFile {
    Bytes bytes;
    uint64_t position = 0;
};

tmsize_t MemoryRead(thandle_t handle, void *buffer, tmsize_t size) {
    MemoryFile *file = static_cast<MemoryFile *>(handle);
    uint64_t left = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
    uint64_t n = std::min<uint64_t>(left, static_cast<uint64_t>(size));
    memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t MemoryWrite(thandle_t handle, void *buffer, tmsize_t size) {
    MemoryFile *file = static_cast<MemoryFile *>(handle);
    uint64_t end = file->position + static_cast<uint64_t>(size);
    if (end > file->bytes.size()) file->bytes.resize(end);
    memcpy(file->bytes.data() + file->position, buffer, size);
    file->position = end;
    return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    MemoryFile *file = static_cast<MemoryFile *>(handle);
    if (whence == SEEK_CUR) offset += file->position;
    if (whence == SEEK_END) offset += file->bytes.size();
    file->position = offset;
    return offset;
}

int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile *>(handle)->bytes.size(); }
int MemoryMap(thandle_t, void **, toff_t *) { return 0; }
void MemoryUnmap(thandle_t, void *, toff_t) {}

TIFF *OpenMemory(MemoryFile *file, const char *mode) {
    return TIFFClientOpen("memory", mode, file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                          MemorySize, MemoryMap, MemoryUnmap);
}

// --- Images ------------------------------------------------------------

const uint32_t kSide = 2000;

struct Case {
    const char *name;
    uint16_t compression;
    uint16_t predictor;
    uint32_t bitsPerPixel;   // 1, 8 or 24
    uint32_t rowsPerStrip;
};

// A photograph-like scene: smooth shading with fine noise, so that LZW
// finds some but not endless repetition (and the predictor pays off).
uint8_t Scene(uint32_t x, uint32_t y, uint32_t channel, std::mt19937 &random) {
    double value = 128 + 60 * sin(x / (90.0 + 17 * channel)) * cos(y / 130.0) +
                   40 * sin((x + 2 * y) / 300.0);
    value += static_cast<int>(random() % 9) - 4;
    return static_cast<uint8_t>(std::min(255.0, std::max(0.0, value)));
}

// A page of text-like strokes for 1-bit images: mostly white, short runs.
bool Ink(uint32_t x, uint32_t y) {
    uint32_t line = y % 40;
    if (line >= 28) return false;
    uint32_t glyph = (x / 14) * 2654435761u + (y / 40) * 40503u;
    if (((glyph >> 7) & 7) == 0) return false;   // spaces between words
    uint32_t cx = x % 14, cy = line;
    return ((glyph >> (cx % 5 + cy % 3)) & 1) && cx < 10;
}

Bytes WriteImage(const Case &c) {
    MemoryFile file;
    TIFF *tiff = OpenMemory(&file, "wl");
    uint16_t samples = c.bitsPerPixel == 24 ? 3 : 1;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, (uint16_t)(c.bitsPerPixel / samples));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 samples == 3 ? PHOTOMETRIC_RGB
                 : c.bitsPerPixel == 1 ? PHOTOMETRIC_MINISWHITE
                                       : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
    if (c.predictor != 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, c.predictor);
    tmsize_t rowBytes = TIFFScanlineSize(tiff);
    Bytes row(rowBytes);
    std::mt19937 random(5);
    for (uint32_t y = 0; y < kSide; y++) {
        if (c.bitsPerPixel == 1) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < kSide; x++)
                if (Ink(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
            for (uint32_t x = 0; x < kSide; x++)
                for (uint32_t s = 0; s < samples; s++) row[x * samples + s] = Scene(x, y, s, random);
        }
        if (TIFFWriteScanline(tiff, row.data(), y, 0) != 1) {
            fprintf(stderr, "%s: libtiff cannot write\n", c.name);
            exit(1);
        }
    }
    TIFFClose(tiff);
    return file.bytes;
}

// --- The three contenders ----------------------------------------------

bool DecodeOurs(const Bytes &file) {
    TiffContext context = ContextOver(file);
    FilterResult result = LoadTiffImage(&context);
    if (result == FILTER_OK)
        result = context.compression == 1 ? ReadUncompressedImage(&context)
                                          : DecodeCompressedImage(&context);
    FreeTiffContext(&context);
    return result == FILTER_OK;
}

bool ConvertOurs(const Bytes &file) {
    BitmapResult result;
    memset(&result, 0, sizeof result);
    ConvertBufToBmp(&result, file.data(), static_cast<uint32_t>(file.size()));
    if (result.bitmap == nullptr) return false;
    DeleteObject(result.bitmap);
    return true;
}

bool DecodeLibtiff(const Bytes &bytes, Bytes *raster) {
    MemoryFile file;
    file.bytes = bytes;
    TIFF *tiff = OpenMemory(&file, "r");
    if (tiff == nullptr) return false;
    tmsize_t stripSize = TIFFStripSize(tiff);
    uint32_t strips = TIFFNumberOfStrips(tiff);
    raster->resize((size_t)stripSize * strips);
    bool ok = true;
    for (uint32_t s = 0; s < strips && ok; s++)
        ok = TIFFReadEncodedStrip(tiff, s, raster->data() + (size_t)s * stripSize, stripSize) >= 0;
    TIFFClose(tiff);
    return ok;
}

template <typename Work>
double BestSeconds(int runs, Work work) {
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        if (!work()) return -1;
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 7;
    if (runs < 1) runs = 1;
    const char *only = argc > 2 ? argv[2] : nullptr;
    TIFFSetWarningHandler(nullptr);
    const Case cases[] = {
        {"LZW 8-bit", COMPRESSION_LZW, 1, 8, 16},
        {"LZW 8-bit predictor", COMPRESSION_LZW, 2, 8, 16},
        {"LZW 24-bit", COMPRESSION_LZW, 1, 24, 8},
        {"LZW 24-bit predictor", COMPRESSION_LZW, 2, 24, 8},
        {"LZW 1-bit", COMPRESSION_LZW, 1, 1, 64},
        {"PackBits 8-bit", COMPRESSION_PACKBITS, 1, 8, 16},
        {"PackBits 1-bit", COMPRESSION_PACKBITS, 1, 1, 64},
        {"uncompressed 24-bit", COMPRESSION_NONE, 1, 24, 8},
        {"uncompressed 8-bit", COMPRESSION_NONE, 1, 8, 16},
        {"modified Huffman 1-bit", COMPRESSION_CCITTRLE, 1, 1, 64},
    };
    printf("%d x %d images, best of %d runs, times in ms\n", kSide, kSide, runs);
    printf("%-24s %9s %9s %9s %9s %13s %14s\n", "case", "file KB", "libtiff", "decode", "convert",
           "decode/libtiff", "convert/libtiff");
    for (const Case &c : cases) {
        if (only != nullptr && strstr(c.name, only) == nullptr) continue;
        Bytes file = WriteImage(c);
        Bytes raster;
        double theirs = BestSeconds(runs, [&] { return DecodeLibtiff(file, &raster); });
        double decode = BestSeconds(runs, [&] { return DecodeOurs(file); });
        double convert = BestSeconds(runs, [&] { return ConvertOurs(file); });
        if (theirs < 0 || decode < 0 || convert < 0) {
            printf("%-24s failed (libtiff %s, decode %s, convert %s)\n", c.name,
                   theirs < 0 ? "no" : "ok", decode < 0 ? "no" : "ok", convert < 0 ? "no" : "ok");
            continue;
        }
        printf("%-24s %9zu %9.2f %9.2f %9.2f %13.2f %14.2f\n", c.name, file.size() / 1024,
               theirs * 1e3, decode * 1e3, convert * 1e3, decode / theirs, convert / theirs);
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("peak resident memory of the whole run: %ld MB\n", usage.ru_maxrss / 1024);
    return 0;
}
