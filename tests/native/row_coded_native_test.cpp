// The row-coded decoder's heap use: a failure leaves nothing of the decoder
// behind, refusals allocate nothing, and every allocation failure is refused
// cleanly.
#include <vector>

#include <gtest/gtest.h>

#include "codecs/row_coded.h"
#include "platform/posix/standin.h"
#include "support/allocation_sweep.h"
#include "support/context_fixture.h"
#include "support/tiff_builder.h"
#include "tiff/directory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Values of the TIFF Compression tag, as File writes them.
enum : uint32_t { MH = 2, PACKBITS = 32773 };

// Builds a big-endian TIFF with one sample per pixel and all rows in a single strip. An empty
// offsets list points the strip at its own data; a given one replaces that offset, so that a test
// can aim the strip outside the file.
Bytes File(uint32_t width, uint32_t height, uint32_t bitsPerSample, uint32_t compression,
           const std::vector<uint32_t> &offsets, const Bytes &strip) {
    TiffBuilder tiff(ByteOrder::Big);
    uint32_t own = tiff.AddBlob(strip);
    tiff.Long(kImageWidth, {width}).Long(kImageLength, {height}).Short(kBitsPerSample, {bitsPerSample});
    tiff.Short(kCompression, {compression}).Short(kPhotometric, {1}).Short(kSamplesPerPixel, {1}).Long(kRowsPerStrip, {height});
    tiff.Long(kStripOffsets, offsets.empty() ? std::vector<uint32_t>{own} : offsets);
    tiff.Long(kStripByteCounts, {static_cast<uint32_t>(strip.size())});
    return tiff.Build();
}

// Figures of one decode, taken before the context is freed. The two live counts differ by what the
// decoder left behind.
struct DecodeRun {
    FilterResult result;
    bool pixelsNull;
    uint64_t liveAfterLoad;      // blocks alive once the directory is loaded
    uint64_t liveAfterDecode;
    uint64_t decodeAllocations;  // allocations the decoder attempted
};

// Loads the file, lets adjust change the loaded context, then decodes. This reaches states that
// are easier to set in the context than to write into a file. The context is freed here, so only
// the figures outlive the call.
DecodeRun LoadAndDecode(const Bytes &file, void (*adjust)(TiffContext *) = nullptr) {
    DecodeRun run = {};
    TiffContext context = ContextOver(file);
    EXPECT_EQ(LoadTiffImage(&context), FILTER_OK);
    if (adjust) adjust(&context);
    // Taken after the load, so that the directory's own blocks are not charged to the decoder.
    run.liveAfterLoad = standin::LiveHeapBlocks();
    uint64_t attempts = standin::HeapAllocationAttempts();
    run.result = DecodeRowCodedImage(&context);
    run.decodeAllocations = standin::HeapAllocationAttempts() - attempts;
    // Has to be read before FreeTiffContext, which releases the raster.
    run.pixelsNull = context.pixels == nullptr;
    run.liveAfterDecode = standin::LiveHeapBlocks();
    FreeTiffContext(&context);
    return run;
}

// A good PackBits image and a good modified Huffman one: two allocations each.
Bytes GoodPackBits() { return File(4, 2, 8, PACKBITS, {}, {0x03, 1, 2, 3, 4, 0xFD, 5}); }
Bytes GoodModifiedHuffman() { return File(10, 2, 1, MH, {}, {0x87, 0x00, 0x00, 0x10}); }

TEST(RowCodedHeap, FailuresLeaveNothingOfTheDecoder) {
    Bytes longRow(50001, 0x00);   // literal runs of one byte: 25000 bytes of row in 50000 codes
    // The flag allocates tells whether the decoder gets as far as taking its raster before it
    // refuses the image, or refuses it from the header values alone.
    struct Case {
        const char *name;
        Bytes file;
        void (*adjust)(TiffContext *);
        FilterResult want;
        bool allocates;
    };
    // In PackBits a byte n up to 127 is followed by n + 1 literal bytes, and one above 128 repeats
    // the next byte 257 - n times. So 0xFC asks for 5 pixels in a row of 4. Ending the good file 6
    // bytes into its strip keeps the second row's 0xFD but cuts off the value to repeat. 65536 x
    // 65536 pixels make 2^32 bytes, one more than 32 bits can hold.
    const Case cases[] = {
        {"strip offset 2^31", File(4, 1, 8, PACKBITS, {0x80000000u}, {0x03, 1, 2, 3, 4}), nullptr,
         FILTER_ERR_BAD_DATA, true},
        {"run past the row", File(4, 1, 8, PACKBITS, {}, {0xFC, 7}), nullptr, FILTER_ERR_BAD_DATA, true},
        {"row codes longer than the window", File(25001, 1, 8, PACKBITS, {}, longRow), nullptr,
         FILTER_ERR_BAD_DATA, true},
        {"second row cut by the end of the data", GoodPackBits(),
         [](TiffContext *context) { context->fileSize = context->stripOffsets[0] + 6; },
         FILTER_ERR_BAD_DATA, true},
        {"invalid modified Huffman code", File(10, 1, 1, MH, {}, {0x00, 0x00, 0x00}), nullptr,
         FILTER_ERR_BAD_DATA, true},
        {"modified Huffman with 8 bits per pixel", File(10, 1, 8, MH, {}, {0x00, 0x10}), nullptr,
         FILTER_ERR_BAD_DATA, false},
        {"other compression", GoodPackBits(), [](TiffContext *context) { context->compression = 5; },
         FILTER_ERR_BAD_DATA, false},
        {"raster beyond 32 bits", File(65536, 65536, 8, PACKBITS, {}, {0x80}), nullptr,
         FILTER_ERR_CODEC_MEMORY, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t before = standin::LiveHeapBlocks();
        DecodeRun run = LoadAndDecode(c.file, c.adjust);
        EXPECT_EQ(run.result, c.want);
        // Holds also where the raster was allocated before the error: the decoder has to free it
        // and clear the pointer.
        EXPECT_TRUE(run.pixelsNull);
        EXPECT_EQ(run.liveAfterDecode, run.liveAfterLoad);
        // The raster is the decoder's one block: the window is the file's own bytes.
        EXPECT_EQ(run.decodeAllocations, c.allocates ? 1u : 0u);
        EXPECT_EQ(standin::LiveHeapBlocks(), before);
    }
}

// A clean decode first tells how many allocations to expect; the sweep then fails them in turn and
// must arrive at the same number.
TEST(RowCodedHeap, EveryAllocationFailureIsCodecMemory) {
    for (const Bytes &file : {GoodPackBits(), GoodModifiedHuffman()}) {
        uint64_t before = standin::LiveHeapBlocks();
        DecodeRun good = LoadAndDecode(file);
        ASSERT_EQ(good.result, FILTER_OK);
        ASSERT_EQ(good.decodeAllocations, 1u);
        EXPECT_EQ(good.liveAfterDecode, good.liveAfterLoad + 1) << "the raster stays with the context";
        TiffContext context = ContextOver(file);
        uint64_t afterLoad = 0;
        uint64_t allocations = SweepAllocationFailures(
            [&] {
                // Each run needs a freshly loaded context, as the check at the end of the run
                // before has freed the old one.
                context = ContextOver(file);
                ASSERT_EQ(LoadTiffImage(&context), FILTER_OK);
                // Measured for each run, so that a failed decode is held to exactly what the load
                // left.
                afterLoad = standin::LiveHeapBlocks();
            },
            [&] { return DecodeRowCodedImage(&context); },
            [&](uint64_t nth, uint64_t, FilterResult result) {
                SCOPED_TRACE(nth);
                // Run 0 has no failure and keeps its raster, so these checks do not apply to it.
                if (nth != 0) {
                    EXPECT_EQ(result, FILTER_ERR_CODEC_MEMORY);
                    EXPECT_EQ(context.pixels, nullptr);
                    EXPECT_EQ(standin::LiveHeapBlocks(), afterLoad);
                }
                // Needed after success and failure alike: the next setup overwrites the context,
                // and its blocks could no longer be reached.
                FreeTiffContext(&context);
            });
        EXPECT_EQ(allocations, good.decodeAllocations);
        EXPECT_EQ(standin::LiveHeapBlocks(), before);
    }
}

}  // namespace
