// InflateSegment's heap use, seen through the stand-in's counters: every
// block of libdeflate's and zlib's comes from FilterHeap and goes back, and
// a failed allocation is FILTER_ERR_NO_MEMORY.
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/deflate.h"
#include "platform/posix/standin.h"
#include "support/allocation_sweep.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Deflate(const Bytes &raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes stream(size);
    EXPECT_EQ(compress2(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
    stream.resize(size);
    return stream;
}

TEST(InflateSegmentHeap, EveryAllocationFailsCleanly) {
    Bytes raw(5000);
    for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<uint8_t>(i * i >> 3);
    const Bytes whole = Deflate(raw);
    const Bytes cut(whole.begin(), whole.end() - 40);   // takes the zlib road too
    for (const Bytes *stream : {&whole, &cut}) {
        Bytes out(raw.size());
        uint32_t produced = 0;
        FilterReason reason = FILTER_REASON_NONE;
        const uint64_t before = standin::LiveHeapBlocks();
        uint64_t allocations = SweepAllocationFailures(
            [&] { reason = FILTER_REASON_NONE; },
            [&] {
                return InflateSegment(stream->data(), static_cast<uint32_t>(stream->size()),
                                      out.data(), static_cast<uint32_t>(out.size()), &produced,
                                      &reason);
            },
            [&](uint64_t nth, uint64_t, FilterResult result) {
                EXPECT_EQ(standin::LiveHeapBlocks(), before) << "allocation " << nth;
                if (nth == 0) {
                    EXPECT_EQ(result, FILTER_OK);
                } else {
                    EXPECT_EQ(result, FILTER_ERR_NO_MEMORY) << "allocation " << nth;
                    EXPECT_EQ(reason, FILTER_REASON_NO_MEMORY);
                    EXPECT_EQ(produced, 0u);
                }
            });
        EXPECT_GE(allocations, stream == &whole ? 1u : 2u);
    }
}

TEST(InflateSegmentHeap, AnInflaterHoldsOneBlockUntilClosed) {
    const uint64_t before = standin::LiveHeapBlocks();
    Inflater inflater;
    FilterReason reason = FILTER_REASON_NONE;
    ASSERT_EQ(OpenInflater(&inflater, &reason), FILTER_OK);
    EXPECT_EQ(standin::LiveHeapBlocks(), before + 1);
    const Bytes raw(3000, 7);
    const Bytes stream = Deflate(raw);
    Bytes out(raw.size());
    uint32_t produced = 0;
    const uint64_t attempts = standin::HeapAllocationAttempts();
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(InflateSegmentWith(&inflater, stream.data(), static_cast<uint32_t>(stream.size()),
                                     out.data(), static_cast<uint32_t>(out.size()), &produced, &reason),
                  FILTER_OK);
        EXPECT_EQ(out, raw);
    }
    EXPECT_EQ(standin::HeapAllocationAttempts(), attempts) << "a whole stream took memory";
    CloseInflater(&inflater);
    EXPECT_EQ(standin::LiveHeapBlocks(), before);

    standin::FailHeapAllocation(1);
    EXPECT_EQ(OpenInflater(&inflater, &reason), FILTER_ERR_NO_MEMORY);
    standin::FailHeapAllocation(0);
    EXPECT_EQ(reason, FILTER_REASON_NO_MEMORY);
    EXPECT_EQ(inflater.decompressor, nullptr);
    EXPECT_EQ(standin::LiveHeapBlocks(), before);
}

}  // namespace
