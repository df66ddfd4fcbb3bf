// Files of 4 GiB and more through GetImageInfoEx64 and ConvertBufToBmpEx64:
// a sparse BigTIFF whose directory, value arrays and strips lie past the
// 4 GiB mark, with data beyond them, is read by the extended reader of the
// 64-bit builds (in process and, on Windows, through both DLLs); without the
// extended reader, and in the 32-bit DLL, such data is refused before any of
// it is read.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/edge_pages.h"
#include "support/huge_tiff.h"
#include "support/sparse_file.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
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

// A path as the file calls take it.
std::basic_string<FilterPathChar> PathOf(const std::string &path) {
    return std::basic_string<FilterPathChar>(path.begin(), path.end());
}

typedef uint16_t(WINAPI *FileInfo)(const FilterPathChar *, const FilterOptions *, ImageFacts *);
typedef uint16_t(WINAPI *FileConvert)(BitmapResult *, const FilterPathChar *, const FilterOptions *);

// The file calls on the sparse BigTIFF: read by a 64-bit build's extended
// reader, refused by name otherwise, unmapped where the address space
// cannot hold it.
void ExpectFileCallsPastFourGiB(const SparseFile &file, FileInfo info, FileConvert convert,
                                bool reads) {
    const std::basic_string<FilterPathChar> path = PathOf(file.path);
    FilterOutcome outcome = NewOutcome();
    FilterOptions extended = Options(FILTER_OPTION_EXTENDED, &outcome);
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    BitmapResult record;
    memset(&record, 0xAB, sizeof record);
    if (reads) {
        EXPECT_EQ(info(path.c_str(), &extended, &facts), FILTER_OK);
        EXPECT_EQ(facts.width, kHugeWidth);
        EXPECT_EQ(facts.bigTiff, 1u);
        EXPECT_EQ(convert(&record, path.c_str(), &extended), FILTER_OK);
        ExpectPixels(record);
        if (record.bitmap != nullptr) DeleteObject(record.bitmap);
    } else {
        EXPECT_EQ(info(path.c_str(), &extended, &facts), FILTER_ERR_NO_MEMORY);
        EXPECT_EQ(facts.reason, (uint32_t)FILTER_REASON_FILE_TOO_LARGE);
        EXPECT_EQ(convert(&record, path.c_str(), &extended), FILTER_ERR_NO_MEMORY);
        EXPECT_EQ(record.bitmap, nullptr);
        EXPECT_EQ(outcome.reason, (uint32_t)FILTER_REASON_FILE_TOO_LARGE);
    }
}

// The file calls on small files: the Ex calls' answers for the file's bytes,
// and clear refusals of what gives no bytes.
void ExpectFileCallsOnSmallFiles(FileInfo info, FileConvert convert) {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(4, 2).Rgb(), {std::vector<uint8_t>(24, 0x40)});
    TempFile small("large_file_small.tif", tiff.Build());
    TempFile empty("large_file_empty.tif", {});
    struct Case {
        std::string path;
        FilterResult result;
        FilterReason reason;
    };
    const Case cases[] = {
        {small.path, FILTER_OK, FILTER_REASON_NONE},
        {empty.path, FILTER_ERR_UNRECOGNIZED, FILTER_REASON_TOO_SHORT},
        {"large_file_no_such_file.tif", FILTER_ERR_UNRECOGNIZED, FILTER_REASON_NONE},
        {".", FILTER_ERR_UNRECOGNIZED, FILTER_REASON_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::basic_string<FilterPathChar> path = PathOf(c.path);
        FilterOutcome outcome = NewOutcome();
        FilterOptions options = Options(FILTER_OPTION_EXTENDED, &outcome);
        ImageFacts facts;
        memset(&facts, 0xAB, sizeof facts);
        facts.size = sizeof facts;
        EXPECT_EQ(info(path.c_str(), &options, &facts), c.result);
        EXPECT_EQ(facts.reason, c.reason);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.reason, c.reason);
        if (c.result == FILTER_OK) {
            EXPECT_EQ(facts.width, 4u);
        }
        BitmapResult record;
        memset(&record, 0xAB, sizeof record);
        outcome = NewOutcome();
        EXPECT_EQ(convert(&record, path.c_str(), &options), c.result);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(record.bitmap != nullptr, c.result == FILTER_OK);
        if (c.result == FILTER_OK) {
            EXPECT_EQ(record.width, 4u);
        }
        if (record.bitmap != nullptr) DeleteObject(record.bitmap);
    }
    FilterOptions options = Options(FILTER_OPTION_EXTENDED, nullptr);
    BitmapResult record;
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    EXPECT_EQ(convert(&record, nullptr, &options), FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(record.bitmap, nullptr);
    EXPECT_EQ(info(nullptr, &options, &facts), FILTER_ERR_UNRECOGNIZED);
    const std::basic_string<FilterPathChar> path = PathOf(small.path);
    EXPECT_EQ(convert(nullptr, path.c_str(), &options), FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(info(path.c_str(), &options, nullptr), FILTER_ERR_UNRECOGNIZED);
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

TEST(LargeFile, FileCallsReadBigTiffPastFourGiBByItsPath) {
    SparseFile file("large_file_path_test.tif", kHugeFileSize, HugeBigTiffPieces());
    if (file.size == 0) GTEST_SKIP() << file.failure;
    ExpectFileCallsPastFourGiB(file, GetFileInfoEx, ConvertFileToBmpEx, sizeof(void *) >= 8);
}

TEST(LargeFile, FileCallsOnSmallFiles) { ExpectFileCallsOnSmallFiles(GetFileInfoEx, ConvertFileToBmpEx); }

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
    std::unique_ptr<SparseFile> file(
        new SparseFile("large_file_dll_test.tif", kHugeFileSize, HugeBigTiffPieces()));
    if (file->size == 0 || (sizeof(void *) >= 8 && file->data == nullptr))
        GTEST_SKIP() << file->failure;
    for (const char *name : {TIFFFILTER_DLL_NAME, TIFFFILTER_EXTENDED_DLL_NAME}) {
        SCOPED_TRACE(name);
        LoadedFilter filter(name);
        ASSERT_NE(filter.module, nullptr);
        InfoEx64 info = Find<InfoEx64>(filter.module, "GetImageInfoEx64");
        ConvertEx64 convert = Find<ConvertEx64>(filter.module, "ConvertBufToBmpEx64");
        ASSERT_NE(info, nullptr);
        ASSERT_NE(convert, nullptr);
        const bool extendedByDefault = strcmp(name, TIFFFILTER_EXTENDED_DLL_NAME) == 0;
        if (file->data != nullptr) {
            ExpectReadPastFourGiB(*file, info, convert, extendedByDefault);
        } else {
            ExpectRefusedUnread(pages.noAccess(), info, convert, FILTER_OPTION_EXTENDED);
        }
        FileInfo fileInfo = Find<FileInfo>(filter.module, "GetFileInfoEx");
        FileConvert fileConvert = Find<FileConvert>(filter.module, "ConvertFileToBmpEx");
        ASSERT_NE(fileInfo, nullptr);
        ASSERT_NE(fileConvert, nullptr);
        ExpectFileCallsPastFourGiB(*file, fileInfo, fileConvert, sizeof(void *) >= 8);
        ExpectFileCallsOnSmallFiles(fileInfo, fileConvert);
        if (!extendedByDefault) ExpectRefusedUnread(pages.noAccess(), info, convert, 0);
    }
}
#endif

}  // namespace
