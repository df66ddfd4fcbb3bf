// The extended reader's work and memory bounded by what is there: a million
// tiny tiles, tiles far larger than their image, a chain of many pages, every
// allocation failing in turn. The time bound is a guard against work that
// grows faster than the input, far above what a healthy run takes.
#include <vector>

#include <gtest/gtest.h>

#include "filter/extended.h"
#include "platform/posix/standin.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "support/work_clock.h"

namespace {

// Far above a healthy run of any file here (work_clock.h).
long BoundMilliseconds() { return ScaledBound(1000); }

const FilterOptions kExtended = {sizeof(FilterOptions), FILTER_OPTION_EXTENDED, 0, 0, 0, nullptr, 0, 0};

FilterResult Convert(const std::vector<uint8_t> &file, FilterReason *reason = nullptr) {
    BitmapResult record = {nullptr, 0, 0, 0};
    FilterReason why = FILTER_REASON_NONE;
    FilterResult result = ConvertExtendedWithReason(&record, file.data(),
                                                    static_cast<uint32_t>(file.size()), &kExtended, &why);
    if (record.bitmap != nullptr) DeleteObject(record.bitmap);
    if (reason != nullptr) *reason = why;
    return result;
}

// 1000 x 1000 gray in a million 1 x 1 tiles, every offset and byte count one
// SHORT array shared by all: each tile costs a constant.
std::vector<uint8_t> MillionTiles(uint32_t compression) {
    TiffBuilder tiff;
    const uint32_t pixel = tiff.AddBlob({0x80, 0x00});
    std::vector<uint8_t> offsets, counts;
    for (uint32_t i = 0; i < 1000000; i++) {
        tiff.PutWord(&offsets, static_cast<uint16_t>(pixel));
        tiff.PutWord(&counts, 1);
    }
    const uint32_t offsetsAt = tiff.AddBlob(offsets);
    const uint32_t countsAt = tiff.AddBlob(counts);
    tiff.Short(kImageWidth, {1000}).Short(kImageLength, {1000}).Short(kBitsPerSample, {8});
    tiff.Short(kCompression, {compression}).Short(kPhotometric, {1});
    tiff.Short(kTileWidth, {1}).Short(kTileLength, {1});
    tiff.RawEntry(kTileOffsets, kTypeShort, 1000000, offsetsAt);
    tiff.RawEntry(kTileByteCounts, kTypeShort, 1000000, countsAt);
    return tiff.Build();
}

TEST(ExtendedBounds, AMillionTinyTilesEndFast) {
    for (uint32_t compression : {1u, 5u, 8u, 32773u}) {
        const std::vector<uint8_t> file = MillionTiles(compression);
        CpuStopwatch watch;
        FilterResult result = Convert(file);
        EXPECT_LT(watch.Milliseconds(), BoundMilliseconds()) << compression;
        // Every tile reads: its one byte, a PackBits literal header, an LZW
        // ClearCode, a Deflate stream cut after one byte (its pixel zero).
        EXPECT_EQ(result, FILTER_OK) << compression;
    }
}

// 20,000 one-row Deflate strips whose offsets all point at one stream of
// 10,000 empty stored blocks: each strip would inflate the whole stream
// again for no pixels. The code bytes are held to the image's bound, for
// gray and for RGB inflated straight into the bitmap's rows (4 pixels) or
// through a strip buffer (1 pixel, its row padded).
TEST(ExtendedBounds, SegmentsSharingCodesThatMakeNoPixelsEndFast) {
    struct Case {
        uint32_t width, samples;
    };
    for (const Case &c : {Case{1, 1}, Case{1, 3}, Case{4, 3}}) {
        TiffBuilder tiff;
        std::vector<uint8_t> stream = {0x78, 0x01};
        for (int i = 0; i < 10000; i++) stream.insert(stream.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
        stream.insert(stream.end(), {0x01, 0x01, 0x00, 0xFE, 0xFF, 0x00});   // one stored byte, final
        const uint32_t at = tiff.AddBlob(stream);
        std::vector<uint32_t> offsets(20000, at), counts(20000, static_cast<uint32_t>(stream.size()));
        tiff.Short(kImageWidth, {c.width}).Short(kImageLength, {20000});
        tiff.Short(kBitsPerSample, std::vector<uint32_t>(c.samples, 8)).Short(kSamplesPerPixel, {c.samples});
        tiff.Short(kCompression, {8}).Short(kPhotometric, {c.samples == 3 ? 2u : 1u});
        tiff.Short(kRowsPerStrip, {1}).Short(kPredictor, {c.samples == 3 ? 2u : 1u});
        tiff.Short(kOrientation, {1}).Long(kStripOffsets, offsets).Long(kStripByteCounts, counts);
        CpuStopwatch watch;
        FilterReason reason = FILTER_REASON_NONE;
        EXPECT_EQ(Convert(tiff.Build(), &reason), FILTER_ERR_BAD_DATA) << c.width << " x " << c.samples;
        EXPECT_EQ(reason, FILTER_REASON_TOO_MUCH_WORK) << c.width << " x " << c.samples;
        EXPECT_LT(watch.Milliseconds(), BoundMilliseconds()) << c.width << " x " << c.samples;
    }
}

TEST(ExtendedBounds, TilesFarLargerThanTheImageAreRefusedBeforeAllocation) {
    TiffBuilder tiff;
    tiff.Short(kImageWidth, {1}).Short(kImageLength, {1}).Short(kBitsPerSample, {16, 16, 16, 16});
    tiff.Short(kSamplesPerPixel, {4}).Short(kPhotometric, {2}).Short(kExtraSamples, {2});
    tiff.Long(kTileWidth, {65536}).Long(kTileLength, {65536});
    tiff.Long(kTileOffsets, {8}).Long(kTileByteCounts, {1});
    const uint64_t attempts = standin::HeapAllocationAttempts();
    FilterReason reason = FILTER_REASON_NONE;
    EXPECT_EQ(Convert(tiff.Build(), &reason), FILTER_ERR_BAD_DATA);
    EXPECT_EQ(reason, FILTER_REASON_ROW_TOO_LARGE);
    // 4096 x 4096 tiles of 16-bit RGBA: 128 MiB for one pixel.
    TiffBuilder large;
    large.Short(kImageWidth, {1}).Short(kImageLength, {1}).Short(kBitsPerSample, {16, 16, 16, 16});
    large.Short(kSamplesPerPixel, {4}).Short(kPhotometric, {2}).Short(kExtraSamples, {2});
    large.Long(kTileWidth, {4096}).Long(kTileLength, {4096});
    large.Long(kTileOffsets, {8}).Long(kTileByteCounts, {1});
    EXPECT_EQ(Convert(large.Build(), &reason), FILTER_ERR_NO_MEMORY);
    EXPECT_EQ(reason, FILTER_REASON_IMAGE_TOO_LARGE);
    // Nothing image-sized was asked of the heap: a few small blocks at most.
    EXPECT_LT(standin::HeapAllocationAttempts() - attempts, 16u);
}

TEST(ExtendedBounds, ABitmapThatCannotBeMadeIsRefusedFirst) {
    // 50000 x 50000 RGB in one LZW strip of three bytes.
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(50000, 50000).Rgb().Compression(5), {{0x80, 0, 0}})
        .Short(kOrientation, {6});
    const uint64_t attempts = standin::HeapAllocationAttempts();
    FilterReason reason = FILTER_REASON_NONE;
    EXPECT_EQ(Convert(tiff.Build(), &reason), FILTER_ERR_NO_MEMORY);
    EXPECT_EQ(reason, FILTER_REASON_IMAGE_TOO_LARGE);
    EXPECT_EQ(standin::HeapAllocationAttempts(), attempts);
}

// Every allocation of a conversion failing in turn: a clean failure each
// time, nothing left behind, and a success once none fails.
TEST(ExtendedBounds, EveryAllocationMayFail) {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(5, 3).Bits(16).Samples(2), {std::vector<uint8_t>(60, 0x5A)})
        .Short(kBitsPerSample, {16, 16}).Short(kExtraSamples, {2}).Short(kFillOrder, {2});
    const std::vector<uint8_t> file = tiff.Build();
    ASSERT_EQ(Convert(file), FILTER_OK);
    const uint64_t blocks = standin::LiveHeapBlocks();
    const uint64_t objects = standin::LiveGdiObjects();
    for (uint64_t nth = 1; nth < 64; nth++) {
        standin::FailHeapAllocation(nth);
        const uint64_t before = standin::HeapAllocationAttempts();
        FilterResult result = Convert(file);
        const bool reached = standin::HeapAllocationAttempts() - before >= nth;
        standin::FailHeapAllocation(0);
        EXPECT_EQ(standin::LiveHeapBlocks(), blocks) << nth;
        EXPECT_EQ(standin::LiveGdiObjects(), objects) << nth;
        if (!reached) break;
        EXPECT_NE(result, FILTER_OK) << nth;
        EXPECT_NE(result, FILTER_ERR_FAULT) << nth;
    }
}

// The extended road's reproducers: each refused or read with its code.
TEST(ExtendedBounds, ReproducersEndWithTheirCodes) {
    struct Case {
        const char *file;
        FilterResult result;
    };
    const Case cases[] = {
        {"jpeg-of-seven-samples.tif", FILTER_ERR_PIXEL_FORMAT},
        {"lzw-last-strip-damaged-past-its-rows.tif", FILTER_OK},
        {"packbits-codes-past-byte-count.tif", FILTER_OK},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> file =
            ReadWholeFile(std::string(TIFFFILTER_SOURCE_DIR) + "/tests/data/crashers/" + c.file);
        ASSERT_FALSE(file.empty()) << c.file;
        EXPECT_EQ(Convert(file), c.result) << c.file;
    }
}

}  // namespace
