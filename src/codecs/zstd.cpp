#include "codecs/zstd.h"

#include <assert.h>
#include <stddef.h>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "base/heap.h"

namespace {

void *TakeFromFilterHeap(void *, size_t bytes) {
    if (bytes > UINT32_MAX) return nullptr;
    return AllocateBlock(1, static_cast<uint32_t>(bytes), 0);
}

void ReturnToFilterHeap(void *, void *block) { ReleaseBlock(block); }

}  // namespace

FilterResult OpenZstdDecoder(ZstdDecoder *decoder, FilterReason *reason) {
    assert(decoder != nullptr && reason != nullptr);
    const ZSTD_customMem memory = {TakeFromFilterHeap, ReturnToFilterHeap, nullptr};
    decoder->context = ZSTD_createDCtx_advanced(memory);
    // The rows are the output of one call each: no window buffer is needed.
    if (decoder->context == nullptr ||
        ZSTD_isError(ZSTD_DCtx_setParameter(decoder->context, ZSTD_d_stableOutBuffer, 1))) {
        CloseZstdDecoder(decoder);
        *reason = FILTER_REASON_NO_MEMORY;
        return FILTER_ERR_NO_MEMORY;
    }
    return FILTER_OK;
}

void CloseZstdDecoder(ZstdDecoder *decoder) {
    assert(decoder != nullptr);
    ZSTD_freeDCtx(decoder->context);
    decoder->context = nullptr;
}

FilterResult DecodeZstdSegment(ZstdDecoder *decoder, const uint8_t *data, uint32_t size,
                               uint8_t *out, uint32_t outSize, uint32_t *produced,
                               uint32_t *consumed, FilterReason *reason) {
    assert(decoder != nullptr && decoder->context != nullptr);
    assert(produced != nullptr && consumed != nullptr && reason != nullptr);
    assert(out != nullptr || outSize == 0);
    assert(data != nullptr || size == 0);
    *produced = 0;
    *consumed = 0;
    if (outSize == 0) return FILTER_OK;
    ZSTD_DCtx *context = decoder->context;
    // A whole frame that fits the room is decoded in one call, which takes
    // no memory beyond the state (the streaming decoder below takes a block
    // of input besides); a frame cut short, damaged or longer than the room
    // is decoded again by the streaming decoder, which stops where the data
    // or the room ends.
    const size_t frameSize = ZSTD_findFrameCompressedSize(data, size);
    if (!ZSTD_isError(frameSize)) {
        const size_t written = ZSTD_decompressDCtx(context, out, outSize, data, frameSize);
        if (!ZSTD_isError(written)) {
            *produced = static_cast<uint32_t>(written);
            *consumed = static_cast<uint32_t>(frameSize);
            return FILTER_OK;
        }
    }
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    ZSTD_inBuffer input = {data, size, 0};
    ZSTD_outBuffer output = {out, outSize, 0};
    FilterResult result = FILTER_OK;
    // Each call decodes what the input and the room allow, a block at a
    // time; a call that moves neither ends the loop (the data ended inside
    // the frame), as does the frame's end (0). A frame after it is not read,
    // as libtiff reads one.
    for (;;) {
        const size_t before = input.pos + output.pos;
        const size_t status = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(status)) {
            const ZSTD_ErrorCode code = ZSTD_getErrorCode(status);
            if (code == ZSTD_error_memory_allocation) {
                *reason = FILTER_REASON_NO_MEMORY;
                result = FILTER_ERR_NO_MEMORY;
            } else if (code != ZSTD_error_dstSize_tooSmall) {
                *reason = FILTER_REASON_DAMAGED_CODES;
                result = FILTER_ERR_BAD_DATA;
            }
            break;
        }
        if (status == 0 || output.pos == output.size || input.pos + output.pos == before) break;
    }
    assert(output.pos <= outSize && input.pos <= size);
    *produced = static_cast<uint32_t>(output.pos);
    *consumed = static_cast<uint32_t>(input.pos);
    if (result == FILTER_ERR_NO_MEMORY) *produced = 0;
    return result;
}
