// Fuzz target: LZMA segments through the segment stage (segment_image.h
// says what the option bytes choose), and DecodeLzmaSegment against
// liblzma's own stream decoder on the same bytes, as libtiff calls it: what
// it reports written must be what liblzma writes there.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <lzma.h>

#include "codecs/lzma.h"
#include "fuzz/segment_image.h"

namespace {

size_t DecodeWithLiblzma(const uint8_t *data, size_t size, uint8_t *out, size_t room, bool *refused) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) abort();
    stream.next_in = data;
    stream.avail_in = size;
    stream.next_out = out;
    stream.avail_out = room;
    const lzma_ret status = lzma_code(&stream, LZMA_RUN);
    *refused = status != LZMA_OK && status != LZMA_STREAM_END && status != LZMA_BUF_ERROR;
    const size_t written = room - stream.avail_out;
    lzma_end(&stream);
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint32_t kBits[3] = {8, 16, 32};
    FuzzSegment segment;
    if (!MakeFuzzSegment(data, size, kCompressionLzma, kBits, 3, 0, &segment)) return 0;
    RunFuzzSegment(&segment, data);

    const uint8_t *stream = segment.data.data() + 8;
    const uint32_t streamSize = static_cast<uint32_t>(segment.data.size() - 8);
    const uint32_t room = segment.rowBytes * segment.image.segmentRows;
    std::vector<uint8_t> ours(room), theirs(room);
    LzmaDecoder decoder;
    FilterReason reason = FILTER_REASON_NONE;
    if (OpenLzmaDecoder(&decoder, &reason) != FILTER_OK) abort();
    uint32_t produced = 0, consumed = 0;
    const FilterResult result = DecodeLzmaSegment(&decoder, stream, streamSize, ours.data(), room,
                                                  &produced, &consumed, &reason);
    CloseLzmaDecoder(&decoder);
    bool refused = false;
    const size_t written = DecodeWithLiblzma(stream, streamSize, theirs.data(), room, &refused);
    if (produced > room || consumed > streamSize) abort();
    if (result != FILTER_OK && result != FILTER_ERR_BAD_DATA) abort();
    if (result == FILTER_ERR_BAD_DATA && reason != FILTER_REASON_DAMAGED_CODES) abort();
    // The same bytes as far as both decoded; where liblzma took the stream
    // whole, ours took as much of it.
    const size_t common = produced < written ? produced : written;
    if (memcmp(ours.data(), theirs.data(), common) != 0) abort();
    if (!refused && result == FILTER_OK && produced != written) abort();
    return 0;
}
