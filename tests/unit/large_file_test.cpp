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
#include "support/huge_tiff.h"
#include "support/sparse_file.h"
#include "tifffilter.h"
#ifdef _WIN32
#include "support/loaded_filter.h"
#endif

namespace {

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
    EXPECT_EQ(record.width, kHugeWidth);
    EXPECT_EQ(record.height, kHugeHeight);
    EXPECT_EQ(record.dpi, 150u);
    BITMAP facts;
    memset(&facts, 0, sizeof facts);
    ASSERT_EQ(GetObjectA(record.bitmap, sizeof facts, &facts), (int)sizeof facts);
    ASSERT_NE(facts.bmBits, nullptr);
    const uint8_t *rows = static_cast<const uint8_t *>(facts.bmBits);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kHugeHeight; y++)
        for (uint32_t x = 0; x < kHugeWidth; x++)
            for (uint32_t c = 0; c < 3; c++)
                wrong += rows[y * facts.bmWidthBytes + x * 3 + (2 - c)] != HugeSample(x, y, c);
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
    EXPECT_EQ(facts.width, kHugeWidth);
    EXPECT_EQ(facts.height, kHugeHeight);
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
    EXPECT_EQ(info(unread, kHugeFileSize, &options, &facts), FILTER_ERR_NO_MEMORY);
    EXPECT_EQ(facts.reason, (uint32_t)FILTER_REASON_FILE_TOO_LARGE);
    EXPECT_EQ(outcome.reason, (uint32_t)FILTER_REASON_FILE_TOO_LARGE);
    BitmapResult record;
    memset(&record, 0xAB, sizeof record);
    outcome = NewOutcome();
    EXPECT_EQ(convert(&record, unread, kHugeFileSize, &options), FILTER_ERR_NO_MEMORY);
    EXPECT_EQ(record.bitmap, nullptr);
    EXPECT_EQ(outcome.result, (uint32_t)FILTER_ERR_NO_MEMORY);
    EXPECT_EQ(outcome.reason, (uint32_t)FILTER_REASON_FILE_TOO_LARGE);
    EXPECT_STRNE(GetFilterReasonText(FILTER_REASON_FILE_TOO_LARGE), "an unknown reason");
}

TEST(LargeFile, BigTiffPastFourGiBConvertsInProcess) {
    if (sizeof(void *) < 8) GTEST_SKIP() << "a 32-bit process cannot map 4 GiB";
    SparseFile file("large_file_test.tif", kHugeFileSize, HugeBigTiffPieces());
    if (file.data == nullptr) GTEST_SKIP() << file.failure;
    ExpectReadPastFourGiB(file, GetImageInfoEx64, ConvertBufToBmpEx64, false);
}

TEST(LargeFile, DataPastFourGiBIsRefusedUnreadWithoutTheExtendedReader) {
    EdgePages pages({});
    ASSERT_TRUE(pages.ok());
    // One byte less is the classic reader's, which reads it: a fault.
    const uint8_t *unread = static_cast<const uint8_t *>(pages.noAccess());
    FilterOptions classic = Options(0, nullptr);
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    EXPECT_EQ(GetImageInfoEx64(unread, 0xFFFFFFFFu, &classic, &facts), FILTER_ERR_FAULT);
    EXPECT_EQ(GetImageInfoEx64(unread, 0x100000000u, &classic, &facts), FILTER_ERR_NO_MEMORY);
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
        file.reset(new SparseFile("large_file_dll_test.tif", kHugeFileSize, HugeBigTiffPieces()));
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
