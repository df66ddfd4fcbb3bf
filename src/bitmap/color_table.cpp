#include "bitmap/color_table.h"

#include <assert.h>
#include <string.h>

#include "base/heap.h"
#include "tiff/tags.h"

namespace {

// 2 x 10^unit must fit in 32 bits; from unit 10 on it would wrap (and at 31
// reach 0), so such a unit is treated as a damaged curve.
const uint32_t kMaxGrayResponseUnit = 9;

void SetGray(RGBQUAD *entry, uint32_t level) {
    entry->rgbBlue = entry->rgbGreen = entry->rgbRed = static_cast<BYTE>(level);
}

// The three planes (red, green, blue) of the ColorMap hold n values each.
void FillFromColorMap(RGBQUAD *entries, uint32_t n, const uint32_t *colorMap) {
    for (uint32_t i = 0; i < n; i++) {
        entries[i].rgbRed = static_cast<BYTE>(colorMap[i] >> 8 & 0xFF);
        entries[i].rgbGreen = static_cast<BYTE>(colorMap[n + i] >> 8 & 0xFF);
        entries[i].rgbBlue = static_cast<BYTE>(colorMap[2 * n + i] >> 8 & 0xFF);
    }
}

// Curve values are optical densities in units of 10^-unit; 0 to 2.0 maps onto
// 0 to 255. A density above 2.0 is clamped to 255 rather than wrapped into a
// random gray, and the product is taken in 64 bits because LONG curves may
// hold values up to 2^32 - 1.
void FillFromCurve(RGBQUAD *entries, uint32_t n, const uint32_t *curve, uint32_t unit,
                   bool invert) {
    uint32_t divisor = 1;
    for (uint32_t k = 0; k < unit; k++) divisor *= 10;
    divisor *= 2;
    for (uint32_t i = 0; i < n; i++) {
        uint64_t q = (uint64_t)curve[i] * 255 / divisor;
        if (q > 255) q = 255;
        SetGray(&entries[i], invert ? 255 - (uint32_t)q : (uint32_t)q);
    }
}

void FillRamp(RGBQUAD *entries, uint32_t n, bool invert) {
    for (uint32_t i = 0; i < n; i++) {
        uint32_t q = i * 255 / (n - 1);
        SetGray(&entries[i], invert ? 255 - q : q);
    }
}

}  // namespace

FilterResult BuildColorTable(TiffContext *context) {
    // LoadTiffImage refuses every depth but 1, 4, 8 and 24 bits.
    assert(context->bitsPerPixel == 1 || context->bitsPerPixel == 4 ||
           context->bitsPerPixel == 8 || context->bitsPerPixel == 24);
    FilterResult result = FILTER_OK;
    uint32_t n = context->bitsPerPixel == 24 ? 0 : 1u << context->bitsPerPixel;
    RGBQUAD *entries = nullptr;
    BITMAPINFOHEADER header;
    uint8_t *block = nullptr;

    block = static_cast<uint8_t *>(
        AllocateBlock(1, kColorTableHeaderBytes + 4 * n, HEAP_ZERO_MEMORY));
    if (block == nullptr) {
        result = Refuse(context, FILTER_ERR_NO_MEMORY, FILTER_REASON_NO_MEMORY);
        goto done;
    }

    memset(&header, 0, sizeof header);
    header.biSize = kColorTableHeaderBytes;
    header.biWidth = static_cast<LONG>(context->width);
    header.biHeight = static_cast<LONG>(context->height);
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(context->bitsPerPixel);
    header.biCompression = BI_RGB;
    memcpy(block, &header, sizeof header);
    entries = reinterpret_cast<RGBQUAD *>(block + kColorTableHeaderBytes);

    if (n == 0) goto done;
    if (context->colorMap != nullptr) {
        // A map shorter than three planes of n cannot be split into its
        // planes: refuse it rather than guess where green and blue begin.
        if (context->colorMapCount / 3 < n) {
            result = Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_COLOR_MAP);
            goto done;
        }
        FillFromColorMap(entries, n, context->colorMap);
    } else if (context->grayResponseCurve != nullptr) {
        if (context->grayResponseCurveCount < n ||
            context->grayResponseUnit > kMaxGrayResponseUnit) {
            result = Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_GRAY_RESPONSE);
            goto done;
        }
        FillFromCurve(entries, n, context->grayResponseCurve, context->grayResponseUnit,
                      context->photometric == kPhotometricWhiteIsZero);
    } else {
        // Modified Huffman rows come out with black as 1 whatever the
        // photometric, so a BlackIsZero fax image needs the ramp inverted.
        bool invert = context->photometric == kPhotometricWhiteIsZero ||
                      (context->photometric == kPhotometricBlackIsZero &&
                       context->compression == kCompressionModifiedHuffman);
        FillRamp(entries, n, invert);
    }

done:
    if (result != FILTER_OK && block != nullptr) {
        ReleaseBlock(block);
        block = nullptr;
    }
    context->colorTable = block;
    return result;
}
