#include "codecs/lzw_strip.h"

#include <assert.h>
#include <string.h>

#include "base/work_meter.h"

namespace {

// The strip's bits, most significant first: the last `count` bits of a
// reservoir of the machine's word (32 bits on the 32-bit DLL, where a 64-bit
// one would take two registers) are the next ones of the stream; the bits
// above them are spent. Kept at the bottom, a code costs one shift by the
// count and one mask.
typedef uintptr_t Reservoir;
const uint32_t kReservoirBits = sizeof(Reservoir) * 8;

// sizeof(Reservoir) bytes, the first one the most significant.
inline Reservoir LoadBigEndian(const uint8_t *p) {
    Reservoir word;
    memcpy(&word, p, sizeof word);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return sizeof word == 8 ? static_cast<Reservoir>(__builtin_bswap64(word))
                            : static_cast<Reservoir>(__builtin_bswap32(static_cast<uint32_t>(word)));
#else
    word = 0;
    for (size_t i = 0; i < sizeof word; i++) word = word << 8 | p[i];
    return word;
#endif
}

struct CodeReader {
    const uint8_t *in;
    uint32_t bytesLeft;   // strip bytes not yet taken into the reservoir
    uint32_t padLeft;     // 1 while the zero low byte of an odd count is to come
    Reservoir bits;
    uint32_t count;
};

// The next code of `width` bits (mask = 2^width - 1); EndOfInformation in
// place of a code that would need bits past the last 16-bit unit or end on
// its very last bit.
inline uint32_t ReadCode(CodeReader *reader, uint32_t width, uint32_t mask) {
    assert(width >= 9 && width <= 12 && mask == (1u << width) - 1);
    assert(reader->count <= kReservoirBits);
    if (reader->count <= width) {
        if (reader->bytesLeft >= sizeof(Reservoir)) {
            // As many whole bytes as fit beside the bits still unread.
            uint32_t taken = (kReservoirBits - 1 - reader->count) >> 3;
            Reservoir word = LoadBigEndian(reader->in);
            reader->bits = reader->bits << (8 * taken) | word >> (kReservoirBits - 8 * taken);
            reader->in += taken;
            reader->bytesLeft -= taken;
            reader->count += 8 * taken;
        } else {
            while (reader->count <= kReservoirBits - 8 && (reader->bytesLeft | reader->padLeft) != 0) {
                Reservoir byte = 0;
                if (reader->bytesLeft != 0) {
                    byte = *reader->in++;
                    reader->bytesLeft--;
                } else {
                    reader->padLeft = 0;
                }
                reader->bits = reader->bits << 8 | byte;
                reader->count += 8;
            }
            if (reader->count <= width) return LZW_END_OF_INFORMATION;
        }
        // The refill leaves more bits than a code takes: the shift below
        // stays inside the reservoir.
        assert(reader->count > width && reader->count <= kReservoirBits);
    }
    reader->count -= width;
    return static_cast<uint32_t>(reader->bits >> reader->count) & mask;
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
    for (size_t c = LZW_FIRST_STRING_CODE; c < end; c++) table->lengths[c] = kNoString;
}

}  // namespace

// One pass, with nothing between the file's bytes and the strip's. Bytes and
// strings take one road, told apart by one test of room and no branch of
// their own: on a photograph the two come in no order a branch predictor can
// learn, and its misses cost more than copying a byte as a string. On the
// benchmark's 4000 x 3000 RGB photograph: 94 instructions per pixel under
// callgrind and 40 ms a call, where a branch for each kind took 78 and 120
// ms, the three passes (unpack into a code array, expand along prefix chains
// backwards) 178 and 144 ms, and libtiff takes 111 and 120 ms.
FilterResult DecodeLzwStrip(LzwTable *table, const uint8_t *input, uint32_t byteCount,
                            uint8_t *output, uint32_t capacity, uint32_t *writtenOut) {
    assert(capacity <= LZW_MAX_CAPACITY);
    *writtenOut = 0;
    if (byteCount == 0) return FILTER_ERR_BAD_DATA;
    CodeReader reader = {input, byteCount, byteCount & 1, 0, 0};
    // Both arrays are reached through `table`: one register for the two.
    uint8_t *out = output;   // where the next string goes
    uint32_t room = capacity;  // bytes from out to the end of the strip
    // Indexes of the table in the machine's word, so that none needs widening.
    size_t nextCode = table->definedEnd;
    FilterResult result = FILTER_OK;
    if (ReadCode(&reader, 9, 511) != LZW_CLEAR_CODE) return FILTER_ERR_BAD_DATA;
    for (;;) {
        // After a ClearCode: 9-bit codes, and the first code of the run
        // stands for one byte. Any larger one would reach stale entries.
        ForgetEntries(table, nextCode);
        nextCode = LZW_FIRST_STRING_CODE;
        uint32_t clears = 1;
        size_t code;
        do {
            code = ReadCode(&reader, 9, 511);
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
        uint32_t mask = 511;
        size_t widthStep = 511;
        for (;;) {
            code = ReadCode(&reader, width, mask);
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
                    code = ReadCode(&reader, 12, 4095);
                    if (code == LZW_CLEAR_CODE) break;
                    if (code != LZW_END_OF_INFORMATION) result = FILTER_ERR_BAD_DATA;
                    goto done;
                }
                width++;
                mask = 2 * mask + 1;
                widthStep = width == 12 ? 4094 : 2 * widthStep + 1;
            }
        }
    }
done:
    MeterCodeBytes(byteCount - reader.bytesLeft);
    table->definedEnd = static_cast<uint32_t>(nextCode);
    *writtenOut = static_cast<uint32_t>(out - output);
    return result;
}
