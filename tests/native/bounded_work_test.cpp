// Work bounded by what is there: files that repeat one large thing many times
// must cost about what reading them once costs. Each was quadratic once (the
// times in the comments); the bound asserted is a guard against that, far
// above what a healthy run takes, not a speed target.
#include <vector>

#include <gtest/gtest.h>

#include "base/work_meter.h"
#include "codecs/row_coded.h"
#include "filter/convert.h"
#include "filter/extended.h"
#include "filter/module.h"
#include "support/context_fixture.h"
#include "support/crasher_table.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "support/work_clock.h"
#include "tiff/directory.h"

namespace {

// Far above a healthy run of any file here (work_clock.h).
long BoundMilliseconds() { return ScaledBound(1000); }

std::vector<uint8_t> Shorts(const TiffBuilder &tiff, const std::vector<uint32_t> &values) {
    std::vector<uint8_t> bytes;
    for (uint32_t value : values) tiff.PutWord(&bytes, static_cast<uint16_t>(value));
    return bytes;
}

// 65000 ColorMap entries over one shared array of 400000 SHORTs (1.58 MB):
// every repeat freed and read the array again, 7.9 s for GetImageInfo. The
// last entry, over an array of its own, is the one that counts.
TEST(BoundedWork, RepeatedColorMapOverOneLargeArray) {
    TiffBuilder tiff(ByteOrder::Big);
    AddImage(tiff, ImageSpec(4, 1).Palette(), {{0, 1, 2, 3}});
    std::vector<uint32_t> shared(400000, 0x1100);
    uint32_t sharedOffset = tiff.AddBlob(Shorts(tiff, shared));
    std::vector<uint32_t> own(768, 0);
    for (uint32_t i = 0; i < 4; i++) {
        own[i] = (0x10 + i) << 8;         // red
        own[256 + i] = (0x20 + i) << 8;   // green
        own[512 + i] = (0x30 + i) << 8;   // blue
    }
    uint32_t ownOffset = tiff.AddBlob(Shorts(tiff, own));
    for (int i = 0; i < 64999; i++) tiff.RawEntry(kColorMap, kTypeShort, 400000, sharedOffset);
    tiff.RawEntry(kColorMap, kTypeShort, 768, ownOffset);
    std::vector<uint8_t> file = tiff.Build();
    ASSERT_GT(file.size(), 1500000u);
    uint32_t size = static_cast<uint32_t>(file.size());

    CpuStopwatch watch;
    uint32_t dimensions[2] = {0, 0};
    EXPECT_EQ(GetImageInfo(file.data(), size, dimensions, nullptr), FILTER_OK);
    EXPECT_EQ(dimensions[0], 4u);
    {
        LoadedTiff loaded(file);
        ASSERT_EQ(loaded.result, FILTER_OK);
        EXPECT_EQ(loaded.context.colorMapCount, 768u);
        EXPECT_EQ(loaded.context.colorMap[3], 0x1300u);
        EXPECT_EQ(loaded.context.colorMap[515], 0x3300u);
    }
    BitmapResult record;
    EXPECT_EQ(ConvertBufferToBitmap(&record, file.data(), size), FILTER_OK);
    EXPECT_LE(watch.Milliseconds(), BoundMilliseconds());
    ASSERT_NE(record.bitmap, nullptr);
    DeleteObject(record.bitmap);

    // A repeat that cannot be read still refuses the directory, wherever it stands.
    TiffBuilder damaged(ByteOrder::Big);
    AddImage(damaged, ImageSpec(4, 1).Palette(), {{0, 1, 2, 3}});
    uint32_t offset = damaged.AddBlob(Shorts(damaged, own));
    damaged.RawEntry(kColorMap, kTypeShort, 768, offset).RawEntry(kColorMap, kTypeShort, 0x7FFFFFFF, offset);
    damaged.RawEntry(kColorMap, kTypeShort, 768, offset);
    std::vector<uint8_t> refused = damaged.Build();
    EXPECT_EQ(GetImageInfo(refused.data(), static_cast<uint32_t>(refused.size()), dimensions, nullptr),
              FILTER_ERR_BAD_DATA);
}

// One-row strips whose offsets (and byte counts: the same array) all point at
// one row's codes, followed by enough bytes that every load of the window
// takes its full 50000 bytes: a reload for every strip. Four million strips
// make 16 MiB of file; a million (4 MiB) took 1.5 s on the machine that found
// it, 0.37 s here, against 0.04 s now.
// With `places` 2, the strips take turns between two copies of the codes
// 100 KB apart, which no window holds both of.
std::vector<uint8_t> StripsSharingOneOffset(uint32_t width, uint32_t bitsPerSample,
                                            uint32_t compression, const std::vector<uint8_t> &row,
                                            uint32_t places = 1) {
    const uint32_t strips = 4000000;
    TiffBuilder tiff;
    std::vector<uint8_t> codes = row;
    codes.resize(2 * ROW_CODED_WINDOW_SIZE, 0x80);   // PackBits no-ops, never reached
    uint32_t codesOffsets[2] = {tiff.AddBlob(codes), 0};
    codesOffsets[1] = places == 2 ? tiff.AddBlob(codes) : codesOffsets[0];
    std::vector<uint8_t> table;
    for (uint32_t i = 0; i < strips; i++) tiff.PutLong(&table, codesOffsets[i & 1]);
    uint32_t tableOffset = tiff.AddBlob(table);
    tiff.Long(kImageWidth, {width}).Long(kImageLength, {strips});
    tiff.Short(kBitsPerSample, {bitsPerSample}).Short(kCompression, {compression});
    tiff.Short(kPhotometric, {0}).Long(kRowsPerStrip, {1});
    tiff.RawEntry(kStripOffsets, kTypeLong, strips, tableOffset);
    tiff.RawEntry(kStripByteCounts, kTypeLong, strips, tableOffset);
    return tiff.Build();
}

void ExpectEveryRow(const std::vector<uint8_t> &file, const std::vector<uint8_t> &want) {
    CpuStopwatch watch;
    LoadedTiff loaded(file);
    ASSERT_EQ(loaded.result, FILTER_OK);
    ASSERT_EQ(DecodeRowCodedImage(&loaded.context), FILTER_OK);
    EXPECT_LE(watch.Milliseconds(), BoundMilliseconds());
    std::vector<uint8_t> raster = CopyRaster(loaded.context);
    ASSERT_EQ(raster.size(), want.size() * loaded.context.height);
    size_t wrong = 0;
    for (size_t at = 0; at < raster.size(); at += want.size())
        wrong += !std::equal(want.begin(), want.end(), raster.begin() + at);
    EXPECT_EQ(wrong, 0u);
}

TEST(BoundedWork, PackBitsStripsSharingOneOffset) {
    std::vector<uint8_t> file = StripsSharingOneOffset(2, 8, 32773, {0x01, 7, 9});
    EXPECT_GE(file.size(), 16000000u);
    ExpectEveryRow(file, {7, 9, 0, 0});
}

// 0.45 s for 4 MiB of such strips while every load copied the window.
TEST(BoundedWork, PackBitsStripsTakingTurnsBetweenTwoOffsets) {
    std::vector<uint8_t> file = StripsSharingOneOffset(2, 8, 32773, {0x01, 7, 9}, 2);
    ExpectEveryRow(file, {7, 9, 0, 0});
}

// Modified Huffman: 2 white pixels (0111), then 6 black (0010).
TEST(BoundedWork, ModifiedHuffmanStripsSharingOneOffset) {
    std::vector<uint8_t> file = StripsSharingOneOffset(8, 1, 2, {0x72});
    ExpectEveryRow(file, {0x3F, 0, 0, 0});
}

// Strips whose offsets all point into one stretch of codes that produce no
// pixels (`noop` repeated), each followed by one valid row (`row`); the
// strips start `step` bytes apart, taking turns among `places` starting
// points, so that no cache of "same offset, same rows" helps. `extra` bytes
// after the directory raise the file's size without being read.
struct SharedCodes {
    uint32_t width, bitsPerSample, compression;
    std::vector<uint8_t> noop;   // codes of no pixels, one period of them
    std::vector<uint8_t> row;    // one valid row
};

std::vector<uint8_t> StripsOverNoOpCodes(const SharedCodes &codes, uint32_t strips,
                                         uint32_t noopBytes, uint32_t places, uint32_t extra = 0) {
    TiffBuilder tiff;
    std::vector<uint8_t> blob;
    while (!codes.noop.empty() && blob.size() + codes.noop.size() <= noopBytes)
        blob.insert(blob.end(), codes.noop.begin(), codes.noop.end());
    blob.insert(blob.end(), codes.row.begin(), codes.row.end());
    uint32_t codesOffset = tiff.AddBlob(blob);
    std::vector<uint8_t> table;
    const uint32_t step = static_cast<uint32_t>(codes.noop.size());
    for (uint32_t i = 0; i < strips; i++) tiff.PutLong(&table, codesOffset + (i % places) * step);
    uint32_t tableOffset = tiff.AddBlob(table);
    tiff.Long(kImageWidth, {codes.width}).Long(kImageLength, {strips});
    tiff.Short(kBitsPerSample, {codes.bitsPerSample}).Short(kCompression, {codes.compression});
    tiff.Short(kPhotometric, {0}).Long(kRowsPerStrip, {1});
    tiff.RawEntry(kStripOffsets, kTypeLong, strips, tableOffset);
    tiff.RawEntry(kStripByteCounts, kTypeLong, strips, tableOffset);
    std::vector<uint8_t> file = tiff.Build();
    file.resize(file.size() + extra, 0);
    return file;
}

// PackBits: 0x80 is no operation; a row of one byte, 0x00 0x55. Modified
// Huffman: white 0 and black 0, four pairs to a whole number of bytes
// (00110101 0000110111 x 4 = 72 bits); a row of 8 white pixels, 10011.
const SharedCodes kPackBitsNoOps = {1, 8, kCompressionPackBits, {0x80}, {0x00, 0x55}};
const SharedCodes kFaxZeroRuns = {8, 1, kCompressionModifiedHuffman,
                                  {0x35, 0x0D, 0xCD, 0x43, 0x73, 0x50, 0xDC, 0xD4, 0x37},
                                  {0x98}};

struct RowCodedRun {
    FilterResult result;
    FilterReason reason;
    WorkMeter meter;
    uint64_t allowed;
    long milliseconds;
};

RowCodedRun DecodeMetered(const std::vector<uint8_t> &file) {
    RowCodedRun run = {};
    CpuStopwatch watch;
    LoadedTiff loaded(file);
    EXPECT_EQ(loaded.result, FILTER_OK);
    uint32_t stride = 0, rasterSize = 0;
    EXPECT_TRUE(GetRasterSize(&loaded.context, &stride, &rasterSize));
    run.allowed = CodedWorkAllowed(loaded.context.fileSize, rasterSize);
    *ThreadWorkMeter() = WorkMeter{};
    run.result = DecodeRowCodedImage(&loaded.context);
    run.meter = *ThreadWorkMeter();
    run.reason = loaded.context.reason;
    run.milliseconds = watch.Milliseconds();
    return run;
}

// The amplifiers: 50000 bytes of codes without pixels read again for every
// strip. 105,940 strips at one offset took 32 s (modified Huffman) and 5.4 s
// (PackBits) for files of 256 KB; strips a few bytes apart defeat any cache.
// Each is refused in milliseconds, having read little more than allowed.
TEST(BoundedWork, StripsOverCodesOfNoPixelsAreRefused) {
    struct Case {
        const char *name;
        const SharedCodes *codes;
        uint32_t strips, places;
    } cases[] = {
        {"packbits, one offset", &kPackBitsNoOps, 105940, 1},
        {"packbits, offsets a byte apart", &kPackBitsNoOps, 32767, 32767},
        {"modified Huffman, one offset", &kFaxZeroRuns, 105940, 1},
        {"modified Huffman, offsets 9 bytes apart", &kFaxZeroRuns, 32767, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = StripsOverNoOpCodes(*c.codes, c.strips, 49990, c.places);
        RowCodedRun run = DecodeMetered(file);
        EXPECT_EQ(run.result, FILTER_ERR_BAD_DATA);
        EXPECT_EQ(run.reason, FILTER_REASON_TOO_MUCH_WORK);
        EXPECT_GT(run.meter.codeBytes, run.allowed);
        EXPECT_LE(run.meter.codeBytes, run.allowed + ROW_CODED_WINDOW_SIZE);
        EXPECT_LE(run.milliseconds, BoundMilliseconds());
    }
}

// The rule's edge, in code bytes given to the rows: a file whose rows read
// exactly 2 x file size + 8 x raster size decodes; two bytes of file less,
// and it is refused.
TEST(BoundedWork, RowCodedWorkUpToTheAllowanceDecodes) {
    const uint32_t strips = 1000, noop = 49000;
    // Each strip's row reads the no-ops and its two bytes of codes.
    const uint64_t work = static_cast<uint64_t>(strips) * (noop + 2);
    const uint64_t raster = 4u * strips;
    uint32_t base = static_cast<uint32_t>(StripsOverNoOpCodes(kPackBitsNoOps, strips, noop, 1).size());
    uint32_t extra = static_cast<uint32_t>((work - 8 * raster) / 2 - base);
    std::vector<uint8_t> atBound = StripsOverNoOpCodes(kPackBitsNoOps, strips, noop, 1, extra);
    ASSERT_EQ(CodedWorkAllowed(static_cast<uint32_t>(atBound.size()), raster), work);
    RowCodedRun run = DecodeMetered(atBound);
    EXPECT_EQ(run.result, FILTER_OK);
    EXPECT_EQ(run.meter.codeBytes, work);
    EXPECT_EQ(run.meter.rowsAttempted, strips);

    run = DecodeMetered(StripsOverNoOpCodes(kPackBitsNoOps, strips, noop, 1, extra - 1));
    EXPECT_EQ(run.result, FILTER_ERR_BAD_DATA);
    EXPECT_EQ(run.reason, FILTER_REASON_TOO_MUCH_WORK);
}

// What the most expensive real codes cost where every strip shares them (an
// encoder that writes identical strips once): single pixels of alternating
// colour, 4.5 bits a pixel in modified Huffman; literal runs of one byte, 2
// bytes a byte in PackBits. They decode, below the allowance.
TEST(BoundedWork, TheCostliestRealCodesSharedByEveryStripDecode) {
    // 32 pixels: white 1 (000111) and black 1 (010) sixteen times, 144 bits.
    std::vector<uint8_t> alternating;
    {
        uint64_t bits = 0;
        uint32_t count = 0;
        for (int i = 0; i < 16; i++) {
            bits = bits << 9 | 0x3A;   // 000111 010
            count += 9;
            while (count >= 8) {
                alternating.push_back(static_cast<uint8_t>(bits >> (count - 8)));
                count -= 8;
            }
        }
    }
    ASSERT_EQ(alternating.size(), 18u);
    const SharedCodes fax = {32, 1, kCompressionModifiedHuffman, {}, alternating};
    const SharedCodes packBits = {16, 8, kCompressionPackBits, {},
                                  {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8,
                                   0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}};
    for (const SharedCodes *codes : {&fax, &packBits}) {
        RowCodedRun run = DecodeMetered(StripsOverNoOpCodes(*codes, 200000, 0, 1));
        EXPECT_EQ(run.result, FILTER_OK);
        EXPECT_LE(run.meter.codeBytes, run.allowed * 7 / 10);
    }
}

// The extended road decodes each strip whole, up to its byte count: 16-bit
// strips (which only the extended reader reads) whose offsets and counts all
// take one stretch of 50000 bytes of codes that make no pixels before one
// sample decoded the stretch again for every strip (30,000 PackBits strips
// of a 290 KB file: 1.4 s). Refused as too much work at once; the same
// strips without the filler, sharing their codes as a writer of identical
// strips would, decode.
struct ExtendedFiller {
    const char *name;
    uint32_t compression;
    std::vector<uint8_t> (*codes)(uint32_t fillerBytes);   // filler, then one sample 0x1234
};

std::vector<uint8_t> PackBitsFiller(uint32_t fillerBytes) {
    std::vector<uint8_t> codes(fillerBytes, 0x80);   // no-ops
    codes.insert(codes.end(), {0x01, 0x12, 0x34});   // a literal of two bytes
    return codes;
}

// A zlib stream: empty stored blocks (00, LEN 0000, NLEN FFFF), then a final
// stored block of the two bytes, then their Adler-32.
std::vector<uint8_t> DeflateFiller(uint32_t fillerBytes) {
    std::vector<uint8_t> codes = {0x78, 0x01};
    for (uint32_t i = 0; i + 5 <= fillerBytes; i += 5) codes.insert(codes.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
    codes.insert(codes.end(), {0x01, 0x02, 0x00, 0xFD, 0xFF, 0x12, 0x34});
    codes.insert(codes.end(), {0x00, 0x5A, 0x00, 0x47});
    return codes;
}

TEST(BoundedWork, ExtendedStripsOverCodesOfNoPixelsAreRefused) {
    const ExtendedFiller fillers[] = {
        {"PackBits", kCompressionPackBits, PackBitsFiller},
        {"Deflate", kCompressionDeflate, DeflateFiller},
    };
    for (const ExtendedFiller &filler : fillers) {
        for (uint32_t fillerBytes : {49990u, 0u}) {
            SCOPED_TRACE(std::string(filler.name) + ", filler " + std::to_string(fillerBytes));
            const uint32_t strips = 30000;
            TiffBuilder tiff;
            std::vector<uint8_t> codes = filler.codes(fillerBytes);
            uint32_t codesOffset = tiff.AddBlob(codes);
            std::vector<uint8_t> offsets, counts;
            for (uint32_t i = 0; i < strips; i++) {
                tiff.PutLong(&offsets, codesOffset);
                tiff.PutLong(&counts, static_cast<uint32_t>(codes.size()));
            }
            uint32_t offsetsAt = tiff.AddBlob(offsets);
            uint32_t countsAt = tiff.AddBlob(counts);
            tiff.Long(kImageWidth, {1}).Long(kImageLength, {strips}).Short(kBitsPerSample, {16});
            tiff.Short(kCompression, {filler.compression}).Short(kPhotometric, {1}).Long(kRowsPerStrip, {1});
            tiff.RawEntry(kStripOffsets, kTypeLong, strips, offsetsAt);
            tiff.RawEntry(kStripByteCounts, kTypeLong, strips, countsAt);
            std::vector<uint8_t> file = tiff.Build();

            CpuStopwatch watch;
            FilterOptions options = {sizeof options, FILTER_OPTION_EXTENDED, 0, 0, 0, nullptr, 0, 0};
            BitmapResult record;
            FilterReason reason = FILTER_REASON_NONE;
            FilterResult result = ConvertExtendedWithReason(
                &record, file.data(), static_cast<uint32_t>(file.size()), &options, &reason);
            EXPECT_LE(watch.Milliseconds(), BoundMilliseconds());
            if (fillerBytes != 0) {
                EXPECT_EQ(result, FILTER_ERR_BAD_DATA);
                EXPECT_EQ(reason, FILTER_REASON_TOO_MUCH_WORK);
            } else {
                EXPECT_EQ(result, FILTER_OK);
            }
            if (record.bitmap != nullptr) DeleteObject(record.bitmap);
        }
    }
}

// Deflate strips without byte counts: each is given the rest of the data,
// and charged only the stream it holds. 2000 strips of 16 bytes each would
// be charged 32 MB as counts, against an allowance of 80 KB.
TEST(BoundedWork, DeflateStripsWithoutByteCountsAreChargedTheirStreams) {
    const uint32_t strips = 2000;
    TiffBuilder tiff;
    std::vector<uint8_t> offsets;
    const std::vector<uint8_t> stream = DeflateFiller(0);
    for (uint32_t i = 0; i < strips; i++) tiff.PutLong(&offsets, tiff.AddBlob(stream));
    uint32_t offsetsAt = tiff.AddBlob(offsets);
    tiff.Long(kImageWidth, {1}).Long(kImageLength, {strips}).Short(kBitsPerSample, {16});
    tiff.Short(kCompression, {kCompressionDeflate}).Short(kPhotometric, {1}).Long(kRowsPerStrip, {1});
    tiff.RawEntry(kStripOffsets, kTypeLong, strips, offsetsAt);
    std::vector<uint8_t> file = tiff.Build();
    FilterOptions options = {sizeof options, FILTER_OPTION_EXTENDED, 0, 0, 0, nullptr, 0, 0};
    BitmapResult record;
    FilterReason reason = FILTER_REASON_NONE;
    EXPECT_EQ(ConvertExtendedWithReason(&record, file.data(), static_cast<uint32_t>(file.size()),
                                        &options, &reason),
              FILTER_OK)
        << ReasonName(reason);
    if (record.bitmap != nullptr) DeleteObject(record.bitmap);
}

}  // namespace


namespace {

// The extended reader's amplifiers (tests/data/crashers/, packed), each held
// by the work meter to the bounds of its own size and picture: shared tables
// parsed once, JPEG scans within their block allowance, segment buffers
// given no more than the image's stored bytes allow.
TEST(BoundedWork, ExtendedAmplifiersStayWithinTheirBounds) {
    struct Case {
        const char *file;
        FilterResult result;
    };
    const Case cases[] = {
        {"jpeg-strips-sharing-390kb-of-tables.tif", FILTER_OK},
        {"jpeg-progressive-499-scans.tif", FILTER_ERR_BAD_DATA},
        {"jpeg-progressive-strips-sharing-one-stream.tif", FILTER_ERR_BAD_DATA},
        {"tiles-190-million-wide-deflate.tif", FILTER_OK},
        {"tiles-190-million-wide.tif", FILTER_ERR_BAD_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> file = ReadWholeFile(UnpackedCrasherFolder() + c.file);
        ASSERT_FALSE(file.empty());
        const uint32_t size = static_cast<uint32_t>(file.size());
        ImageFacts facts = {};
        facts.size = sizeof facts;
        FilterOptions options = {};
        options.size = sizeof options;
        options.flags = FILTER_OPTION_EXTENDED;
        ASSERT_EQ(GetImageInfoEx(file.data(), size, &options, &facts), FILTER_OK);
        const uint64_t pixels = uint64_t{facts.width} * facts.height;
        *ThreadWorkMeter() = WorkMeter{};
        BitmapResult record = {nullptr, 0, 0, 0};
        FilterReason reason = FILTER_REASON_NONE;
        EXPECT_EQ(ConvertExtendedWithReason(&record, file.data(), size, &options, &reason), c.result);
        if (c.result != FILTER_OK) {
            EXPECT_EQ(reason, FILTER_REASON_TOO_MUCH_WORK);
        }
        if (record.bitmap != nullptr) DeleteObject(record.bitmap);
        const WorkMeter work = *ThreadWorkMeter();
        // 8-bit gray: a stored byte and a 64th of a block a pixel.
        EXPECT_LE(work.tableBytes, size);
        EXPECT_LE(work.blockVisits, 16 * uint64_t{size} + 10 * (pixels / 64 + 1024));
        EXPECT_LE(work.bytesCleared, 4 * (pixels + 64 * uint64_t{facts.height}) + (uint64_t{64} << 20));
    }
}

}  // namespace
