#include "support/reference_convert.h"

#include <string.h>

#include "bitmap/color_table.h"
#include "bitmap/dib.h"
#include "support/reference_raster_to_dib.h"
#include "codecs/color_order.h"
#include "codecs/uncompressed.h"
#include "filter/convert.h"
#include "base/heap.h"
#include "support/context_fixture.h"
#include "support/reference_lzw.h"
#include "support/reference_row_coded.h"
#include "tiff/directory.h"

namespace {

// The file rows in one buffer (zero where the file ends), then each turned
// into its place in the bottom-up raster.
FilterResult ReferenceReadUncompressed(TiffContext *context) {
    const uint32_t height = context->height, rowBytes = context->rowBytes;
    uint32_t stride = 0, rasterSize = 0, fileBytes = 0;
    if (!GetRasterSize(context, &stride, &rasterSize) || !MultiplySize(height, rowBytes, &fileBytes))
        return FILTER_ERR_NO_MEMORY;
    // From the filter's heap, as the filter took it: a claim too large for
    // memory is refused here as it was there.
    uint8_t *fileRows = static_cast<uint8_t *>(AllocateBlock(1, fileBytes, HEAP_ZERO_MEMORY));
    if (fileRows == nullptr) return FILTER_ERR_NO_MEMORY;
    FilterResult result = ReadStripRows(context, 0, height, fileRows, fileBytes);
    if (result == FILTER_OK) {
        context->pixels = static_cast<uint8_t *>(AllocateBlock(1, rasterSize, HEAP_ZERO_MEMORY));
        if (context->pixels == nullptr) result = FILTER_ERR_NO_MEMORY;
    }
    if (result != FILTER_OK) {
        ReleaseBlock(fileRows);
        return result;
    }
    for (uint32_t i = 0; i < height; i++) {
        const uint8_t *in = fileRows + (size_t)(height - 1 - i) * rowBytes;
        uint8_t *out = context->pixels + (size_t)i * stride;
        if (context->bitsPerPixel == 24) {
            for (uint32_t k = 0; k < rowBytes / 3; k++) {
                out[3 * k] = in[3 * k + 2];
                out[3 * k + 1] = in[3 * k + 1];
                out[3 * k + 2] = in[3 * k];
            }
        } else {
            memcpy(out, in, rowBytes);
        }
    }
    ReleaseBlock(fileRows);
    return FILTER_OK;
}

// The strip decoder of the compression, each the reference of its own.
FilterResult ReferenceDecodeImage(TiffContext *context) {
    switch (context->compression) {
    case 1:
        return ReferenceReadUncompressed(context);
    case 2:
    case 32773:
        return ReferenceDecodeRowCodedImage(context);
    case 5:
        return ReferenceDecodeLzwImage(context);
    default:
        return FILTER_ERR_COMPRESSION;
    }
}

std::vector<uint8_t> BitmapBytes(HBITMAP bitmap) {
    BITMAP info;
    if (GetObjectA(bitmap, sizeof info, &info) != (int)sizeof info || info.bmBits == nullptr) return {};
    const uint8_t *bits = static_cast<const uint8_t *>(info.bmBits);
    return std::vector<uint8_t>(bits, bits + (size_t)info.bmWidthBytes * info.bmHeight);
}

}  // namespace

ConvertOutcome ReferenceConvert(const uint8_t *data, uint32_t size) {
    ConvertOutcome outcome = {FILTER_ERR_UNRECOGNIZED, 0, 0, 0, {}};
    if (data == nullptr || size == 0) return outcome;
    TiffContext context = ContextOver(data, size);
    FilterResult result = LoadTiffImage(&context);
    if (result == FILTER_OK && !IsDibSizeSupported(context.width, context.height, 24))
        result = FILTER_ERR_NO_MEMORY;
    if (result == FILTER_OK) result = BuildColorTable(&context);
    if (result == FILTER_OK)
        result = ReferenceDecodeImage(&context);
    if (result == FILTER_OK) {
        void *bits = nullptr;
        HBITMAP bitmap = context.width <= INT32_MAX && context.height <= INT32_MAX
                             ? CreateTopDownDib((int32_t)context.width, (int32_t)context.height, 24,
                                                &bits, nullptr)
                             : nullptr;
        outcome.width = context.width;
        outcome.height = context.height;
        outcome.dpi = context.xDpi != 0 ? context.xDpi : 96;
        if (bitmap == nullptr || bits == nullptr) {
            result = FILTER_ERR_NO_MEMORY;
        } else {
            ConvertRowsToDib(static_cast<uint8_t *>(bits), context.pixels, context.bitsPerPixel,
                             (int32_t)context.width, (int32_t)context.height,
                             ColorTableEntries(&context), 0);
            outcome.bits = BitmapBytes(bitmap);
        }
        if (bitmap != nullptr) DeleteObject(bitmap);
    }
    FreeTiffContext(&context);
    outcome.result = result;
    return outcome;
}

ConvertOutcome FilterConvert(const uint8_t *data, uint32_t size) {
    BitmapResult record;
    memset(&record, 0, sizeof record);
    ConvertOutcome outcome = {ConvertBufferToBitmap(&record, data, size), record.width,
                              record.height, record.dpi, {}};
    if (record.bitmap != nullptr) {
        outcome.bits = BitmapBytes(record.bitmap);
        DeleteObject(record.bitmap);
    }
    return outcome;
}
