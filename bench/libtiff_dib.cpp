#include "libtiff_dib.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>

namespace {

struct MappedBytes {
    const uint8_t *data;
    size_t size;
    size_t position;
};

tmsize_t MappedRead(thandle_t handle, void *buffer, tmsize_t size) {
    MappedBytes *file = static_cast<MappedBytes *>(handle);
    size_t left = file->position < file->size ? file->size - file->position : 0;
    size_t n = std::min(left, static_cast<size_t>(size));
    memcpy(buffer, file->data + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t MappedWrite(thandle_t, void *, tmsize_t) { return -1; }

toff_t MappedSeek(thandle_t handle, toff_t offset, int whence) {
    MappedBytes *file = static_cast<MappedBytes *>(handle);
    if (whence == SEEK_CUR) offset += file->position;
    if (whence == SEEK_END) offset += file->size;
    file->position = offset;
    return offset;
}

int MappedClose(thandle_t handle) {
    delete static_cast<MappedBytes *>(handle);
    return 0;
}

toff_t MappedSize(thandle_t handle) { return static_cast<MappedBytes *>(handle)->size; }

int MappedMap(thandle_t handle, void **base, toff_t *size) {
    MappedBytes *file = static_cast<MappedBytes *>(handle);
    *base = const_cast<uint8_t *>(file->data);
    *size = file->size;
    return 1;
}

void MappedUnmap(thandle_t, void *, toff_t) {}

struct Color {
    uint8_t blue, green, red, unused;
};

// The colour of every pixel value of a 1-, 4- or 8-bit image.
bool BuildColors(TIFF *tiff, uint16_t bits, Color *colors) {
    uint16_t photometric = 1, compression = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const uint32_t n = 1u << bits;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE &&
        TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1) {
        for (uint32_t i = 0; i < n; i++)
            colors[i] = {(uint8_t)(blue[i] >> 8), (uint8_t)(green[i] >> 8), (uint8_t)(red[i] >> 8), 0};
        return true;
    }
    bool invert = photometric == PHOTOMETRIC_MINISWHITE ||
                  (photometric == PHOTOMETRIC_MINISBLACK && compression == COMPRESSION_CCITTRLE);
    for (uint32_t i = 0; i < n; i++) {
        uint8_t q = (uint8_t)(i * 255 / (n - 1));
        if (invert) q = (uint8_t)(255 - q);
        colors[i] = {q, q, q, 0};
    }
    return true;
}

void ExpandRow(const uint8_t *in, uint8_t *out, uint32_t width, uint16_t bits, uint16_t samples,
               const Color *colors) {
    if (samples == 3) {
        for (uint32_t x = 0; x < width; x++, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        return;
    }
    for (uint32_t x = 0; x < width; x++, out += 3) {
        uint32_t v = bits == 8   ? in[x]
                     : bits == 4 ? (in[x >> 1] >> (x & 1 ? 0 : 4)) & 15
                                 : (in[x >> 3] >> (7 - (x & 7))) & 1;
        const Color &c = colors[v];
        out[0] = c.blue;
        out[1] = c.green;
        out[2] = c.red;
    }
}

}  // namespace

TIFF *OpenMappedTiff(const uint8_t *data, size_t size) {
    MappedBytes *file = new MappedBytes{data, size, 0};
    TIFF *tiff = TIFFClientOpen("memory", "r", file, MappedRead, MappedWrite, MappedSeek,
                                MappedClose, MappedSize, MappedMap, MappedUnmap);
    if (tiff == nullptr) delete file;
    return tiff;
}

bool GetDibShape(TIFF *tiff, uint32_t *width, uint32_t *height, uint32_t *stride) {
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, height) != 1)
        return false;
    *stride = (*width * 3 + 3) & ~3u;
    return true;
}

namespace {

// The kinds only the extended reader reads.
bool IsExtendedImage(TIFF *tiff) {
    uint16_t bits = 1, samples = 1, compression = 1, photometric = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    return TIFFIsTiled(tiff) || bits == 16 || bits == 32 || samples == 4 || format != SAMPLEFORMAT_UINT ||
           photometric == PHOTOMETRIC_CIELAB || compression == COMPRESSION_CCITTFAX3 ||
           compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_JPEG ||
           compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_OJPEG ||
           compression == COMPRESSION_ZSTD || compression == COMPRESSION_LZMA ||
           compression == COMPRESSION_WEBP ||
           photometric == PHOTOMETRIC_SEPARATED;
}

bool DecodeRgbaToDib(TIFF *tiff, uint8_t *bits, bool bottomUp) {
    uint32_t width = 0, height = 0, stride = 0;
    if (!GetDibShape(tiff, &width, &height, &stride)) return false;
    uint32_t *pixels = static_cast<uint32_t *>(malloc((size_t)width * height * 4));
    bool ok = pixels != nullptr &&
              TIFFReadRGBAImageOriented(tiff, width, height, pixels, ORIENTATION_TOPLEFT, 0) == 1;
    for (uint32_t y = 0; y < height && ok; y++) {
        const uint32_t *in = pixels + (size_t)y * width;
        uint8_t *out = bits + (size_t)(bottomUp ? height - 1 - y : y) * stride;
        for (uint32_t x = 0; x < width; x++, out += 3) {
            const uint32_t transparent = 255 - TIFFGetA(in[x]);
            out[0] = (uint8_t)std::min<uint32_t>(255, TIFFGetB(in[x]) + transparent);
            out[1] = (uint8_t)std::min<uint32_t>(255, TIFFGetG(in[x]) + transparent);
            out[2] = (uint8_t)std::min<uint32_t>(255, TIFFGetR(in[x]) + transparent);
        }
        memset(out, 0, stride - width * 3);
    }
    free(pixels);
    return ok;
}

// Composites one 8-bit colour sample over white as libtiff's raster shows it:
// an unassociated alpha multiplied in first, rounded.
inline uint8_t OverWhite(uint32_t colour, uint32_t alpha, bool associated) {
    if (!associated) colour = (colour * alpha + 127) / 255;
    return (uint8_t)std::min<uint32_t>(255, colour + 255 - alpha);
}

// One row of `width` pixels of contiguous samples, as the direct client
// reads them, to blue, green, red.
struct DirectShape {
    uint16_t bits, samples, photometric;
    bool alpha, associated;
    Color colors[256];
};

void DirectRow(const DirectShape &shape, const uint8_t *in, uint8_t *out, uint32_t width) {
    const uint16_t n = shape.samples;
    if (shape.bits <= 8 && n == 1) {
        ExpandRow(in, out, width, shape.bits, 1, shape.colors);
        return;
    }
    if (shape.bits == 16) {
        // Samples in host order; libtiff's raster narrows gray to its high
        // byte and colour samples rounded.
        const uint16_t *s = reinterpret_cast<const uint16_t *>(in);
        for (uint32_t x = 0; x < width; x++, s += n, out += 3) {
            if (n == 1) {
                out[0] = out[1] = out[2] = (uint8_t)(s[0] >> 8);
            } else {
                out[0] = (uint8_t)((s[2] * 255u + 32767) / 65535);
                out[1] = (uint8_t)((s[1] * 255u + 32767) / 65535);
                out[2] = (uint8_t)((s[0] * 255u + 32767) / 65535);
            }
        }
        return;
    }
    if (shape.photometric == PHOTOMETRIC_SEPARATED) {
        for (uint32_t x = 0; x < width; x++, in += n, out += 3) {
            const uint32_t k = 255 - in[3];
            out[0] = (uint8_t)((k * (255 - in[2])) / 255);
            out[1] = (uint8_t)((k * (255 - in[1])) / 255);
            out[2] = (uint8_t)((k * (255 - in[0])) / 255);
        }
        return;
    }
    if (shape.alpha) {
        for (uint32_t x = 0; x < width; x++, in += n, out += 3) {
            out[0] = OverWhite(in[2], in[3], shape.associated);
            out[1] = OverWhite(in[1], in[3], shape.associated);
            out[2] = OverWhite(in[0], in[3], shape.associated);
        }
        return;
    }
    for (uint32_t x = 0; x < width; x++, in += n, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

// 32-bit float gray in strips, as an efficient libtiff client shows it under
// the extended reader's rules: every strip decoded into one buffer of the
// image's floats (the range is needed before the first row), the range of
// the finite samples, then v x 255 within [0, 1] or the range stretched over
// 0..255; NaN and the infinities white.
bool DecodeFloatGrayToDib(TIFF *tiff, uint8_t *bits, bool bottomUp) {
    uint32_t width = 0, height = 0, stride = 0, rowsPerStrip = 0;
    if (!GetDibShape(tiff, &width, &height, &stride)) return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min(rowsPerStrip, height);
    float *values = static_cast<float *>(malloc((size_t)width * height * 4));
    bool ok = values != nullptr;
    for (uint32_t row = 0; row < height && ok; row += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - row);
        ok = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, row, 0), values + (size_t)row * width,
                                  (tmsize_t)rows * width * 4) >= 0;
    }
    float low = INFINITY, high = -INFINITY;
    for (size_t i = 0; ok && i < (size_t)width * height; i++) {
        if (!std::isfinite(values[i])) continue;
        low = std::min(low, values[i]);
        high = std::max(high, values[i]);
    }
    const bool unit = low >= 0 && high <= 1;
    const double scale = unit ? 255.0 : high > low ? 255.0 / ((double)high - low) : 0;
    const double offset = unit ? 0 : low;
    for (uint32_t y = 0; y < height && ok; y++) {
        const float *in = values + (size_t)y * width;
        uint8_t *out = bits + (size_t)(bottomUp ? height - 1 - y : y) * stride;
        for (uint32_t x = 0; x < width; x++, out += 3) {
            double level = std::isfinite(in[x]) ? (in[x] - offset) * scale + 0.5 : 255;
            out[0] = out[1] = out[2] = (uint8_t)std::min(255.0, std::max(0.0, level));
        }
        memset(out, 0, stride - width * 3);
    }
    free(values);
    return ok;
}

// 8-bit CIELab in strips through libtiff's own conversion (TIFFCIELabToXYZ,
// TIFFXYZToRGB) for its documented sRGB display, as its raster shows it.
bool DecodeLabToDib(TIFF *tiff, uint8_t *bits, bool bottomUp) {
    static const TIFFDisplay kSrgb = {
        {{3.2410F, -1.5374F, -0.4986F}, {-0.9692F, 1.8760F, 0.0416F}, {0.0556F, -0.2040F, 1.0570F}},
        100.0F, 100.0F, 100.0F, 255, 255, 255, 1.0F, 1.0F, 1.0F, 2.4F, 2.4F, 2.4F};
    uint32_t width = 0, height = 0, stride = 0, rowsPerStrip = 0;
    if (!GetDibShape(tiff, &width, &height, &stride)) return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min(rowsPerStrip, height);
    float *whitePoint = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_WHITEPOINT, &whitePoint);
    float white[3] = {whitePoint[0] / whitePoint[1] * 100.0F, 100.0F,
                      (1.0F - whitePoint[0] - whitePoint[1]) / whitePoint[1] * 100.0F};
    TIFFCIELabToRGB *lab = static_cast<TIFFCIELabToRGB *>(malloc(sizeof(TIFFCIELabToRGB)));
    const tmsize_t rowBytes = TIFFScanlineSize(tiff);
    uint8_t *strip = static_cast<uint8_t *>(malloc(TIFFStripSize(tiff)));
    bool ok = lab != nullptr && strip != nullptr && TIFFCIELabToRGBInit(lab, &kSrgb, white) >= 0;
    for (uint32_t row = 0; row < height && ok; row += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - row);
        ok = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, row, 0), strip, rows * rowBytes) >= 0;
        for (uint32_t k = 0; k < rows && ok; k++) {
            const uint32_t y = row + k;
            const uint8_t *in = strip + (size_t)k * rowBytes;
            uint8_t *out = bits + (size_t)(bottomUp ? height - 1 - y : y) * stride;
            for (uint32_t x = 0; x < width; x++, in += 3, out += 3) {
                float X, Y, Z;
                uint32_t r, g, b;
                TIFFCIELabToXYZ(lab, in[0], (int8_t)in[1], (int8_t)in[2], &X, &Y, &Z);
                TIFFXYZToRGB(lab, X, Y, Z, &r, &g, &b);
                out[0] = (uint8_t)b;
                out[1] = (uint8_t)g;
                out[2] = (uint8_t)r;
            }
            memset(out, 0, stride - width * 3);
        }
    }
    free(strip);
    free(lab);
    return ok;
}

// Old-style JPEG's strips as libtiff's codec gives them (YCbCr in its
// subsampling blocks, or one gray sample), turned into the picture with
// libtiff's own YCbCr conversion (TIFFYCbCrtoRGB, ReferenceBlackWhite and
// YCbCrCoefficients as the file gives them), each block's chroma for all its
// pixels, as the RGBA reading does.
bool DecodeOldJpegToDib(TIFF *tiff, uint8_t *bits, bool bottomUp) {
    uint32_t width = 0, height = 0, stride = 0, rowsPerStrip = 0;
    if (!GetDibShape(tiff, &width, &height, &stride) || TIFFIsTiled(tiff)) return false;
    uint16_t samples = 1, h = 1, v = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min(rowsPerStrip, height);
    if (samples == 3) TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    const uint32_t blocks = (width + h - 1) / h;
    const uint32_t unitBytes = h * v + (samples == 3 ? 2 : 0);
    const tmsize_t stripBytes = TIFFStripSize(tiff);
    uint8_t *strip = static_cast<uint8_t *>(malloc(stripBytes));
    TIFFYCbCrToRGB *ycbcr = nullptr;
    if (samples == 3) {
        float *luma = nullptr, *reference = nullptr;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_REFERENCEBLACKWHITE, &reference);
        // The tables follow the record, as libtiff lays them out.
        ycbcr = static_cast<TIFFYCbCrToRGB *>(malloc(sizeof(TIFFYCbCrToRGB) + 4 * 256 + 2 * 256 * sizeof(int) +
                                                     3 * 256 * sizeof(int32_t) + 16));
        if (ycbcr == nullptr || TIFFYCbCrToRGBInit(ycbcr, luma, reference) < 0) {
            free(ycbcr);
            free(strip);
            return false;
        }
    }
    bool ok = strip != nullptr && rowsPerStrip != 0;
    for (uint32_t top = 0; top < height && ok; top += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - top);
        ok = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, 0), strip, stripBytes) >= 0;
        for (uint32_t k = 0; k < rows && ok; k++) {
            const uint32_t y = top + k;
            uint8_t *out = bits + (size_t)(bottomUp ? height - 1 - y : y) * stride;
            const uint8_t *unit = strip + (size_t)(k / v) * blocks * unitBytes;
            for (uint32_t b = 0; b < blocks; b++, unit += unitBytes) {
                for (uint32_t dx = 0; dx < h && b * h + dx < width; dx++) {
                    uint8_t *pixel = out + (size_t)(b * h + dx) * 3;
                    const uint8_t luminance = unit[(k % v) * h + dx];
                    if (ycbcr == nullptr) {
                        pixel[0] = pixel[1] = pixel[2] = luminance;
                        continue;
                    }
                    uint32_t r, g, bl;
                    TIFFYCbCrtoRGB(ycbcr, luminance, unit[h * v], unit[h * v + 1], &r, &g, &bl);
                    pixel[0] = (uint8_t)bl;
                    pixel[1] = (uint8_t)g;
                    pixel[2] = (uint8_t)r;
                }
            }
            memset(out + width * 3, 0, stride - width * 3);
        }
    }
    free(ycbcr);
    free(strip);
    return ok;
}

// libtiff's efficient client: strips or tiles read straight from the codec
// (TIFFReadEncodedStrip, TIFFReadEncodedTile; JPEG's YCbCr turned into RGB by
// libjpeg itself), each segment's rows converted into the picture. false for
// the kinds it does not cover (separate planes, subsampled raw YCbCr, ...),
// which go through the RGBA reading.
bool DecodeDirectToDib(TIFF *tiff, uint8_t *bits, bool bottomUp, bool *covered) {
    *covered = false;
    uint32_t width = 0, height = 0, stride = 0;
    if (!GetDibShape(tiff, &width, &height, &stride)) return false;
    DirectShape shape = {};
    uint16_t compression = 1, planar = 1, extraCount = 0;
    uint16_t *extra = nullptr;
    shape.bits = 1;
    shape.samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &shape.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &shape.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &shape.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (planar != PLANARCONFIG_CONTIG) return false;
    if (compression == COMPRESSION_OJPEG) {
        *covered = true;
        return DecodeOldJpegToDib(tiff, bits, bottomUp);
    }
    if (shape.photometric == PHOTOMETRIC_YCBCR) {
        if (compression != COMPRESSION_JPEG) return false;
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        shape.photometric = PHOTOMETRIC_RGB;
    }
    const bool gray = shape.samples == 1 &&
                      (shape.photometric <= PHOTOMETRIC_PALETTE) && shape.bits <= 8;
    const bool rgb8 = shape.photometric == PHOTOMETRIC_RGB && shape.bits == 8 &&
                      (shape.samples == 3 || shape.samples == 4);
    const bool wide = shape.bits == 16 && (shape.samples == 1 || shape.samples == 3) &&
                      shape.photometric <= PHOTOMETRIC_RGB;
    const bool cmyk = shape.photometric == PHOTOMETRIC_SEPARATED && shape.bits == 8 &&
                      shape.samples == 4;
    if (!gray && !rgb8 && !wide && !cmyk) return false;
    if (wide && shape.samples == 1 && shape.photometric != PHOTOMETRIC_MINISBLACK) return false;
    shape.alpha = rgb8 && shape.samples == 4;
    shape.associated = !(extraCount > 0 && extra[0] == EXTRASAMPLE_UNASSALPHA);
    if (gray && !BuildColors(tiff, shape.bits, shape.colors)) return false;
    *covered = true;

    const bool tiled = TIFFIsTiled(tiff);
    uint32_t segmentWidth = width, segmentRows = 0;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &segmentWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &segmentRows);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &segmentRows);
        segmentRows = std::min(segmentRows, height);
    }
    const tmsize_t segmentBytes = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    const tmsize_t rowBytes = tiled ? TIFFTileRowSize(tiff) : TIFFScanlineSize(tiff);
    uint8_t *segment = static_cast<uint8_t *>(malloc(segmentBytes));
    if (segment == nullptr || segmentRows == 0) {
        free(segment);
        return false;
    }
    bool ok = true;
    for (uint32_t top = 0; top < height && ok; top += segmentRows) {
        const uint32_t rows = std::min(segmentRows, height - top);
        for (uint32_t left = 0; left < width && ok; left += segmentWidth) {
            const uint32_t columns = std::min(segmentWidth, width - left);
            ok = tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, 0), segment,
                                             segmentBytes) >= 0
                       : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, 0), segment,
                                              (tmsize_t)rows * rowBytes) >= 0;
            for (uint32_t k = 0; k < rows && ok; k++) {
                const uint32_t y = top + k;
                uint8_t *out = bits + (size_t)(bottomUp ? height - 1 - y : y) * stride;
                // A 1-bit segment starts on a byte: tiles are multiples of 16 pixels.
                DirectRow(shape, segment + (size_t)k * rowBytes, out + (size_t)left * 3, columns);
                if (left + columns == width) memset(out + width * 3, 0, stride - width * 3);
            }
        }
    }
    free(segment);
    return ok;
}

}  // namespace

bool IsExtendedKind(TIFF *tiff) { return IsExtendedImage(tiff); }

bool DecodeToDib(TIFF *tiff, uint8_t *bits, bool bottomUp) {
    uint16_t format = SAMPLEFORMAT_UINT, photometric = 0, sampleBits = 1, planar = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &sampleBits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    if (!TIFFIsTiled(tiff) && planar == PLANARCONFIG_CONTIG) {
        if (format == SAMPLEFORMAT_IEEEFP && sampleBits == 32 && photometric == PHOTOMETRIC_MINISBLACK)
            return DecodeFloatGrayToDib(tiff, bits, bottomUp);
        if (photometric == PHOTOMETRIC_CIELAB && sampleBits == 8) return DecodeLabToDib(tiff, bits, bottomUp);
    }
    if (IsExtendedImage(tiff)) {
        bool covered = false;
        bool ok = DecodeDirectToDib(tiff, bits, bottomUp, &covered);
        return covered ? ok : DecodeRgbaToDib(tiff, bits, bottomUp);
    }
    uint32_t width = 0, height = 0, stride = 0, rowsPerStrip = 0;
    uint16_t bitsPerSample = 1, samples = 1;
    if (!GetDibShape(tiff, &width, &height, &stride)) return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip > height) rowsPerStrip = height;
    Color colors[256];
    if (samples == 1 && !BuildColors(tiff, bitsPerSample, colors)) return false;

    const tmsize_t stripSize = TIFFStripSize(tiff);
    const tmsize_t rowBytes = TIFFScanlineSize(tiff);
    uint8_t *strip = static_cast<uint8_t *>(malloc(stripSize));
    if (strip == nullptr) return false;
    const uint32_t padding = stride - width * 3;
    bool ok = true;
    for (uint32_t row = 0; row < height && ok; row += rowsPerStrip) {
        uint32_t rows = std::min(rowsPerStrip, height - row);
        ok = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, row, 0), strip,
                                  rows * rowBytes) >= 0;
        for (uint32_t k = 0; k < rows && ok; k++) {
            uint32_t y = row + k;
            uint8_t *out = bits + (size_t)(bottomUp ? height - 1 - y : y) * stride;
            ExpandRow(strip + (size_t)k * rowBytes, out, width, bitsPerSample, samples, colors);
            memset(out + width * 3, 0, padding);
        }
    }
    free(strip);
    return ok;
}
