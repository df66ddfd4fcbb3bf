// The sample converter's one allocation, made to fail: a clear code, nothing
// held, and the converter still safe to release and to refuse blocks; and
// no allocation at all once it is prepared.
#include <string.h>

#include <vector>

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

TEST(SamplesNative, ConvertingBlocksAllocatesNothing) {
    struct Kind {
        uint32_t photometric, bits, samples;
    };
    const Kind kinds[] = {{kPhotometricWhiteIsZero, 1, 1}, {kPhotometricPalette, 8, 1},
                          {kPhotometricRgb, 8, 3}, {kPhotometricSeparated, 8, 4},
                          {kPhotometricYCbCr, 8, 3}};
    static const uint16_t map[3][256] = {};
    std::vector<uint8_t> data(64 * 64 * 8, 0x5A);
    for (const Kind &kind : kinds) {
        const uint32_t photometric = kind.photometric;
        for (uint32_t orientation : {1u, 6u}) {
            SampleLayout layout;
            memset(&layout, 0, sizeof(layout));
            layout.width = 40;
            layout.height = 30;
            layout.orientation = orientation;
            layout.photometric = photometric;
            layout.bitsPerSample = kind.bits;
            layout.samplesPerPixel = kind.samples;
            layout.sampleFormat = 1;
            layout.planarConfiguration = 1;
            layout.inkSet = 1;
            layout.subsampling[0] = layout.subsampling[1] = photometric == kPhotometricYCbCr ? 2 : 1;
            for (int c = 0; c < 3; c++) layout.colorMap[c] = map[c];
            SampleConverter converter;
            FilterReason reason;
            ASSERT_EQ(PrepareSampleConverter(&layout, &converter, &reason), FILTER_OK) << photometric;
            std::vector<uint8_t> dib((size_t)converter.dibStride * converter.dibHeight);
            uint32_t rowBytes = 0;
            ASSERT_TRUE(SampleRowBytes(&layout, 64, &rowBytes));
            SampleBlock block;
            memset(&block, 0, sizeof(block));
            block.planes[0] = data.data();
            block.planeSize = (uint32_t)data.size();
            block.stride = rowBytes;
            block.width = 64;
            block.rows = 16;
            const uint64_t before = standin::HeapAllocationAttempts();
            for (uint32_t y = 0; y < 32; y += 16) {
                block.y = y;
                EXPECT_EQ(ConvertSampleBlock(&converter, &block, dib.data()), FILTER_OK);
            }
            EXPECT_EQ(standin::HeapAllocationAttempts(), before) << photometric;
            ReleaseSampleConverter(&converter);
        }
    }
}

}  // namespace
