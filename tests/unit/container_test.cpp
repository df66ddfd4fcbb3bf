// The container both readers stand on: the header of either kind, values
// read by their type in either byte order, directories located within the
// data, and the pages of a chain that loops, breaks or only overlaps.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/tiff_builder.h"
#include "tiff/container.h"
#include "tiff/tags.h"

namespace {

TEST(Container, HeadersOfEitherKind) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        FilterResult result;
        FilterReason reason;
        int32_t bigTiff;
        uint64_t first;
    };
    const Case cases[] = {
        {"classic, little-endian", {'I', 'I', 42, 0, 8, 0, 0, 0, 0}, FILTER_OK, FILTER_REASON_NONE, 0, 8},
        {"classic, big-endian", {'M', 'M', 0, 42, 0, 0, 0, 8, 0}, FILTER_OK, FILTER_REASON_NONE, 0, 8},
        {"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, FILTER_OK, FILTER_REASON_NONE, 1, 16},
        {"BigTIFF of 4-byte offsets", {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0},
         FILTER_ERR_VERSION, FILTER_REASON_VERSION, 0, 0},
        {"first directory in the header", {'I', 'I', 42, 0, 4, 0, 0, 0, 0}, FILTER_ERR_BAD_DATA,
         FILTER_REASON_DIRECTORY_OFFSET, 0, 4},
        {"no byte order", {'X', 'X', 42, 0, 8, 0, 0, 0, 0}, FILTER_ERR_BYTE_ORDER, FILTER_REASON_NOT_TIFF, 0, 0},
        {"eight bytes", {'I', 'I', 42, 0, 8, 0, 0, 0}, FILTER_ERR_BAD_DATA, FILTER_REASON_TOO_SHORT, 0, 0},
        {"version 41", {'I', 'I', 41, 0, 8, 0, 0, 0, 0}, FILTER_ERR_VERSION, FILTER_REASON_VERSION, 0, 0},
    };
    for (const Case &c : cases) {
        TiffContainer file;
        FilterReason reason = FILTER_REASON_NONE;
        EXPECT_EQ(ReadContainerHeader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &file, &reason),
                  c.result)
            << c.name;
        if (c.result != FILTER_OK) {
            EXPECT_EQ(reason, c.reason) << c.name;
        }
        EXPECT_EQ(file.bigTiff, c.bigTiff) << c.name;
        if (c.first != 0) {
            EXPECT_EQ(file.firstDirectory, c.first) << c.name;
        }
    }
}

// One entry of `type` holding `field` in either byte order, read by its type.
TEST(Container, ValuesAreReadByTheirType) {
    struct Case {
        uint16_t type;
        std::vector<uint32_t> values;
        uint32_t first;
    };
    const Case cases[] = {
        {kTypeByte, {3}, 3},          {kTypeShort, {300}, 300},      {kTypeLong, {70000}, 70000},
        {kTypeShort, {5, 6}, 5},      {kTypeByte, {7, 8, 9, 10}, 7}, {kTypeShort, {1, 2, 3}, 1},
        {kTypeLong, {11, 12}, 11},
    };
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        for (const Case &c : cases) {
            TiffBuilder tiff(order);
            tiff.Entry(kOrientation, c.type, c.values);
            const std::vector<uint8_t> bytes = tiff.Build();
            TiffContainer file;
            FilterReason reason = FILTER_REASON_NONE;
            ASSERT_EQ(ReadContainerHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), &file, &reason),
                      FILTER_OK);
            DirectorySpan span;
            ASSERT_EQ(LocateDirectory(&file, file.firstDirectory, &span, &reason), FILTER_OK);
            const TiffField field = ReadDirectoryField(&file, &span, 0);
            uint32_t value = 0;
            ASSERT_TRUE(FieldInteger(&file, &field, &value)) << c.type;
            EXPECT_EQ(value, c.first) << c.type << (order == ByteOrder::Big ? " big" : " little");
            TiffArray array;
            ASSERT_TRUE(FieldArray(&file, &field, &array));
            ASSERT_EQ(array.count, c.values.size());
            for (uint32_t i = 0; i < array.count; i++) EXPECT_EQ(ReadArrayValue(&file, &array, i), c.values[i]);
        }
    }
    // The classic reading of a BYTE in "MM" order takes the whole field.
    TiffBuilder big(ByteOrder::Big);
    big.Entry(kOrientation, kTypeByte, {3});
    const std::vector<uint8_t> bytes = big.Build();
    TiffContainer file;
    FilterReason reason = FILTER_REASON_NONE;
    ASSERT_EQ(ReadContainerHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), &file, &reason), FILTER_OK);
    DirectorySpan span;
    ASSERT_EQ(LocateDirectory(&file, file.firstDirectory, &span, &reason), FILTER_OK);
    const TiffField field = ReadDirectoryField(&file, &span, 0);
    EXPECT_EQ(ClassicFieldNumber(&file, &field), 3u << 24);
}

// Pages of chains: a loop counts each directory once, a link outside the
// data ends the chain, reduced-resolution images and masks are no pages.
TEST(Container, PagesOfAChain) {
    struct Case {
        const char *name;
        int directories;
        std::vector<uint32_t> kinds;   // NewSubfileType of each directory
        int loopFrom, loopTo;          // -1: no loop
        uint32_t pages;
    };
    const Case cases[] = {
        {"three pages", 3, {0, 2, 2}, -1, -1, 3},
        {"a loop back to the second", 4, {0, 0, 0, 0}, 3, 1, 4},
        {"a loop onto itself", 2, {0, 0}, 1, 1, 2},
        {"reduced images and masks", 4, {0, 1, 4, 5}, -1, -1, 1},
        {"a reduced page", 2, {0, 3}, -1, -1, 2},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        for (int i = 0; i < c.directories; i++) {
            if (i > 0) tiff.NextDirectory();
            tiff.Long(kNewSubfileType, {c.kinds[i]}).Short(kImageWidth, {1});
        }
        if (c.loopFrom >= 0) tiff.LinkDirectory(c.loopFrom, c.loopTo);
        const std::vector<uint8_t> bytes = tiff.Build();
        TiffContainer file;
        FilterReason reason = FILTER_REASON_NONE;
        ASSERT_EQ(ReadContainerHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), &file, &reason), FILTER_OK);
        ChainPages pages;
        ASSERT_EQ(WalkChainPages(&file, 1, &pages, &reason), FILTER_OK) << c.name;
        EXPECT_EQ(pages.pageCount, c.pages) << c.name;
        EXPECT_EQ(pages.found, c.pages > 1 ? 1 : 0) << c.name;
        EXPECT_EQ(pages.cut, 0) << c.name;
    }
    // A link past the data ends the chain after the directory it leaves.
    TiffBuilder broken;
    broken.Short(kImageWidth, {1}).NextDirectory().Short(kImageWidth, {1});
    broken.LinkDirectoryToOffset(0, 0x7FFFFFF0u);
    const std::vector<uint8_t> bytes = broken.Build();
    TiffContainer file;
    FilterReason reason = FILTER_REASON_NONE;
    ASSERT_EQ(ReadContainerHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), &file, &reason), FILTER_OK);
    ChainPages pages;
    ASSERT_EQ(WalkChainPages(&file, 0, &pages, &reason), FILTER_OK);
    EXPECT_EQ(pages.pageCount, 1u);
}

}  // namespace
