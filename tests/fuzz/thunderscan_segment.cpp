// Fuzz target: ThunderScan segments (4-bit gray) through the segment stage
// (segment_image.h says what the option bytes choose), and
// DecodeThunderScanRows on its own: it reads no further than its data, and
// rows it is given fewer codes for are a prefix of what it gives with all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codecs/thunderscan.h"
#include "fuzz/segment_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint32_t kBits[1] = {4};
    FuzzSegment segment;
    if (!MakeFuzzSegment(data, size, kCompressionThunderScan, kBits, 1, 1, &segment)) return 0;
    segment.image.predictor = 1;
    RunFuzzSegment(&segment, data);

    const uint8_t *codes = segment.data.data() + 8;
    const uint32_t count = static_cast<uint32_t>(segment.data.size() - 8);
    const uint32_t width = segment.image.segmentWidth, rows = segment.image.segmentRows;
    const uint32_t rowBytes = (width + 1) / 2;
    std::vector<uint8_t> all((size_t)rowBytes * rows), part((size_t)rowBytes * rows);
    const uint32_t used = DecodeThunderScanRows(codes, count, all.data(), rowBytes, width, rows);
    if (used > count) abort();
    // The first half of the codes give the same rows up to the row they end
    // in, and zero pixels after the pixels of that row.
    const uint32_t half = count / 2;
    std::vector<uint8_t> codesHalf(codes, codes + half);
    DecodeThunderScanRows(codesHalf.data(), half, part.data(), rowBytes, width, rows);
    size_t same = 0;
    while (same < part.size() && part[same] == all[same]) same++;
    for (size_t i = same + 1; i < part.size(); i++)
        if (part[i] != 0) abort();
    return 0;
}
