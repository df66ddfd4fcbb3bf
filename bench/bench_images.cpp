#include "bench_images.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>

#include <tiffio.h>

namespace {

const uint32_t kPhotoWidth = 4000, kPhotoHeight = 3000;   // 12 megapixels
const uint32_t kPageWidth = 2480, kPageHeight = 3508;     // A4 at 300 dpi

// libtiff writing into a growing block of memory.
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
int NoMap(thandle_t, void **, toff_t *) { return 0; }
void NoUnmap(thandle_t, void *, toff_t) {}

// A photograph-like scene: smooth shading with fine noise, so that LZW finds
// some but not endless repetition (and the predictor pays off). The shading
// terms are tabulated: the scene is the same, only faster to make.
struct Scene {
    Scene() : random(5) {
        for (uint32_t c = 0; c < 3; c++) {
            across[c].resize(kPhotoWidth);
            for (uint32_t x = 0; x < kPhotoWidth; x++) across[c][x] = sin(x / (90.0 + 17 * c));
        }
        down.resize(kPhotoHeight);
        for (uint32_t y = 0; y < kPhotoHeight; y++) down[y] = cos(y / 130.0);
        diagonal.resize(kPhotoWidth + 2 * kPhotoHeight);
        for (size_t d = 0; d < diagonal.size(); d++) diagonal[d] = sin(d / 300.0);
    }
    uint8_t Value(uint32_t x, uint32_t y, uint32_t channel) {
        double value = 128 + 60 * across[channel][x] * down[y] + 40 * diagonal[x + 2 * y];
        value += static_cast<int>(random() % 9) - 4;
        return static_cast<uint8_t>(std::min(255.0, std::max(0.0, value)));
    }
    std::mt19937 random;
    std::vector<double> across[3], down, diagonal;
};

// A page of text-like strokes: mostly white, short runs, blank margins.
bool Ink(uint32_t x, uint32_t y) {
    if (x < 180 || x >= kPageWidth - 180 || y < 240 || y >= kPageHeight - 240) return false;
    uint32_t line = y % 40;
    if (line >= 28) return false;
    uint32_t glyph = (x / 14) * 2654435761u + (y / 40) * 40503u;
    if (((glyph >> 7) & 7) == 0) return false;   // spaces between words
    uint32_t cx = x % 14, cy = line;
    return ((glyph >> (cx % 5 + cy % 3)) & 1) && cx < 10;
}

}  // namespace

Bytes WriteBenchImage(const BenchCase &c) {
    MemoryFile file;
    TIFF *tiff = TIFFClientOpen("memory", "wl", &file, MemoryRead, MemoryWrite, MemorySeek,
                                MemoryClose, MemorySize, NoMap, NoUnmap);
    if (tiff == nullptr) {
        fprintf(stderr, "%s: libtiff cannot open for writing\n", c.name);
        exit(1);
    }
    const bool page = c.kind == Kind::Page;
    const uint32_t width = page ? kPageWidth : kPhotoWidth;
    const uint32_t height = page ? kPageHeight : kPhotoHeight;
    const uint16_t samples = c.kind == Kind::Rgb || c.kind == Kind::Rgb16 ? 3
                             : c.kind == Kind::Rgba || c.kind == Kind::Cmyk ? 4
                                                                            : 1;
    const uint16_t samples3 = c.kind == Kind::Lab ? 3 : samples;
    const uint16_t bits = page ? 1 : c.kind == Kind::Rgb16 ? 16 : c.kind == Kind::Float ? 32 : 8;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples3);
    // An elevation model: 32-bit floats, metres.
    if (c.kind == Kind::Float) TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    uint16_t photometric = c.kind == Kind::Rgb || c.kind == Kind::Rgb16 || c.kind == Kind::Rgba
                               ? PHOTOMETRIC_RGB
                           : c.kind == Kind::Cmyk    ? PHOTOMETRIC_SEPARATED
                           : c.kind == Kind::Lab     ? PHOTOMETRIC_CIELAB
                           : c.kind == Kind::Palette ? PHOTOMETRIC_PALETTE
                           : page                    ? PHOTOMETRIC_MINISWHITE
                                                     : PHOTOMETRIC_MINISBLACK;
    // A JPEG photograph is YCbCr, subsampled 2 x 2, as cameras and scanners
    // write it.
    if (c.compression == COMPRESSION_JPEG) photometric = PHOTOMETRIC_YCBCR;
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    if (c.kind == Kind::Rgba) {
        uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &unassociated);
    }
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page ? 300.0f : 72.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page ? 300.0f : 72.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (c.predictor != 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, c.predictor);
    if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    if (c.compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (c.kind == Kind::Palette) {
        // A palette of 256 distinct colours running through the hues.
        std::vector<uint16_t> red(256), green(256), blue(256);
        for (uint32_t i = 0; i < 256; i++) {
            red[i] = (uint16_t)(((i * 7) & 255) * 257);
            green[i] = (uint16_t)((255 - i) * 257);
            blue[i] = (uint16_t)(((i * 3 + 64) & 255) * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (c.tile != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, c.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, c.tile);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, c.compression == COMPRESSION_JPEG
                                                     ? 16u : TIFFDefaultStripSize(tiff, 0));
    }
    const size_t rowBytes = ((size_t)width * samples3 * bits + 7) / 8;
    Bytes row(rowBytes);
    Bytes image;   // every row, for tiles
    Scene scene;
    for (uint32_t y = 0; y < height; y++) {
        if (page) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < width; x++)
                if (Ink(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else if (c.kind == Kind::Float) {
            for (uint32_t x = 0; x < width; x++) {
                const float metres = (float)(350.0 + 4.0 * scene.Value(x, y, 0) + 0.01 * x - 0.02 * y);
                memcpy(&row[4 * x], &metres, 4);
            }
        } else if (c.kind == Kind::Lab) {
            // L* from the picture's first channel, a* and b* signed around 0.
            for (uint32_t x = 0; x < width; x++) {
                row[3 * x] = scene.Value(x, y, 0);
                row[3 * x + 1] = static_cast<uint8_t>(static_cast<int>(scene.Value(x, y, 1)) - 128);
                row[3 * x + 2] = static_cast<uint8_t>(static_cast<int>(scene.Value(x, y, 2)) - 128);
            }
        } else {
            for (uint32_t x = 0; x < width; x++) {
                for (uint32_t s = 0; s < samples; s++) {
                    // Alpha: opaque with a soft transparent band across.
                    uint8_t v = c.kind == Kind::Rgba && s == 3
                                    ? static_cast<uint8_t>(y % 600 < 100 ? (y % 600) * 2 : 255)
                                    : scene.Value(x, y, s % 3);
                    if (bits == 16) {
                        uint16_t wide = static_cast<uint16_t>(v * 257 + (x & 255));
                        memcpy(&row[(x * samples + s) * 2], &wide, 2);
                    } else {
                        row[x * samples + s] = v;
                    }
                }
            }
        }
        if (c.tile != 0) {
            image.insert(image.end(), row.begin(), row.end());
        } else if (TIFFWriteScanline(tiff, row.data(), y, 0) != 1) {
            fprintf(stderr, "%s: libtiff cannot write\n", c.name);
            exit(1);
        }
    }
    if (c.tile != 0) {
        const size_t pixelBytes = (size_t)samples * bits / 8;
        Bytes tile((size_t)c.tile * c.tile * pixelBytes);
        for (uint32_t ty = 0; ty < height; ty += c.tile) {
            for (uint32_t tx = 0; tx < width; tx += c.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < c.tile && ty + r < height; r++) {
                    const uint32_t across = std::min(c.tile, width - tx);
                    memcpy(&tile[(size_t)r * c.tile * pixelBytes],
                           &image[(ty + r) * rowBytes + tx * pixelBytes], across * pixelBytes);
                }
                if (TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) < 0) {
                    fprintf(stderr, "%s: libtiff cannot write\n", c.name);
                    exit(1);
                }
            }
        }
    }
    TIFFClose(tiff);
    return file.bytes;
}

Bytes ReadFileBytes(const std::string &path) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    Bytes bytes;
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

void WriteFileBytes(const std::string &path, const Bytes &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        fclose(file) != 0) {
        perror(path.c_str());
        exit(1);
    }
}
