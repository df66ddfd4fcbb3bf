// InflateSegment over zlib streams made here: whole, short, cut, overlong,
// damaged, and a bomb.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/deflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Rows of a smooth ramp with a little noise, as a photograph's strip.
Bytes Pixels(uint32_t size) {
    Bytes pixels(size);
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < size; i++) {
        noise = noise * 1103515245u + 12345u;
        pixels[i] = static_cast<uint8_t>(i / 7 + (noise >> 29));
    }
    return pixels;
}

Bytes Deflate(const Bytes &raw, int level = 6) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes stream(size);
    EXPECT_EQ(compress2(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
    stream.resize(size);
    return stream;
}

// The stream with the bits of mask flipped in one byte.
Bytes Spoilt(Bytes stream, size_t at, uint8_t mask) {
    stream.at(at) ^= mask;
    return stream;
}

struct Outcome {
    FilterResult result;
    uint32_t produced;
    FilterReason reason;
    Bytes out;
};

// Inflates into a buffer of outSize bytes, all 0xEE before the call: through
// `inflater` when given, else through InflateSegment.
Outcome Inflate(const Bytes &stream, uint32_t outSize, Inflater *inflater = nullptr) {
    Outcome outcome{0, 0xFFFFFFFFu, FILTER_REASON_NONE, Bytes(outSize, 0xEE)};
    const uint32_t size = static_cast<uint32_t>(stream.size());
    outcome.result = inflater != nullptr
                         ? InflateSegmentWith(inflater, stream.data(), size, outcome.out.data(),
                                              outSize, &outcome.produced, &outcome.reason)
                         : InflateSegment(stream.data(), size, outcome.out.data(), outSize,
                                          &outcome.produced, &outcome.reason);
    return outcome;
}

TEST(InflateSegment, TableOfStreams) {
    const Bytes raw = Pixels(30000);
    const Bytes stream = Deflate(raw);
    ASSERT_GT(stream.size(), 100u);
    // The first block's type 3, which does not exist.
    const Bytes badBlockType = Spoilt(stream, 2, ~stream[2] & 0x06);
    const Bytes badChecksum = Spoilt(stream, stream.size() - 1, 0x01);
    const Bytes badHeader = Spoilt(stream, 1, 0x01);   // the check bits no longer divide by 31
    const Bytes cut(stream.begin(), stream.begin() + stream.size() / 2);
    const Bytes stored = Deflate(raw, 0);
    const Bytes storedCut(stored.begin(), stored.begin() + 20011);   // 2 + 5 header bytes + 20004
    const Bytes storedShort(stored.begin(), stored.begin() + 107);
    // Two stored blocks of 65535 and 34465 bytes; the second's length check spoilt.
    const Bytes longRaw = Pixels(100000);
    const Bytes storedDamaged = Spoilt(Deflate(longRaw, 0), 2 + 5 + 65535 + 3, 0xFF);

    struct Case {
        const char *name;
        const Bytes &stream;
        const Bytes &raw;
        uint32_t outSize;
        FilterResult result;
        uint32_t produced;   // ~0u: only less than outSize
    } cases[] = {
        {"whole", stream, raw, 30000, FILTER_OK, 30000},
        {"room to spare", stream, raw, 40000, FILTER_OK, 30000},
        {"longer than the room", stream, raw, 12345, FILTER_OK, 12345},
        {"one byte of room", stream, raw, 1, FILTER_OK, 1},
        {"data cut short", cut, raw, 30000, FILTER_OK, ~0u},
        {"stored blocks cut short", storedCut, raw, 30000, FILTER_OK, 20004},
        {"stored blocks longer than the room", stored, raw, 1000, FILTER_OK, 1000},
        {"a block type that does not exist", badBlockType, raw, 30000, FILTER_ERR_BAD_DATA, 0},
        {"damaged after one block", storedDamaged, longRaw, 100000, FILTER_ERR_BAD_DATA, 65535},
        {"bad checksum", badChecksum, raw, 30000, FILTER_ERR_BAD_DATA, 30000},
        {"bad header", badHeader, raw, 30000, FILTER_ERR_BAD_DATA, 0},
        // Rooms under 512 bytes, which zlib alone fills.
        {"small room", stream, raw, 300, FILTER_OK, 300},
        {"small room, stored data cut short", storedShort, raw, 511, FILTER_OK, 100},
        {"small room, a block type that does not exist", badBlockType, raw, 100, FILTER_ERR_BAD_DATA, 0},
    };
    // One inflater for all the cases, in turn after damaged streams: each
    // case as through a fresh one.
    Inflater inflater;
    FilterReason reason = FILTER_REASON_NONE;
    ASSERT_EQ(OpenInflater(&inflater, &reason), FILTER_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = Inflate(c.stream, c.outSize);
        Outcome reused = Inflate(c.stream, c.outSize, &inflater);
        EXPECT_EQ(reused.result, outcome.result);
        EXPECT_EQ(reused.produced, outcome.produced);
        EXPECT_EQ(reused.reason, outcome.reason);
        EXPECT_EQ(memcmp(reused.out.data(), outcome.out.data(),
                         outcome.produced <= c.outSize ? outcome.produced : 0), 0);
        EXPECT_EQ(outcome.result, c.result);
        if (c.produced == ~0u) {
            EXPECT_LT(outcome.produced, c.outSize);
        } else {
            EXPECT_EQ(outcome.produced, c.produced);
        }
        EXPECT_EQ(outcome.reason,
                  c.result == FILTER_OK ? FILTER_REASON_NONE : FILTER_REASON_DAMAGED_CODES);
        // What is reported written is the stream's own start.
        uint32_t valid = outcome.produced <= c.outSize ? outcome.produced : 0;
        EXPECT_EQ(memcmp(outcome.out.data(), c.raw.data(), valid), 0);
    }
    CloseInflater(&inflater);
    EXPECT_EQ(inflater.decompressor, nullptr);
    CloseInflater(&inflater);   // a closed one again: nothing to do
}

TEST(InflateSegment, EmptyInputAndNoRoom) {
    uint8_t out[4] = {1, 2, 3, 4};
    uint32_t produced = 99;
    FilterReason reason = FILTER_REASON_NONE;
    EXPECT_EQ(InflateSegment(nullptr, 0, out, 4, &produced, &reason), FILTER_OK);
    EXPECT_EQ(produced, 0u);
    const Bytes stream = Deflate(Pixels(100));
    EXPECT_EQ(InflateSegment(stream.data(), static_cast<uint32_t>(stream.size()), nullptr, 0,
                             &produced, &reason),
              FILTER_OK);
    EXPECT_EQ(produced, 0u);
}

// Sixteen megabytes of zeros in about 16 KB: inflating stops at the room.
TEST(InflateSegment, BombEndsAtTheRoom) {
    const Bytes stream = Deflate(Bytes(16u << 20, 0), 9);
    ASSERT_LT(stream.size(), 20000u);
    Outcome outcome = Inflate(stream, 4096);
    EXPECT_EQ(outcome.result, FILTER_OK);
    EXPECT_EQ(outcome.produced, 4096u);
    EXPECT_EQ(outcome.out, Bytes(4096, 0));
}

}  // namespace

namespace {

// What the inflater read: the stream's own length when it ends, though
// bytes follow it (libdeflate's count), and what zlib took when the room
// fills first.
TEST(InflateSegment, ConsumedIsTheInputTheStreamTook) {
    const Bytes raw = Pixels(30000);
    const Bytes stream = Deflate(raw);
    Bytes followed = stream;
    followed.insert(followed.end(), 100, 0xAB);
    Bytes out(raw.size() + 10);
    uint32_t produced = 0, consumed = 0;
    FilterReason reason = FILTER_REASON_NONE;
    ASSERT_EQ(InflateSegment(followed.data(), static_cast<uint32_t>(followed.size()), out.data(),
                             static_cast<uint32_t>(out.size()), &produced, &reason, &consumed),
              FILTER_OK);
    EXPECT_EQ(produced, raw.size());
    EXPECT_EQ(consumed, stream.size());

    // Room for half: fewer bytes read than the stream has, more than none.
    ASSERT_EQ(InflateSegment(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), 15000,
                             &produced, &reason, &consumed),
              FILTER_OK);
    EXPECT_EQ(produced, 15000u);
    EXPECT_GT(consumed, 0u);
    EXPECT_LT(consumed, stream.size());
}

}  // namespace
