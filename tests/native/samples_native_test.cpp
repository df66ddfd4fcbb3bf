// The sample converter's one allocation, made to fail: a clear code, nothing
// held, and the converter still safe to release and to refuse blocks.
#include <string.h>

#include <gtest/gtest.h>

#include "bitmap/samples.h"
#include "platform/posix/standin.h"
#include "support/allocation_sweep.h"
#include "tiff/tags.h"

namespace {

TEST(SamplesNative, AFailedAllocationIsNoMemoryAndHoldsNothing) {
    SampleLayout layout;
    memset(&layout, 0, sizeof(layout));
    layout.width = 3;
    layout.height = 2;
    layout.orientation = 6;
    layout.photometric = kPhotometricYCbCr;
    layout.bitsPerSample = 8;
    layout.samplesPerPixel = 3;
    layout.sampleFormat = 1;
    layout.planarConfiguration = 1;
    layout.inkSet = 1;
    layout.subsampling[0] = layout.subsampling[1] = 2;
    const uint64_t blocks = standin::LiveHeapBlocks();
    SampleConverter converter;
    uint64_t allocations = SweepAllocationFailures(
        [] {},
        [&] {
            FilterReason reason = FILTER_REASON_NONE;
            FilterResult result = PrepareSampleConverter(&layout, &converter, &reason);
            return result == FILTER_OK ? FILTER_REASON_NONE : reason;
        },
        [&](uint64_t nth, uint64_t, FilterReason reason) {
            if (nth == 0) {
                EXPECT_EQ(reason, FILTER_REASON_NONE);
                EXPECT_NE(converter.tables, nullptr);
            } else {
                EXPECT_EQ(reason, FILTER_REASON_NO_MEMORY);
                EXPECT_EQ(converter.tables, nullptr);
                uint8_t dib[16] = {};
                const uint8_t data[8] = {};
                SampleBlock block;
                memset(&block, 0, sizeof(block));
                block.planes[0] = data;
                block.planeSize = sizeof(data);
                block.stride = 8;
                block.width = 2;
                block.rows = 2;
                EXPECT_EQ(ConvertSampleBlock(&converter, &block, dib), FILTER_ERR_OUT_OF_RANGE);
            }
            ReleaseSampleConverter(&converter);
            EXPECT_EQ(standin::LiveHeapBlocks(), blocks);
        });
    EXPECT_EQ(allocations, 1u);
}

}  // namespace
