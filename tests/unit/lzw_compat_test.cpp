// The first writers' LZW (codes least significant bit first, the width
// changing late): an encoder written here from that description, and the
// decoder's bounds. libtiff's own compat image is in the extended
// differential tests.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "codecs/lzw_compat.h"

namespace {

// Codes packed from each byte's low bit up; the width grows once the
// decoder's next free entry reaches 2^width, which is when the encoder, one
// entry ahead of it, has defined 2^width + 1; ClearCode when the table is
// full.
std::vector<uint8_t> EncodeCompat(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    uint32_t count = 0, width = 9, next = 258;
    auto put = [&](uint32_t code) {
        bits |= (uint64_t)code << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    std::vector<std::vector<uint8_t>> table;
    auto reset = [&] {
        table.assign(256, {});
        for (int c = 0; c < 256; c++) table[c] = {static_cast<uint8_t>(c)};
        table.resize(258);
        width = 9;
        next = 258;
    };
    reset();
    put(256);
    std::vector<uint8_t> current;
    auto find = [&](const std::vector<uint8_t> &s) -> int {
        for (size_t i = 0; i < table.size(); i++)
            if ((i < 256 || i >= 258) && table[i] == s) return static_cast<int>(i);
        return -1;
    };
    for (uint8_t byte : data) {
        std::vector<uint8_t> longer = current;
        longer.push_back(byte);
        if (find(longer) >= 0) {
            current = longer;
            continue;
        }
        put(static_cast<uint32_t>(find(current)));
        table.push_back(longer);
        next++;
        if (next == (1u << width) + 1 && width < 12) width++;
        if (next == 4094) {
            put(256);
            reset();
        }
        current = {byte};
    }
    if (!current.empty()) put(static_cast<uint32_t>(find(current)));
    put(257);
    if (count > 0) out.push_back(static_cast<uint8_t>(bits));
    return out;
}

TEST(CompatLzw, DecodesWhatTheFirstWritersEncoded) {
    CompatLzwTable table;
    for (uint32_t size : {1u, 7u, 600u, 3000u}) {
        std::vector<uint8_t> data(size);
        for (uint32_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>((i * 7 / 5) % 13 + (i % 97 == 0));
        std::vector<uint8_t> coded = EncodeCompat(data);
        ASSERT_TRUE(IsCompatLzw(coded.data(), static_cast<uint32_t>(coded.size())));
        std::vector<uint8_t> out(size + 16, 0xEE);
        uint32_t written = 0;
        EXPECT_EQ(DecodeCompatLzwSegment(&table, coded.data(), static_cast<uint32_t>(coded.size()),
                                         out.data(), size, &written),
                  FILTER_OK);
        EXPECT_EQ(written, size);
        EXPECT_TRUE(memcmp(out.data(), data.data(), size) == 0) << size;
        EXPECT_EQ(out[size], 0xEE);   // nothing past the capacity
    }
}

// Room for less than the data: the strings that fit and the head of the one
// that crosses the end, exactly up to it, nothing beyond.
TEST(CompatLzw, StringCrossingTheEndKeepsItsHead) {
    CompatLzwTable table;
    std::vector<uint8_t> data(600);
    for (uint32_t i = 0; i < 600; i++) data[i] = static_cast<uint8_t>(i < 9 ? i : 'a');
    const std::vector<uint8_t> coded = EncodeCompat(data);
    for (uint32_t capacity = 0; capacity <= 64; capacity++) {
        std::vector<uint8_t> out(capacity + 1, 0xEE);
        uint32_t written = 0;
        EXPECT_EQ(DecodeCompatLzwSegment(&table, coded.data(), static_cast<uint32_t>(coded.size()),
                                         out.data(), capacity, &written),
                  FILTER_OK);
        EXPECT_EQ(written, capacity);
        EXPECT_TRUE(memcmp(out.data(), data.data(), capacity) == 0) << capacity;
        EXPECT_EQ(out[capacity], 0xEE) << capacity;
    }
}

TEST(CompatLzw, DamagedStreamsAreRefused) {
    CompatLzwTable table;
    uint8_t out[64];
    uint32_t written = 0;
    // ClearCode, then code 300, which names nothing yet.
    const uint8_t undefined[] = {0x00, 0x59, 0x02, 0x00};
    EXPECT_EQ(DecodeCompatLzwSegment(&table, undefined, sizeof undefined, out, sizeof out, &written),
              FILTER_ERR_BAD_DATA);
    // Nothing but ClearCodes: refused after a short run, not read to the end.
    std::vector<uint8_t> clears;
    for (int i = 0; i < 200; i++) {
        // 256 in 9 bits, eight of them in nine bytes.
        const uint8_t nine[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
        clears.insert(clears.end(), nine, nine + 9);
    }
    EXPECT_EQ(DecodeCompatLzwSegment(&table, clears.data(), static_cast<uint32_t>(clears.size()), out,
                                     sizeof out, &written),
              FILTER_ERR_BAD_DATA);
    EXPECT_FALSE(IsCompatLzw(clears.data(), 1));
    const uint8_t msbFirst[] = {0x80, 0x00};   // TIFF's LZW ClearCode
    EXPECT_FALSE(IsCompatLzw(msbFirst, 2));
}

}  // namespace
