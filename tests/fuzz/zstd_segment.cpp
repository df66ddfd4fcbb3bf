// Fuzz target: ZSTD segments through the segment stage (segment_image.h
// says what the option bytes choose), and DecodeZstdSegment against libzstd's
// own buffered streaming decoder on the same bytes, as libtiff calls it: what
// both write must be the same bytes, a frame it refuses must be one libzstd
// refuses too, and where libzstd takes the frame whole, it writes as much.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "codecs/zstd.h"
#include "fuzz/segment_image.h"

namespace {

// libzstd alone, as libtiff calls it: the bytes of the first frame that fit
// in the room, and whether it refused the frame.
size_t DecodeWithLibzstd(const uint8_t *data, size_t size, uint8_t *out, size_t room, bool *refused) {
    ZSTD_DStream *stream = ZSTD_createDStream();
    if (stream == nullptr) abort();
    ZSTD_inBuffer input = {data, size, 0};
    ZSTD_outBuffer output = {out, room, 0};
    *refused = false;
    for (;;) {
        const size_t before = input.pos + output.pos;
        const size_t status = ZSTD_decompressStream(stream, &output, &input);
        if (ZSTD_isError(status)) {
            *refused = true;
            break;
        }
        if (status == 0 || output.pos == output.size || input.pos + output.pos == before) break;
    }
    ZSTD_freeDStream(stream);
    return output.pos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint32_t kBits[3] = {8, 16, 32};
    FuzzSegment segment;
    if (!MakeFuzzSegment(data, size, kCompressionZstd, kBits, 3, 0, &segment)) return 0;
    RunFuzzSegment(&segment, data);

    const uint8_t *frame = segment.data.data() + 8;
    const uint32_t frameSize = static_cast<uint32_t>(segment.data.size() - 8);
    const uint32_t room = segment.rowBytes * segment.image.segmentRows;
    std::vector<uint8_t> ours(room), theirs(room);
    ZstdDecoder decoder;
    FilterReason reason = FILTER_REASON_NONE;
    if (OpenZstdDecoder(&decoder, &reason) != FILTER_OK) abort();
    uint32_t produced = 0, consumed = 0;
    const FilterResult result = DecodeZstdSegment(&decoder, frame, frameSize, ours.data(), room,
                                                  &produced, &consumed, &reason);
    CloseZstdDecoder(&decoder);
    bool refused = false;
    const size_t written = DecodeWithLibzstd(frame, frameSize, theirs.data(), room, &refused);
    if (produced > room || consumed > frameSize) abort();
    if (result == FILTER_ERR_BAD_DATA && (!refused || reason != FILTER_REASON_DAMAGED_CODES)) abort();
    if (result != FILTER_OK && result != FILTER_ERR_BAD_DATA) abort();
    // Where libzstd has written more, it is the block that crosses the
    // room's end, which the streaming decoder leaves out. A frame libzstd's
    // streaming decoder refuses for a match beyond its window, ours may
    // decode whole (its output is the window): the same bytes as far as
    // both wrote.
    const size_t common = produced < written ? produced : written;
    if (memcmp(ours.data(), theirs.data(), common) != 0) abort();
    if (!refused && produced > written) abort();
    // A frame too long for the room with a window larger than 8 MiB and
    // twice the room (rounded up to a power of two) keeps the blocks before
    // the one that crosses the room's end.
    uint64_t window = uint64_t{1} << 23;
    while (window < uint64_t{2} * room) window *= 2;
    ZSTD_frameHeader header;
    const bool largeWindow = ZSTD_getFrameHeader(&header, frame, frameSize) == 0 &&
                             header.windowSize > window;
    if (result == FILTER_OK && !refused && written < room && !largeWindow && produced != written)
        abort();
    return 0;
}
