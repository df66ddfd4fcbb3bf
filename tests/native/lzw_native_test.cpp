// The LZW decoder's heap use, seen through the stand-in's counters.
#include <vector>

#include <gtest/gtest.h>

#include "codecs/lzw.h"
#include "platform/posix/standin.h"
#include "support/context_fixture.h"
#include "support/lzw_encoder.h"
#include "tiff/directory.h"

namespace {

using Bytes = std::vector<uint8_t>;

TiffContext LoadedContext(const Bytes &file) {
    TiffContext context = ContextOver(file);
    EXPECT_EQ(LoadTiffImage(&context), FILTER_OK);
    return context;
}

Bytes Rows(uint32_t count, uint8_t value) { return Bytes(3 * count, value); }

TEST(LzwHeap, FailedDecodeLeavesOnlyTheRasterForTheContext) {
    LzwTiffImage image;
    image.strips = {EncodeLzw(Rows(4, 7)), PackLzwCodes({65, kEnd})};
    Bytes file = BuildLzwTiff(image);
    const uint64_t before = standin::LiveHeapBlocks();
    TiffContext context = LoadedContext(file);
    const uint64_t loaded = standin::LiveHeapBlocks();

    EXPECT_EQ(DecodeLzwImage(&context), FILTER_ERR_BAD_DATA);
    ASSERT_NE(context.pixels, nullptr);
    EXPECT_EQ(context.pixels[9 * 4], 7);   // the first strip's rows were placed
    EXPECT_EQ(standin::LiveHeapBlocks(), loaded + 1) << "working buffers not released";

    FreeTiffContext(&context);
    EXPECT_EQ(context.pixels, nullptr);
    EXPECT_EQ(standin::LiveHeapBlocks(), before);
}

// The input buffer grows to (n + n / 16) made even; a later strip that fits
// in the grown buffer does not grow it again. Seen as the number of heap
// allocations the decode attempts: four blocks, plus one per enlargement.
struct GrowthCase {
    size_t first;
    size_t second;
    uint64_t enlargements;
};

class LzwInputGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(LzwInputGrowth, EnlargesOnlyWhenACountNeedsIt) {
    LzwTiffImage image;   // one row of eight pixels per strip: room for 8 bytes at first
    image.width = 8;
    image.height = 2;
    image.rowsPerStrip = 1;
    image.strips = {PaddedLzwStream(GetParam().first), PaddedLzwStream(GetParam().second)};
    Bytes file = BuildLzwTiff(image);
    TiffContext context = LoadedContext(file);
    const uint64_t attempts = standin::HeapAllocationAttempts();
    EXPECT_EQ(DecodeLzwImage(&context), FILTER_OK);
    EXPECT_EQ(standin::HeapAllocationAttempts() - attempts, 4 + GetParam().enlargements);
    FreeTiffContext(&context);
}

INSTANTIATE_TEST_SUITE_P(Counts, LzwInputGrowth,
                         ::testing::Values(GrowthCase{15, 16, 1},    // 15 -> 16
                                           GrowthCase{15, 17, 2},
                                           GrowthCase{32, 34, 1},    // 32 -> 34
                                           GrowthCase{32, 35, 2},
                                           GrowthCase{12, 12, 1}));

// Every allocation of the decode (the four blocks and the enlargement of the
// input buffer) fails in turn: each gives FILTER_ERR_NO_MEMORY and leaks nothing.
TEST(LzwHeap, AllocationFailureSweep) {
    LzwTiffImage image;
    image.width = 8;
    image.height = 3;
    image.rowsPerStrip = 1;
    image.strips = {EncodeLzw(Bytes(8, 1)), PaddedLzwStream(20), EncodeLzw(Bytes(8, 3))};
    Bytes file = BuildLzwTiff(image);
    const uint64_t before = standin::LiveHeapBlocks();
    uint64_t failures = 0;
    for (uint64_t nth = 1; nth < 20; nth++) {
        TiffContext context = LoadedContext(file);
        standin::FailHeapAllocation(nth);
        FilterResult result = DecodeLzwImage(&context);
        standin::FailHeapAllocation(0);
        FreeTiffContext(&context);
        EXPECT_EQ(standin::LiveHeapBlocks(), before) << "allocation " << nth;
        if (result == FILTER_OK) break;
        EXPECT_EQ(result, FILTER_ERR_NO_MEMORY) << "allocation " << nth;
        failures++;
    }
    EXPECT_EQ(failures, 5u);
}

}  // namespace
