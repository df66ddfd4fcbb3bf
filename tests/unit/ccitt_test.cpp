// CCITT segments (codecs/ccitt.h) on codes written out bit by bit: how each
// coding ends a row, completes a damaged one and ends the segment, as
// libtiff's TIFFReadEncodedStrip does for the same bits; the options
// refused; FillOrder 2; and work that stays linear in floods of codes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/ccitt.h"
#include "support/bit_strings.h"
#include "tiff/tags.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A row as '.' (white) and '#' (black), one character a pixel.
std::string Row(const uint8_t *row, uint32_t width) {
    std::string text;
    for (uint32_t x = 0; x < width; x++) text += (row[x / 8] >> (7 - x % 8) & 1) ? '#' : '.';
    return text;
}

const char kEol[] = "000000000001 ";

struct SegmentCase {
    const char *name;
    uint32_t compression, options, width;
    std::string bits;
    FilterResult result;
    std::vector<std::string> rows;   // what the rows hold: "" for a row left as it was
};

TEST(CcittSegment, RowsAndEndsAsLibtiffDecodesThem) {
    const std::string eol = kEol;
    const SegmentCase cases[] = {
        {"T.6: V0 on a white line is a white row", kCompressionT6, 0, 16, "1 1", FILTER_OK,
         {"................", "................"}},
        {"T.6: horizontal w3 b4, then V0 to the end", kCompressionT6, 0, 16, "001 1000 011 1", FILTER_OK,
         {"...####........."}},
        {"T.6: V0 copies the line above", kCompressionT6, 0, 16, "001 1000 011 1 1 1 1", FILTER_OK,
         {"...####.........", "...####........."}},
        {"T.6: a pass mode that reaches the end", kCompressionT6, 0, 16, "0001 1", FILTER_OK,
         {"................", "................"}},
        {"T.6: a row ended by pass modes keeps their run, then the empty run a line ends in, which a pass "
         "at the end of the next row meets (not what an older row left there)",
         kCompressionT6, 0, 16,
         "001 000111 010 001 000111 010 001 000111 0000101 001 0111 11 001 1011 11 001 1110 0000110111 "
         "001 0111 11 011 0001 001 0111 11 011 0001",
         FILTER_OK, {".#.#.###########", "..##....##......", "..##.....#######", "..##......######"}},
        {"T.6: cut in the first row: completed in its colour, and refused", kCompressionT6, 0, 16,
         "001 1000 011", FILTER_ERR_BAD_DATA, {"...####.........", "", ""}},
        {"T.6: cut after VL1, the row completed black", kCompressionT6, 0, 16, "010", FILTER_ERR_BAD_DATA,
         {"...............#"}},
        {"T.6: cut in a later row: accepted, the rest left", kCompressionT6, 0, 16, "001 1000 011 1 011",
         FILTER_OK, {"...####.........", "....############", ""}},
        {"T.6: the end of facsimile block ends the segment", kCompressionT6, 0, 16,
         "1 " + eol + eol, FILTER_OK, {"................", "................", ""}},
        {"T.6: VR1 past the width is cut to it", kCompressionT6, 0, 16, "011 1", FILTER_OK,
         {"................", "................"}},
        {"T.6: an invalid mode code ends the segment", kCompressionT6, 0, 8, "1 000000001 1 1", FILTER_OK,
         {"........", "........", ""}},
        {"T.6: uncompressed mode is refused in the row, completed in its colour", kCompressionT6, 0, 16,
         "001 1000 011 010 0000001111 1 1 1 1", FILTER_OK, {"...####........#", "...####........#"}},
        {"T.4 1-D: rows behind EOLs", kCompressionT4, 0, 16,
         eol + "1000 11 01000 " + eol + "1000 11 01000", FILTER_OK, {"...##...........", "...##..........."}},
        {"T.4 1-D: fill bits before an EOL", kCompressionT4, 4, 16,
         "0000 " + eol + "1000 11 01000 0000000 " + eol + "0111 00000111", FILTER_OK,
         {"...##...........", "..##############"}},
        {"T.4 1-D: an EOL inside a row completes it white", kCompressionT4, 0, 16,
         eol + "1000 " + eol + "1000 010 01100 " + eol, FILTER_OK, {"................", "...#............"}},
        {"T.4 1-D without EOLs: the search for one reaches the end, refused", kCompressionT4, 0, 16,
         "1000 11 01000 1000 11 01000", FILTER_ERR_BAD_DATA, {"................", ""}},
        {"T.4 2-D: the tag bit chooses 1-D, then 2-D", kCompressionT4, 1, 16,
         eol + "1 1000 0000111 000111 " + eol + "0 1 010 1", FILTER_OK,
         {"...############.", "...###########.."}},
        {"T.4 2-D: an EOL at a mode code ends the row in its colour", kCompressionT4, 1, 16,
         eol + "0 010 " + eol + "1 1000 010 01100", FILTER_OK, {"...............#", "...#............"}},
        {"T.4 1-D: runs past the width are cut, the rest white", kCompressionT4, 0, 16,
         eol + "1000 000011000 000", FILTER_OK, {"................"}},
        {"T.4 1-D: an invalid code completes the row white; the next starts at the next EOL",
         kCompressionT4, 0, 16, eol + "1000 11 00 0000001 0 " + eol + "1000 11 01000", FILTER_OK,
         {"...##...........", "...##..........."}},
    };
    for (const SegmentCase &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t rows = static_cast<uint32_t>(c.rows.size());
        const uint32_t rowBytes = (c.width + 7) / 8;
        Bytes data = Bits(c.bits);
        Bytes out(rows * rowBytes, 0xA5);
        FaxSegment segment = {data.data(), static_cast<uint32_t>(data.size()), c.compression, c.options, 0,
                              c.width, rows};
        uint32_t rowsDecoded = 99;
        FilterReason reason = FILTER_REASON_NONE;
        EXPECT_EQ(DecodeFaxSegment(&segment, out.data(), rowBytes, &rowsDecoded, &reason), c.result);
        EXPECT_EQ(reason, c.result == FILTER_OK ? FILTER_REASON_NONE : FILTER_REASON_DAMAGED_CODES);
        uint32_t written = 0;
        for (uint32_t y = 0; y < rows; y++) {
            if (c.rows[y].empty()) {
                EXPECT_EQ(Bytes(out.begin() + y * rowBytes, out.begin() + (y + 1) * rowBytes), Bytes(rowBytes, 0xA5))
                    << "row " << y << " left as it was";
            } else {
                EXPECT_EQ(Row(out.data() + y * rowBytes, c.width), c.rows[y]) << "row " << y;
                written = y + 1;
            }
        }
        EXPECT_EQ(rowsDecoded, written);
    }
}

TEST(CcittSegment, FillOrderTwoReadsEachByteFromItsLeastSignificantBit) {
    Bytes data = Bits(std::string(kEol) + "1 1000 0000111 000111 " + kEol + "0 1 010 1");
    for (uint8_t &b : data) {
        uint8_t reversed = 0;
        for (int i = 0; i < 8; i++) reversed |= static_cast<uint8_t>((b >> i & 1) << (7 - i));
        b = reversed;
    }
    Bytes out(4, 0);
    FaxSegment segment = {data.data(), static_cast<uint32_t>(data.size()), kCompressionT4, 1, 1, 16, 2};
    uint32_t rowsDecoded = 0;
    FilterReason reason = FILTER_REASON_NONE;
    ASSERT_EQ(DecodeFaxSegment(&segment, out.data(), 2, &rowsDecoded, &reason), FILTER_OK);
    EXPECT_EQ(rowsDecoded, 2u);
    EXPECT_EQ(Row(out.data(), 16), "...############.");
    EXPECT_EQ(Row(out.data() + 2, 16), "...###########..");
}

TEST(CcittSegment, RefusedOptionsAndCompressions) {
    struct Case {
        const char *name;
        uint32_t compression, options;
        FilterResult result;
        FilterReason reason;
    };
    const Case cases[] = {
        {"T.4 uncompressed mode", kCompressionT4, 2, FILTER_ERR_COMPRESSION, FILTER_REASON_FAX_OPTIONS},
        {"T.4 unknown option bit", kCompressionT4, 8, FILTER_ERR_COMPRESSION, FILTER_REASON_FAX_OPTIONS},
        {"T.6 uncompressed mode", kCompressionT6, 2, FILTER_ERR_COMPRESSION, FILTER_REASON_FAX_OPTIONS},
        {"T.6 unknown option bit", kCompressionT6, 1, FILTER_ERR_COMPRESSION, FILTER_REASON_FAX_OPTIONS},
        {"modified Huffman, the row codec's", kCompressionModifiedHuffman, 0, FILTER_ERR_COMPRESSION,
         FILTER_REASON_COMPRESSION},
        {"LZW", kCompressionLzw, 0, FILTER_ERR_COMPRESSION, FILTER_REASON_COMPRESSION},
    };
    Bytes data = Bits("1 1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(2, 0xA5);
        FaxSegment segment = {data.data(), 1, c.compression, c.options, 0, 16, 1};
        uint32_t rowsDecoded = 99;
        FilterReason reason = FILTER_REASON_NONE;
        EXPECT_EQ(DecodeFaxSegment(&segment, out.data(), 2, &rowsDecoded, &reason), c.result);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(rowsDecoded, 0u);
        EXPECT_EQ(out, Bytes(2, 0xA5));
    }
    Bytes out(2, 0xA5);
    FaxSegment empty = {data.data(), 0, kCompressionT6, 0, 0, 16, 1};
    uint32_t rowsDecoded = 99;
    FilterReason reason = FILTER_REASON_NONE;
    EXPECT_EQ(DecodeFaxSegment(&empty, out.data(), 2, &rowsDecoded, &reason), FILTER_ERR_BAD_DATA);
    EXPECT_EQ(reason, FILTER_REASON_DAMAGED_CODES);
    EXPECT_EQ(rowsDecoded, 0u);
    EXPECT_EQ(out, Bytes(2, 0xA5));
}

// A row of 32 pixels holds at most 32 runs in one-dimensional coding: one
// more (a white 0 first) refuses the segment, the row left as it was.
TEST(CcittSegment, ARowOfMoreRunsThanLibtiffHoldsIsRefused) {
    std::string pairs;
    for (int i = 0; i < 15; i++) pairs += "000111 010 ";   // white 1, black 1
    // 32 runs: (white 1, black 1) 16 times; 33: white 0, black 1, 15 pairs, white 1.
    for (bool more : {false, true}) {
        SCOPED_TRACE(more ? "33 runs" : "32 runs");
        std::string codes = std::string(kEol) + (more ? "00110101 010 " + pairs + "000111"
                                                      : "000111 010 " + pairs);
        Bytes data = Bits(codes);
        Bytes out(4, 0xA5);
        FaxSegment segment = {data.data(), static_cast<uint32_t>(data.size()), kCompressionT4, 0, 0, 32, 1};
        uint32_t rowsDecoded = 99;
        FilterReason reason = FILTER_REASON_NONE;
        FilterResult result = DecodeFaxSegment(&segment, out.data(), 4, &rowsDecoded, &reason);
        if (more) {
            EXPECT_EQ(result, FILTER_ERR_BAD_DATA);
            EXPECT_EQ(rowsDecoded, 0u);
            EXPECT_EQ(out, Bytes(4, 0xA5));
        } else {
            EXPECT_EQ(result, FILTER_OK);
            EXPECT_EQ(Row(out.data(), 32), ".#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#");
        }
    }
}

// Floods of codes that never finish a row or an image: each ends after work
// in proportion to its bits and rows.
TEST(CcittSegment, FloodsOfCodesEndAfterLinearWork) {
    struct Case {
        const char *name;
        uint32_t compression, width, rows;
        const char *start;
        const char *unit;   // repeated over the rest of the segment
    };
    const Case cases[] = {
        {"T.6 pass modes", kCompressionT6, 1 << 20, 4, "", "0001"},
        {"T.6 vertical modes back and forth", kCompressionT6, 64, 1000, "", "011 010"},
        {"T.6 horizontal modes of empty runs", kCompressionT6, 1 << 20, 4, "", "001 00110101 0000110111"},
        {"T.4 1-D white make-up codes of 2560", kCompressionT4, 1 << 20, 2, kEol, "000000011111"},
        {"T.4 fill without an EOL", kCompressionT4, 64, 100, "", "0000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.start;
        while (text.size() < 8 * 60000) text += c.unit;
        Bytes data = Bits(text);
        const uint32_t rowBytes = (c.width + 7) / 8;
        Bytes out(static_cast<size_t>(c.rows) * rowBytes);
        FaxSegment segment = {data.data(), static_cast<uint32_t>(data.size()), c.compression, 0, 0, c.width, c.rows};
        uint32_t rowsDecoded = 0;
        FilterReason reason = FILTER_REASON_NONE;
        uint64_t work = 0;
        FilterResult result = DecodeFaxSegmentCounted(&segment, out.data(), rowBytes, &rowsDecoded, &reason, &work);
        EXPECT_TRUE(result == FILTER_OK || result == FILTER_ERR_BAD_DATA) << result;
        uint64_t capacity = 2 * ((c.width + 31) / 32 * 32ull);
        EXPECT_LE(work, 2 * 8 * data.size() + c.rows * (rowBytes + capacity + 64));
    }
}

}  // namespace
