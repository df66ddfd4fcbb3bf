#include "codecs/lzw_strip.h"

#include <assert.h>
#include <string.h>

#include "base/work_meter.h"

namespace {

// The strip's bits, most significant first, read at a bit position: a code
// is the `width` bits that start `bit` bits into the byte at `at`, taken from
// the four bytes there in one load. No reservoir is kept: on the 32-bit DLL a
// reservoir of 32 bits needs refilling every second code, while a position
// costs the same load and shifts for every code on either width.
struct CodeReader {
    const uint8_t *at;        // the byte that holds the next bit
    uint32_t bit;             // bits of *at already taken: 0 to 7
    const uint8_t *fastEnd;   // at < fastEnd: the four bytes at `at` lie in the strip
    const uint8_t *end;       // one past the strip's last byte
    uint32_t pad;             // 1 with an odd count: a zero byte follows the strip
};

void StartCodeReader(CodeReader *reader, const uint8_t *input, uint32_t byteCount) {
    reader->at = input;
    reader->bit = 0;
    reader->end = input + byteCount;
    reader->fastEnd = byteCount >= 4 ? input + byteCount - 3 : input;
    reader->pad = byteCount & 1;
}

// The four bytes at p, the first one the most significant.
inline uint32_t LoadBigEndian(const uint8_t *p) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(word);
#else
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
#endif
}

// The four bytes at the reader's position near the strip's end, zero past it
// (the pad byte of an odd count too); false when the stream has no more than
// `width` bits left, so that the code would need bits past the last 16-bit
// unit or end on its very last bit.
bool LoadNearTheEnd(const CodeReader *reader, uint32_t width, uint32_t *word) {
    assert(reader->at <= reader->end);
    const uint32_t ahead = static_cast<uint32_t>(reader->end - reader->at);   // below 4
    if (8 * (ahead + reader->pad) - reader->bit <= width) return false;
    uint32_t value = 0;
    for (uint32_t k = 0; k < 4; k++) value = value << 8 | (k < ahead ? reader->at[k] : 0);
    *word = value;
    return true;
}

// The strip bytes the codes read so far took a bit of.
inline uint32_t BytesTaken(const CodeReader *reader, const uint8_t *input) {
    const uint8_t *past = reader->at + (reader->bit != 0 && reader->at < reader->end);
    return static_cast<uint32_t>(past - input);
}

// The next code of `width` bits; EndOfInformation in place of a code that
// would need bits past the last 16-bit unit or end on its very last bit.
inline uint32_t ReadCode(CodeReader *reader, uint32_t width) {
    assert(width >= 9 && width <= 12 && reader->bit <= 7);
    uint32_t word;
    if (reader->at < reader->fastEnd) {
        // The code's last bit lies at most 7 + 12 bits on, inside the load
        // and before the stream's last bit.
        word = LoadBigEndian(reader->at);
    } else if (!LoadNearTheEnd(reader, width, &word)) {
        return LZW_END_OF_INFORMATION;
    }
    uint32_t code = (word << reader->bit) >> (32 - width);
    uint32_t bit = reader->bit + width;
    reader->at += bit >> 3;
    reader->bit = bit & 7;
    return code;
}

// Byte i at index i, and seven more so that any of them can be copied eight
// bytes at a time like a string of the output.
struct SingleBytes {
    uint8_t bytes[256 + 7];
};

constexpr SingleBytes MakeSingleBytes() {
    SingleBytes table{};
    for (uint32_t i = 0; i < 256; i++) table.bytes[i] = static_cast<uint8_t>(i);
    return table;
}

constexpr SingleBytes kSingleBytes = MakeSingleBytes();

// Copies a string from where it last appeared, eight bytes at a time. Each
// chunk is loaded before it is stored, and the source ends at or before the
// destination, so every byte that matters is final when it is read; up to
// seven bytes after the string are scratch, which the next string overwrites.
inline void CopyString(uint8_t *destination, const uint8_t *source, uint32_t length) {
    uint64_t chunk;
    memcpy(&chunk, source, 8);   // most strings are this short
    memcpy(destination, &chunk, 8);
    for (uint32_t i = 8; i < length; i += 8) {
        memcpy(&chunk, source + i, 8);
        memcpy(destination + i, &chunk, 8);
    }
}

}  // namespace

// Longer than any room, so that the one test of room that every code takes
// also catches the codes that name no string: ClearCode, EndOfInformation,
// and every entry not defined since the last ClearCode.
const uint32_t kNoString = 0x80000000u;
static_assert(kNoString > LZW_MAX_CAPACITY, "no room may hold a code that names no string");

void InitLzwTable(LzwTable *table) {
    for (uint32_t c = 0; c < 256; c++) {
        table->starts[c] = kSingleBytes.bytes + c;
        table->lengths[c] = 1;
    }
    for (uint32_t c = LZW_CLEAR_CODE; c < LZW_TABLE_SIZE; c++) {
        table->starts[c] = kSingleBytes.bytes;
        table->lengths[c] = kNoString;
    }
    table->definedEnd = LZW_FIRST_STRING_CODE;
}

namespace {

// Forgets the entries defined since the last ClearCode, 258 up to `end`: a
// cost of one store for every code that defined one.
inline void ForgetEntries(LzwTable *table, size_t end) {
    // Four at a time: the 32-bit DLL has no vector stores to do it for us.
    size_t c = LZW_FIRST_STRING_CODE;
    for (; c + 4 <= end; c += 4) {
        table->lengths[c] = kNoString;
        table->lengths[c + 1] = kNoString;
        table->lengths[c + 2] = kNoString;
        table->lengths[c + 3] = kNoString;
    }
    for (; c < end; c++) table->lengths[c] = kNoString;
}

}  // namespace

// One pass, with nothing between the file's bytes and the strip's. Bytes and
// strings take one road, told apart by one test of room and no branch of
// their own: on a photograph the two come in no order a branch predictor can
// learn, and its misses cost more than copying a byte as a string. On the
// benchmark's 4000 x 3000 RGB photograph: 94 instructions per pixel under
// callgrind and 40 ms a call, where a branch for each kind took 78 and 120
// ms, the three passes (unpack into a code array, expand along prefix chains
// backwards) 178 and 144 ms, and libtiff takes 111 and 120 ms. The code
// reader and the four-at-a-time forgetting are for the 32-bit DLL, whose
// seven registers hold less of this loop: 150 to 128 instructions per pixel
// in an i686 build (64-bit: 94 to 96), and WIC's time over ours under Wine
// from 1.58 to 2.04-2.13 on that photograph.
FilterResult DecodeLzwStrip(LzwTable *table, const uint8_t *input, uint32_t byteCount,
                            uint8_t *output, uint32_t capacity, uint32_t *writtenOut) {
    assert(capacity <= LZW_MAX_CAPACITY);
    *writtenOut = 0;
    if (byteCount == 0) return FILTER_ERR_BAD_DATA;
    CodeReader reader;
    StartCodeReader(&reader, input, byteCount);
    // Both arrays are reached through `table`: one register for the two.
    uint8_t *out = output;   // where the next string goes
    uint32_t room = capacity;  // bytes from out to the end of the strip
    // Indexes of the table in the machine's word, so that none needs widening.
    size_t nextCode = table->definedEnd;
    FilterResult result = FILTER_OK;
    if (ReadCode(&reader, 9) != LZW_CLEAR_CODE) return FILTER_ERR_BAD_DATA;
    for (;;) {
        // After a ClearCode: 9-bit codes, and the first code of the run
        // stands for one byte. Any larger one would reach stale entries.
        ForgetEntries(table, nextCode);
        nextCode = LZW_FIRST_STRING_CODE;
        uint32_t clears = 1;
        size_t code;
        do {
            code = ReadCode(&reader, 9);
        } while (code == LZW_CLEAR_CODE && ++clears <= LZW_MAX_CLEAR_RUN);
        if (clears > LZW_MAX_CLEAR_RUN || code >= LZW_FIRST_STRING_CODE) {
            result = FILTER_ERR_BAD_DATA;
            goto done;
        }
        if (code == LZW_END_OF_INFORMATION || room == 0) goto done;
        *out = static_cast<uint8_t>(code);
        const uint8_t *previous = out;   // where the previous string begins
        out += 1;
        room -= 1;

        // The width follows the next free entry: TIFF's early change makes
        // the code read while entry 511 is next the first of 10 bits, and so
        // on up to 12 bits; the code read while entry 4094 is next would take
        // the width to 13 bits, so it must end the stream or restart it.
        uint32_t width = 9;
        size_t widthStep = 511;
        for (;;) {
            code = ReadCode(&reader, width);
            uint32_t length = table->lengths[code];
            if (length <= room) {
                // A byte or a string defined since the ClearCode.
                CopyString(out, table->starts[code], length);
            } else if (code == nextCode) {
                // The string being defined: the previous one and its own
                // first byte.
                uint32_t previousLength = static_cast<uint32_t>(out - previous);
                length = previousLength + 1;
                if (length > room) goto done;
                CopyString(out, previous, previousLength);
                out[previousLength] = *previous;
            } else if (code == LZW_CLEAR_CODE) {
                break;
            } else if (code == LZW_END_OF_INFORMATION || code < nextCode) {
                goto done;   // the end, or a string with no room left
            } else {
                result = FILTER_ERR_BAD_DATA;
                goto done;
            }
            // The new entry is the previous string and this one's first byte,
            // which lie side by side in the output.
            table->starts[nextCode] = previous;
            table->lengths[nextCode] = static_cast<uint32_t>(out - previous) + 1;
            previous = out;
            out += length;
            room -= length;
            if (++nextCode == widthStep) {
                if (width == 12) {
                    code = ReadCode(&reader, 12);
                    if (code == LZW_CLEAR_CODE) break;
                    if (code != LZW_END_OF_INFORMATION) result = FILTER_ERR_BAD_DATA;
                    goto done;
                }
                width++;
                widthStep = width == 12 ? 4094 : 2 * widthStep + 1;
            }
        }
    }
done:
    MeterCodeBytes(BytesTaken(&reader, input));
    table->definedEnd = static_cast<uint32_t>(nextCode);
    *writtenOut = static_cast<uint32_t>(out - output);
    return result;
}
