#include "codecs/row_coded.h"

#include "codecs/color_order.h"
#include "codecs/fax.h"
#include "codecs/packbits.h"
#include "filter/module.h"

namespace {

enum : uint32_t { COMPRESSION_MODIFIED_HUFFMAN = 2, COMPRESSION_PACKBITS = 32773 };

}  // namespace

FilterResult DecodeRowCodedImage(TiffContext *context) {
    FilterResult result = FILTER_OK;
    uint8_t *window = nullptr;
    RowDecoder decoder = nullptr;
    uint32_t wanted = 0;
    uint32_t stride = 0;
    uint32_t height = context->height;

    if (context->compression == COMPRESSION_MODIFIED_HUFFMAN && context->bitsPerPixel != 1)
        return FILTER_ERR_BAD_DATA;
    // The decoder is chosen before anything is allocated, so that a refused
    // compression costs nothing.
    if (context->compression == COMPRESSION_PACKBITS) {
        decoder = DecodePackBitsRow;
        wanted = context->rowBytes;
    } else if (context->compression == COMPRESSION_MODIFIED_HUFFMAN) {
        decoder = DecodeFaxRow;
        wanted = context->width;
    } else {
        return FILTER_ERR_BAD_DATA;
    }
    // A loaded image never has these 0; they are checked so that the offsets
    // below cannot wrap.
    if (height == 0 || context->rowBytes == 0) return FILTER_ERR_BAD_DATA;

    // Sizes are 32-bit throughout: a raster of height x stride bytes that does
    // not fit, or a row length that the decoder's signed result cannot carry,
    // is refused before anything is allocated, as an image too large for the
    // decoder's memory.
    if (context->rowBytes > 0xFFFFFFFCu || wanted > 0x7FFFFFFFu) return FILTER_ERR_CODEC_MEMORY;
    stride = (context->rowBytes + 3) & ~3u;
    if (height > 0xFFFFFFFFu / stride) return FILTER_ERR_CODEC_MEMORY;

    window = static_cast<uint8_t *>(HeapAlloc(FilterHeap, HEAP_ZERO_MEMORY, ROW_CODED_WINDOW_SIZE));
    if (window == nullptr) return FILTER_ERR_CODEC_MEMORY;
    context->pixels = static_cast<uint8_t *>(
        HeapAlloc(FilterHeap, HEAP_ZERO_MEMORY, static_cast<size_t>(height) * stride));
    if (context->pixels == nullptr) {
        result = FILTER_ERR_CODEC_MEMORY;
        goto exit;
    }

    {
        uint32_t outOffset = (height - 1) * stride;
        uint32_t rowsLeft = height;
        uint32_t inPos = 0;
        uint32_t available = 0;
        bool swapColours = context->bitsPerPixel == 24;
        for (uint32_t strip = 0; strip < context->stripCount && rowsLeft > 0; strip++) {
            // Every strip is read from its own offset, whatever the byte counts say.
            uint32_t readOffset = context->stripOffsets[strip];
            uint32_t stripRowsLeft = context->rowsPerStrip;
            bool reloadPending = true;
            while (stripRowsLeft > 0 && rowsLeft > 0) {
                if (reloadPending) {
                    // Compared before the pointer is formed: an offset past the
                    // data must not even be added to it.
                    if (readOffset > context->fileSize) {
                        result = FILTER_ERR_BAD_DATA;
                        goto exit;
                    }
                    context->cursor = context->fileData + readOffset;
                    uint32_t copied = 0;
                    if (IsCursorInFile(context) == 0 ||
                        ReadBytes(context, window, ROW_CODED_WINDOW_SIZE, &copied) == 0) {
                        result = FILTER_ERR_BAD_DATA;
                        goto exit;
                    }
                    available = copied;
                    inPos = 0;
                    reloadPending = false;
                }
                uint32_t start = inPos;
                int32_t decoded =
                    decoder(window, &inPos, context->pixels, outOffset, available, wanted);
                if (decoded == static_cast<int32_t>(wanted)) {
                    // A completed row is never decoded again, so its colour
                    // order is turned now, while the row is still in cache.
                    if (swapColours) {
                        uint8_t *row = context->pixels + outOffset;
                        ReverseColorOrder(row, row, context->rowBytes / 3);
                    }
                    available -= inPos - start;
                    rowsLeft--;
                    stripRowsLeft--;
                    if (rowsLeft > 0) outOffset -= stride;
                } else if (decoded == 0 && inPos != 0) {
                    // The row's codes cross the end of the load: load again
                    // from the row's first byte and decode it anew, so that no
                    // row is ever split across two loads.
                    readOffset += inPos;
                    reloadPending = true;
                } else {
                    // Invalid codes, or a row that cannot be completed even
                    // from a load that starts with it.
                    result = FILTER_ERR_BAD_DATA;
                    goto exit;
                }
            }
        }
    }

exit:
    HeapFree(FilterHeap, 0, window);
    if (result != FILTER_OK && context->pixels != nullptr) {
        HeapFree(FilterHeap, 0, context->pixels);
        context->pixels = nullptr;
    }
    return result;
}
