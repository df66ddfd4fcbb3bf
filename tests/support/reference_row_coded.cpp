#include "support/reference_row_coded.h"

#include "codecs/fax.h"
#include "codecs/packbits.h"
#include "codecs/row_coded.h"
#include "base/heap.h"

FilterResult ReferenceDecodeRowCodedImage(TiffContext *context) {
    if (context->compression == 2 && context->bitsPerPixel != 1) return FILTER_ERR_BAD_DATA;
    RowDecoder decoder = nullptr;
    uint32_t wanted = 0;
    if (context->compression == 32773) {
        decoder = DecodePackBitsRow;
        wanted = context->rowBytes;
    } else if (context->compression == 2) {
        decoder = DecodeFaxRow;
        wanted = context->width;
    } else {
        return FILTER_ERR_BAD_DATA;
    }
    const uint32_t height = context->height;
    const uint64_t stride = ((uint64_t)context->rowBytes + 3) & ~(uint64_t)3;
    if (wanted > 0x7FFFFFFFu || stride * height > 0xFFFFFFFFu) return FILTER_ERR_CODEC_MEMORY;

    uint8_t *window = static_cast<uint8_t *>(AllocateBlock(1, ROW_CODED_WINDOW_SIZE, HEAP_ZERO_MEMORY));
    if (window == nullptr) return FILTER_ERR_CODEC_MEMORY;
    context->pixels =
        static_cast<uint8_t *>(AllocateBlock(1, static_cast<uint32_t>(stride * height), HEAP_ZERO_MEMORY));
    FilterResult result = context->pixels != nullptr ? FILTER_OK : FILTER_ERR_CODEC_MEMORY;

    uint64_t outOffset = (uint64_t)(height - 1) * stride;
    uint32_t rowsLeft = height;
    for (uint32_t strip = 0; result == FILTER_OK && strip < context->stripCount && rowsLeft > 0;
         strip++) {
        uint32_t readOffset = context->stripOffsets[strip];
        uint32_t stripRowsLeft = context->rowsPerStrip;
        bool reloadPending = true;
        uint32_t inPos = 0;
        uint32_t available = 0;
        while (stripRowsLeft > 0 && rowsLeft > 0) {
            if (reloadPending) {
                if (readOffset > context->fileSize) {
                    result = FILTER_ERR_BAD_DATA;
                    break;
                }
                context->cursor = context->fileData + readOffset;
                uint32_t copied = 0;
                if (!ReadBytes(context, window, ROW_CODED_WINDOW_SIZE, &copied)) {
                    result = FILTER_ERR_BAD_DATA;
                    break;
                }
                available = copied;
                inPos = 0;
                reloadPending = false;
            }
            uint32_t start = inPos;
            int32_t decoded = decoder(window, &inPos, context->pixels,
                                      static_cast<uint32_t>(outOffset), available, wanted);
            if (decoded == static_cast<int32_t>(wanted)) {
                available -= inPos - start;
                rowsLeft--;
                stripRowsLeft--;
                if (rowsLeft > 0) outOffset -= stride;
            } else if (decoded == 0 && inPos != 0) {
                readOffset += inPos;
                reloadPending = true;
            } else {
                result = FILTER_ERR_BAD_DATA;
            }
            if (result != FILTER_OK) break;
        }
    }
    if (result == FILTER_OK && context->bitsPerPixel == 24) {
        for (uint32_t row = rowsLeft; row < height; row++) {
            uint8_t *pixel = context->pixels + row * stride;
            for (uint32_t i = 0; i < context->rowBytes / 3; i++, pixel += 3) {
                uint8_t red = pixel[0];
                pixel[0] = pixel[2];
                pixel[2] = red;
            }
        }
    }
    ReleaseBlock(window);
    if (result != FILTER_OK) {
        ReleaseBlock(context->pixels);
        context->pixels = nullptr;
    }
    return result;
}
