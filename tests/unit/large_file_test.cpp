// Files of 4 GiB and more through GetImageInfoEx64 and ConvertBufToBmpEx64:
// a sparse BigTIFF whose directory, value arrays and strips lie past the
// 4 GiB mark, with data beyond them, is read by the extended reader of the
// 64-bit builds (in process and, on Windows, through both DLLs); without the
// extended reader, and in the 32-bit DLL, such data is refused before any of
// it is read.
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/edge_pages.h"
#include "support/sparse_file.h"
#include "tifffilter.h"
#ifdef _WIN32
#include "support/loaded_filter.h"
#endif

namespace {

const uint64_t kGiB = 1ull << 30;
const uint64_t kDirectory = 4 * kGiB + 4096;
const uint64_t kFileSize = 4 * kGiB + (3 << 20);
const uint32_t kWidth = 40;
const uint32_t kHeight = 30;
const uint32_t kRowsPerStrip = 10;
const uint64_t kStrips[3] = {4 * kGiB + (64 << 10), 4 * kGiB + (1 << 20) + 3, 4 * kGiB + (2 << 20)};

uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) {
    return static_cast<uint8_t>(x * 7 + y * 3 + c * 50);
}

void Put(std::vector<uint8_t> *out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One BigTIFF entry: tag, type, count and its 8-byte field.
void PutEntry(std::vector<uint8_t> *out, uint16_t tag, uint16_t type, uint64_t count,
              uint64_t field) {
    Put(out, tag, 2);
    Put(out, type, 2);
    Put(out, count, 8);
    Put(out, field, 8);
}

// The header at 0, the directory past 4 GiB with its StripOffsets (LONG8)
// and StripByteCounts (LONG) out of line beyond it, three strips of 8-bit RGB
// further on, the last one at an odd offset.
std::vector<FilePiece> HugeBigTiff() {
    std::vector<uint8_t> header = {'I', 'I', 43, 0, 8, 0, 0, 0};
    Put(&header, kDirectory, 8);

    const uint64_t offsetsAt = kDirectory + 512;
    const uint64_t countsAt = kDirectory + 600;
    const uint32_t stripBytes = kWidth * kRowsPerStrip * 3;
    std::vector<uint8_t> directory;
    const uint16_t kShort = 3, kLong = 4, kRational = 5, kLong8 = 16;
    Put(&directory, 12, 8);
    PutEntry(&directory, 256, kShort, 1, kWidth);
    PutEntry(&directory, 257, kShort, 1, kHeight);
    PutEntry(&directory, 258, kShort, 3, 8 | 8ull << 16 | 8ull << 32);
    PutEntry(&directory, 259, kShort, 1, 1);
    PutEntry(&directory, 262, kShort, 1, 2);
    PutEntry(&directory, 273, kLong8, 3, offsetsAt);
    PutEntry(&directory, 277, kShort, 1, 3);
    PutEntry(&directory, 278, kShort, 1, kRowsPerStrip);
    PutEntry(&directory, 279, kLong, 3, countsAt);
    PutEntry(&directory, 282, kRational, 1, 150 | 1ull << 32);
    PutEntry(&directory, 283, kRational, 1, 150 | 1ull << 32);
    PutEntry(&directory, 296, kShort, 1, 2);
    Put(&directory, 0, 8);

    std::vector<uint8_t> offsets, counts;
    for (uint64_t strip : kStrips) {
        Put(&offsets, strip, 8);
        Put(&counts, stripBytes, 4);
    }
    std::vector<FilePiece> pieces = {{0, header}, {kDirectory, directory}, {offsetsAt, offsets},
                                     {countsAt, counts}};
    for (uint32_t s = 0; s < 3; s++) {
        std::vector<uint8_t> strip;
        for (uint32_t y = s * kRowsPerStrip; y < (s + 1) * kRowsPerStrip; y++)
            for (uint32_t x = 0; x < kWidth; x++)
                for (uint32_t c = 0; c < 3; c++) strip.push_back(Sample(x, y, c));
        pieces.push_back({kStrips[s], strip});
    }
    // Something of another image beyond the strips, as a large file has.
    pieces.push_back({kFileSize - 16, std::vector<uint8_t>(16, 0x5A)});
    return pieces;
}

FilterOptions Options(uint32_t flags, FilterOutcome *outcome) {
    FilterOptions options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.flags = flags;
    options.outcome = outcome;
    return options;
}

FilterOutcome NewOutcome() {
    FilterOutcome outcome;
    memset(&outcome, 0xAB, sizeof outcome);
    outcome.size = sizeof outcome;
    return outcome;
}

// The bitmap holds the strips' pixels, blue, green, red, top row first.
void ExpectPixels(const BitmapResult &record) {
    ASSERT_NE(record.bitmap, nullptr);
    EXPECT_EQ(record.width, kWidth);
    EXPECT_EQ(record.height, kHeight);
    EXPECT_EQ(record.dpi, 150u);
    BITMAP facts;
    memset(&facts, 0, sizeof facts);
    ASSERT_EQ(GetObjectA(record.bitmap, sizeof facts, &facts), (int)sizeof facts);
    ASSERT_NE(facts.bmBits, nullptr);
    const uint8_t *rows = static_cast<const uint8_t *>(facts.bmBits);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kHeight; y++)
        for (uint32_t x = 0; x < kWidth; x++)
            for (uint32_t c = 0; c < 3; c++)
                wrong += rows[y * facts.bmWidthBytes + x * 3 + (2 - c)] != Sample(x, y, c);
    EXPECT_EQ(wrong, 0u);
}

typedef uint16_t(WINAPI *InfoEx64)(const uint8_t *, uint64_t, const FilterOptions *, ImageFacts *);
typedef uint16_t(WINAPI *ConvertEx64)(BitmapResult *, const uint8_t *, uint64_t,
                                      const FilterOptions *);

// The extended reader of a 64-bit build reads the file; without it the
// file is refused (extendedByDefault: the second DLL, whose every call reads
// with it).
void ExpectReadPastFourGiB(const SparseFile &file, InfoEx64 info, ConvertEx64 convert,
                           bool extendedByDefault) {
    FilterOutcome outcome = NewOutcome();
    FilterOptions extended = Options(FILTER_OPTION_EXTENDED, &outcome);
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    EXPECT_EQ(info(file.data, file.size, &extended, &facts), FILTER_OK);
    EXPECT_EQ(facts.width, kWidth);
    EXPECT_EQ(facts.height, kHeight);
    EXPECT_EQ(facts.bigTiff, 1u);
    EXPECT_EQ(facts.samplesPerPixel, 3u);
    EXPECT_EQ(facts.pageCount, 1u);
    EXPECT_EQ(facts.reason, (uint32_t)FILTER_REASON_NONE);

    BitmapResult record;
    memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(convert(&record, file.data, file.size, &extended), FILTER_OK);
    EXPECT_EQ(outcome.result, (uint32_t)FILTER_OK);
    ExpectPixels(record);
    if (record.bitmap != nullptr) DeleteObject(record.bitmap);

    outcome = NewOutcome();
    FilterOptions classic = Options(0, &outcome);
    memset(&record, 0xAB, sizeof record);
    const uint16_t result = convert(&record, file.data, file.size, &classic);
    if (extendedByDefault) {
        EXPECT_EQ(result, FILTER_OK);
        ExpectPixels(record);
        if (record.bitmap != nullptr) DeleteObject(record.bitmap);
    } else {
        EXPECT_EQ(result, FILTER_ERR_NO_MEMORY);
        EXPECT_EQ(record.bitmap, nullptr);
        EXPECT_EQ(outcome.result, (uint32_t)FILTER_ERR_NO_MEMORY);
        EXPECT_EQ(outcome.reason, (uint32_t)FILTER_REASON_FILE_TOO_LARGE);
    }
}

// Data past 4 GiB refused before any byte of it is read: `data` points at
// memory the process may not read, which a read would turn into a fault.
void ExpectRefusedUnread(const void *data, InfoEx64 info, ConvertEx64 convert, uint32_t flags) {
    const uint8_t *unread = static_cast<const uint8_t *>(data);
    FilterOutcome outcome = NewOutcome();
    FilterOptions options = Options(flags, &outcome);
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    EXPECT_EQ(info(unread, kFileSize, &options, &facts), FILTER_ERR_NO_MEMORY);
    EXPECT_EQ(facts.reason, (uint32_t)FILTER_REASON_FILE_TOO_LARGE);
    EXPECT_EQ(outcome.reason, (uint32_t)FILTER_REASON_FILE_TOO_LARGE);
    BitmapResult record;
    memset(&record, 0xAB, sizeof record);
    outcome = NewOutcome();
    EXPECT_EQ(convert(&record, unread, kFileSize, &options), FILTER_ERR_NO_MEMORY);
    EXPECT_EQ(record.bitmap, nullptr);
    EXPECT_EQ(outcome.result, (uint32_t)FILTER_ERR_NO_MEMORY);
    EXPECT_EQ(outcome.reason, (uint32_t)FILTER_REASON_FILE_TOO_LARGE);
    EXPECT_STRNE(GetFilterReasonText(FILTER_REASON_FILE_TOO_LARGE), "an unknown reason");
}

TEST(LargeFile, BigTiffPastFourGiBConvertsInProcess) {
    if (sizeof(void *) < 8) GTEST_SKIP() << "a 32-bit process cannot map 4 GiB";
    SparseFile file("large_file_test.tif", kFileSize, HugeBigTiff());
    if (file.data == nullptr) GTEST_SKIP() << file.failure;
    ExpectReadPastFourGiB(file, GetImageInfoEx64, ConvertBufToBmpEx64, false);
}

TEST(LargeFile, DataPastFourGiBIsRefusedUnreadWithoutTheExtendedReader) {
    EdgePages pages({});
    ASSERT_TRUE(pages.ok());
    ExpectRefusedUnread(pages.noAccess(), GetImageInfoEx64, ConvertBufToBmpEx64, 0);
    if (sizeof(void *) < 8)
        ExpectRefusedUnread(pages.noAccess(), GetImageInfoEx64, ConvertBufToBmpEx64,
                            FILTER_OPTION_EXTENDED);
}

// Below 4 GiB the Ex64 calls are the Ex calls.
TEST(LargeFile, SmallDataReadsAsTheExCallsReadIt) {
    const std::vector<uint8_t> notTiff = {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0};
    FilterOptions options = Options(FILTER_OPTION_EXTENDED, nullptr);
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    EXPECT_EQ(GetImageInfoEx64(notTiff.data(), notTiff.size(), &options, &facts),
              FILTER_ERR_BYTE_ORDER);
    EXPECT_EQ(facts.reason, (uint32_t)FILTER_REASON_NOT_TIFF);
    BitmapResult record;
    EXPECT_EQ(ConvertBufToBmpEx64(&record, notTiff.data(), 0, &options), FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(ConvertBufToBmpEx64(&record, notTiff.data(), notTiff.size(), &options),
              FILTER_ERR_BYTE_ORDER);
}

#ifdef _WIN32
// Both DLLs as a host loads them: the 64-bit ones read the file, the 32-bit
// ones refuse it unread.
TEST(LargeFile, ThroughTheDlls) {
    EdgePages pages({});
    ASSERT_TRUE(pages.ok());
    std::unique_ptr<SparseFile> file;
    if (sizeof(void *) >= 8) {
        file.reset(new SparseFile("large_file_dll_test.tif", kFileSize, HugeBigTiff()));
        if (file->data == nullptr) GTEST_SKIP() << file->failure;
    }
    for (const char *name : {TIFFFILTER_DLL_NAME, TIFFFILTER_EXTENDED_DLL_NAME}) {
        SCOPED_TRACE(name);
        LoadedFilter filter(name);
        ASSERT_NE(filter.module, nullptr);
        InfoEx64 info = Find<InfoEx64>(filter.module, "GetImageInfoEx64");
        ConvertEx64 convert = Find<ConvertEx64>(filter.module, "ConvertBufToBmpEx64");
        ASSERT_NE(info, nullptr);
        ASSERT_NE(convert, nullptr);
        const bool extendedByDefault = strcmp(name, TIFFFILTER_EXTENDED_DLL_NAME) == 0;
        if (file) {
            ExpectReadPastFourGiB(*file, info, convert, extendedByDefault);
        } else {
            ExpectRefusedUnread(pages.noAccess(), info, convert, FILTER_OPTION_EXTENDED);
        }
        if (!extendedByDefault) ExpectRefusedUnread(pages.noAccess(), info, convert, 0);
    }
}
#endif

}  // namespace
