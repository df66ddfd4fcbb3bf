// The directory reader's heap use: every array it takes is released, whatever happens.
#include <gtest/gtest.h>

#include "platform/posix/standin.h"
#include "support/allocation_sweep.h"
#include "support/context_fixture.h"
#include "support/tiff_builder.h"
#include "tiff/directory.h"

namespace {

std::vector<uint8_t> ImageWithArrays() {
    TiffBuilder tiff(ByteOrder::Big);
    tiff.Long(kNewSubfileType, {1});   // skipped: its arrays must be released before the next
    AddImage(tiff, ImageSpec(4, 4).Palette().RowsPerStrip(1), std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(4, 1)));
    tiff.NextDirectory();
    AddImage(tiff, ImageSpec(4, 4).Palette().RowsPerStrip(1), std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(4, 1)));
    tiff.Short(kBitsPerSample, {8, 8, 8}).Short(kSamplesPerPixel, {1});
    tiff.Short(kColorMap, std::vector<uint32_t>(768, 0x4000));
    tiff.Short(kColorMap, std::vector<uint32_t>(768, 0x8000));   // replaces the first
    tiff.Short(kGrayResponseCurve, std::vector<uint32_t>(256, 100));
    tiff.Short(kTransferFunction, std::vector<uint32_t>(256, 7));
    return tiff.Build();
}

FilterResult LoadAndCount(const std::vector<uint8_t> &file, uint64_t *liveAfterLoad) {
    TiffContext context = ContextOver(file);
    FilterResult result = LoadTiffImage(&context);
    *liveAfterLoad = standin::LiveHeapBlocks();
    FreeTiffContext(&context);
    return result;
}

TEST(DirectoryHeap, KeepsOnlyTheChosenDirectorysArrays) {
    uint64_t before = standin::LiveHeapBlocks();
    uint64_t live = 0;
    ASSERT_EQ(LoadAndCount(ImageWithArrays(), &live), FILTER_OK);
    // StripOffsets, StripByteCounts, ColorMap, GrayResponseCurve, TransferFunction.
    EXPECT_EQ(live - before, 5u);
    EXPECT_EQ(standin::LiveHeapBlocks(), before);
}

TEST(DirectoryHeap, EveryAllocationFailureIsRefusedCleanly) {
    std::vector<uint8_t> file = ImageWithArrays();
    uint64_t before = standin::LiveHeapBlocks();
    uint64_t live = 0;
    uint64_t allocations = SweepAllocationFailures(
        [] {}, [&] { return LoadAndCount(file, &live); },
        [&](uint64_t nth, uint64_t, FilterResult result) {
            if (nth == 0) {
                EXPECT_EQ(result, FILTER_OK);
                return;
            }
            // An array that cannot be had is an array that cannot be read; for
            // the three BitsPerSample values that is a position out of range.
            EXPECT_TRUE(result == FILTER_ERR_BAD_DATA || result == FILTER_ERR_OUT_OF_RANGE)
                << "allocation " << nth << " gave " << result;
            EXPECT_EQ(standin::LiveHeapBlocks(), before) << "allocation " << nth;
        });
    EXPECT_GT(allocations, 5u);
}

TEST(DirectoryHeap, FailuresLeaveNothingBehind) {
    // A failure after arrays were read leaves them in the context for FreeTiffContext.
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(4, 4).Palette().RowsPerStrip(1), std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(4, 1)));
    tiff.Short(kColorMap, std::vector<uint32_t>(768, 1)).Short(kCompression, {7});
    uint64_t before = standin::LiveHeapBlocks();
    uint64_t live = 0;
    EXPECT_EQ(LoadAndCount(tiff.Build(), &live), FILTER_ERR_COMPRESSION);
    EXPECT_GT(live, before);
    EXPECT_EQ(standin::LiveHeapBlocks(), before);
}

}  // namespace
