#include "codecs/logluv.h"

#include <math.h>
#include <string.h>

namespace {

const double kUvScale = 410.0;
const double kLn2 = 0.69314718055994530942;

// The signed luminance of 16 bits of log luminance.
double LuminanceOf(uint32_t bits) {
    const uint32_t le = bits & 0x7FFF;
    if (le == 0) return 0.0;
    const double y = exp(kLn2 / 256.0 * (le + 0.5) - kLn2 * 64.0);
    return (bits & 0x8000) == 0 ? y : -y;
}

// 256 x sqrt(value), clamped: the display's gamma of 2.
uint8_t Display(double value) {
    if (value <= 0.0) return 0;
    if (value >= 1.0) return 255;
    return static_cast<uint8_t>(static_cast<int>(256.0 * sqrt(value)));
}

// One plane of a row: the byte at `shift` of each of `width` pixels, ORed in.
// False when the data ends before the plane does.
bool DecodePlane(const uint8_t *data, uint32_t size, uint32_t *at, uint32_t *pixels,
                 uint32_t width, uint32_t shift) {
    uint32_t i = 0;
    uint32_t p = *at;
    while (i < width && p < size) {
        const uint32_t code = data[p];
        if (code >= 128) {
            if (size - p < 2) break;
            uint32_t run = code - 126;
            const uint32_t value = static_cast<uint32_t>(data[p + 1]) << shift;
            p += 2;
            if (run > width - i) run = width - i;
            for (uint32_t k = 0; k < run; k++) pixels[i++] |= value;
        } else {
            // A literal longer than the row's pixels takes only those; its
            // other bytes are read as codes, as libtiff reads them.
            p++;
            uint32_t take = code;
            if (take > size - p) take = size - p;
            if (take > width - i) take = width - i;
            for (uint32_t k = 0; k < take; k++) pixels[i++] |= static_cast<uint32_t>(data[p + k]) << shift;
            p += take;
        }
    }
    *at = p;
    return i == width;
}

}  // namespace

void LogLuvToRgb(uint32_t pixel, uint8_t rgb[3]) {
    const double luminance = LuminanceOf(pixel >> 16);
    float xyz[3] = {0.0f, 0.0f, 0.0f};
    if (luminance > 0.0) {
        const double u = 1.0 / kUvScale * ((pixel >> 8 & 0xFF) + 0.5);
        const double v = 1.0 / kUvScale * ((pixel & 0xFF) + 0.5);
        const double s = 1.0 / (6.0 * u - 16.0 * v + 12.0);
        const double x = 9.0 * u * s;
        const double y = 4.0 * v * s;
        xyz[0] = static_cast<float>(x / y * luminance);
        xyz[1] = static_cast<float>(luminance);
        xyz[2] = static_cast<float>((1.0 - x - y) / y * luminance);
    }
    const double r = 2.690 * xyz[0] + -1.276 * xyz[1] + -0.414 * xyz[2];
    const double g = -1.022 * xyz[0] + 1.978 * xyz[1] + 0.044 * xyz[2];
    const double b = 0.061 * xyz[0] + -0.224 * xyz[1] + 1.163 * xyz[2];
    rgb[0] = Display(r);
    rgb[1] = Display(g);
    rgb[2] = Display(b);
}

uint8_t LogLToGray(uint32_t pixel) { return Display(LuminanceOf(pixel)); }

FilterResult DecodeLogLuvSegment(const LogLuvSegment *segment, uint32_t *scratch, uint8_t *out,
                                 uint32_t stride, uint32_t *rowsDecoded, uint32_t *used) {
    const uint32_t width = segment->width;
    const uint32_t planes = segment->luminanceOnly ? 2 : 4;
    uint32_t at = 0;
    *rowsDecoded = 0;
    for (uint32_t row = 0; row < segment->rows; row++) {
        memset(scratch, 0, sizeof *scratch * width);
        bool complete = true;
        for (uint32_t plane = 0; plane < planes && complete; plane++)
            complete = DecodePlane(segment->data, segment->size, &at, scratch, width,
                                   8 * (planes - 1 - plane));
        if (!complete) break;
        uint8_t *o = out + static_cast<size_t>(row) * stride;
        // Neighbouring pixels are often the same value: each is converted once.
        uint32_t last = 0;
        uint8_t shown[3];
        if (segment->luminanceOnly) {
            shown[0] = LogLToGray(0);
            for (uint32_t x = 0; x < width; x++) {
                if (scratch[x] != last) {
                    last = scratch[x];
                    shown[0] = LogLToGray(last);
                }
                o[x] = shown[0];
            }
        } else {
            LogLuvToRgb(0, shown);
            for (uint32_t x = 0; x < width; x++, o += 3) {
                if (scratch[x] != last) {
                    last = scratch[x];
                    LogLuvToRgb(last, shown);
                }
                o[0] = shown[0];
                o[1] = shown[1];
                o[2] = shown[2];
            }
        }
        *rowsDecoded = row + 1;
    }
    *used = at;
    return FILTER_OK;
}
