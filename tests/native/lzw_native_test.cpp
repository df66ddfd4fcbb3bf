// The LZW decoder's heap use, seen through the stand-in's counters.
#include <vector>

#include <gtest/gtest.h>

#include "codecs/lzw.h"
#include "platform/posix/standin.h"
#include "support/allocation_sweep.h"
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

// The codes are read straight from the file's bytes: whatever the strips'
// byte counts, the decode takes three blocks (strip buffer, raster, table)
// and no input buffer that would grow with them.
class LzwInPlace : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(LzwInPlace, ThreeBlocksWhateverTheByteCounts) {
    LzwTiffImage image;   // one row of eight pixels per strip
    image.width = 8;
    image.height = 2;
    image.rowsPerStrip = 1;
    image.strips = {PaddedLzwStream(GetParam().first), PaddedLzwStream(GetParam().second)};
    Bytes file = BuildLzwTiff(image);
    TiffContext context = LoadedContext(file);
    const uint64_t attempts = standin::HeapAllocationAttempts();
    EXPECT_EQ(DecodeLzwImage(&context), FILTER_OK);
    EXPECT_EQ(standin::HeapAllocationAttempts() - attempts, 3u);
    FreeTiffContext(&context);
}

INSTANTIATE_TEST_SUITE_P(Counts, LzwInPlace,
                         ::testing::Values(std::make_pair(15, 16), std::make_pair(32, 35),
                                           std::make_pair(12, 12)));

// Every allocation of the decode (its three blocks) fails in turn: each gives
// FILTER_ERR_NO_MEMORY and leaks nothing.
TEST(LzwHeap, AllocationFailureSweep) {
    LzwTiffImage image;
    image.width = 8;
    image.height = 3;
    image.rowsPerStrip = 1;
    image.strips = {EncodeLzw(Bytes(8, 1)), PaddedLzwStream(20), EncodeLzw(Bytes(8, 3))};
    Bytes file = BuildLzwTiff(image);
    const uint64_t before = standin::LiveHeapBlocks();
    TiffContext context;
    uint64_t failures = SweepAllocationFailures(
        [&] { context = LoadedContext(file); }, [&] { return DecodeLzwImage(&context); },
        [&](uint64_t nth, uint64_t, FilterResult result) {
            FreeTiffContext(&context);
            EXPECT_EQ(standin::LiveHeapBlocks(), before) << "allocation " << nth;
            EXPECT_EQ(result, nth == 0 ? FILTER_OK : FILTER_ERR_NO_MEMORY) << "allocation " << nth;
        });
    EXPECT_EQ(failures, 3u);
}

}  // namespace
