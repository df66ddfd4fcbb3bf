#include "bitmap/straight_samples.h"

#include <string.h>

#include "bitmap/samples.h"
#include "tiff/tags.h"

namespace {

bool IsGray(uint32_t photometric) {
    return photometric == kPhotometricWhiteIsZero || photometric == kPhotometricBlackIsZero;
}

uint32_t SampleAt(const uint8_t *base, uint32_t index, uint32_t bits) {
    if (bits == 8) return base[index];
    uint16_t value;
    memcpy(&value, base + 2 * (size_t)index, 2);
    return value;
}

// A 16-bit value in `bits` bits, as the DIB narrows it: gray by its high
// byte, colour and alpha rounded.
uint32_t Narrowed(uint32_t value, bool gray) {
    return gray ? value >> 8 : (value * 255 + 32767) / 65535;
}

void Store(uint8_t *at, uint32_t value, uint32_t bits) {
    if (bits == 8) {
        *at = static_cast<uint8_t>(value);
    } else {
        const uint16_t wide = static_cast<uint16_t>(value);
        memcpy(at, &wide, 2);
    }
}

// Image pixel (x, y) in the oriented picture (orientation 1-8).
void Place(uint32_t orientation, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
           uint32_t *ox, uint32_t *oy) {
    switch (orientation) {
    case 2: *ox = width - 1 - x; *oy = y; break;
    case 3: *ox = width - 1 - x; *oy = height - 1 - y; break;
    case 4: *ox = x; *oy = height - 1 - y; break;
    case 5: *ox = y; *oy = x; break;
    case 6: *ox = height - 1 - y; *oy = x; break;
    case 7: *ox = height - 1 - y; *oy = width - 1 - x; break;
    case 8: *ox = y; *oy = width - 1 - x; break;
    default: *ox = x; *oy = y; break;
    }
}

}  // namespace

bool IsStraightLayout(const SampleLayout *layout) {
    const bool kind = IsGray(layout->photometric) || layout->photometric == kPhotometricRgb;
    const bool bits = layout->bitsPerSample == 8 || layout->bitsPerSample == 16;
    return kind && bits && layout->sampleFormat == 1 &&
           (layout->alpha != kAlphaNone || layout->bitsPerSample == 16);
}

bool DescribeStraight(const SampleLayout *layout, uint32_t depth, StraightPicture *picture) {
    memset(picture, 0, sizeof *picture);
    OrientedSize(layout->orientation, layout->width, layout->height, &picture->width,
                 &picture->height);
    picture->channels = (IsGray(layout->photometric) ? 1 : 3) + (layout->alpha != kAlphaNone);
    picture->bits = depth == 8 || depth == 16 ? depth : layout->bitsPerSample;
    const uint64_t rowBytes = (uint64_t)picture->width * picture->channels * (picture->bits / 8);
    if (rowBytes > UINT32_MAX) return false;
    picture->rowBytes = static_cast<uint32_t>(rowBytes);
    return true;
}

FilterResult ConvertStraightBlock(const SampleLayout *layout, const StraightPicture *picture,
                                  const SampleBlock *block, uint8_t *band, uint32_t bandTop,
                                  uint32_t bandRows) {
    if (block->rows == 0 || block->width == 0) return FILTER_OK;
    const bool planar = layout->planarConfiguration == 2;
    const bool gray = IsGray(layout->photometric);
    const uint32_t colours = gray ? 1 : 3;
    const bool alpha = layout->alpha != kAlphaNone;
    const uint32_t used = colours + (alpha ? 1 : 0);
    for (uint32_t p = 0; p < (planar ? used : 1); p++) {
        if (block->planes[p] == nullptr) return FILTER_ERR_OUT_OF_RANGE;
    }
    uint32_t rowBytes = 0;
    if (!SampleRowBytes(layout, block->width, &rowBytes) || block->stride < rowBytes)
        return FILTER_ERR_OUT_OF_RANGE;
    if ((uint64_t)(block->rows - 1) * block->stride + rowBytes > block->planeSize)
        return FILTER_ERR_OUT_OF_RANGE;
    if (block->x >= layout->width || block->y >= layout->height) return FILTER_OK;
    const uint32_t columns = block->width < layout->width - block->x ? block->width
                                                                     : layout->width - block->x;
    const uint32_t rows = block->rows < layout->height - block->y ? block->rows
                                                                  : layout->height - block->y;

    const uint32_t in = layout->bitsPerSample;
    const uint32_t out = picture->bits;
    const uint32_t inMax = in == 16 ? 65535 : 255;
    const uint32_t outBytes = out / 8;
    const uint32_t step = planar ? 1 : layout->samplesPerPixel;
    for (uint32_t r = 0; r < rows; r++) {
        const uint32_t y = block->y + r;
        const uint8_t *base[kMaxSamplePlanes];
        for (uint32_t s = 0; s < used; s++)
            base[s] = (planar ? block->planes[s] : block->planes[0]) + (size_t)r * block->stride;
        for (uint32_t c = 0; c < columns; c++) {
            uint32_t ox = 0;
            uint32_t oy = 0;
            Place(layout->orientation, layout->width, layout->height, block->x + c, y, &ox, &oy);
            if (oy < bandTop || oy - bandTop >= bandRows) continue;
            uint32_t values[4];
            for (uint32_t s = 0; s < used; s++)
                values[s] = SampleAt(base[s], planar ? c : c * step + s, in);
            if (layout->photometric == kPhotometricWhiteIsZero) values[0] = inMax - values[0];
            if (alpha && layout->alpha == kAlphaAssociated) {
                const uint32_t a = values[colours];
                for (uint32_t s = 0; s < colours; s++) {
                    const uint64_t straight =
                        a == 0 ? 0 : ((uint64_t)values[s] * inMax + a / 2) / a;
                    values[s] = straight > inMax ? inMax : static_cast<uint32_t>(straight);
                }
            }
            uint8_t *at = band + (size_t)(oy - bandTop) * picture->rowBytes +
                          (size_t)ox * picture->channels * outBytes;
            for (uint32_t s = 0; s < used; s++) {
                uint32_t value = values[s];
                if (in == 16 && out == 8) value = Narrowed(value, gray && s < colours);
                else if (in == 8 && out == 16) value *= 257;
                Store(at + s * outBytes, value, out);
            }
        }
    }
    return FILTER_OK;
}
