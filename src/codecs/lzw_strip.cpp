#include "codecs/lzw_strip.h"

#include <assert.h>
#include <string.h>

#include "base/work_meter.h"

namespace {

// The strip's bits, most significant first, read at a bit position: a code
// is the `width` bits that start `pos` bits after `base`, taken from the four
// bytes at base + pos / 8 in one load. No reservoir is kept: on the 32-bit DLL
// a reservoir of 32 bits needs refilling every second code, and one position
// is one register where a byte pointer and a bit offset are two.
struct CodeReader {
    const uint8_t *base;      // the byte pos counts from
    uint32_t pos;             // bits taken since base
    uint32_t fastEnd;         // pos < fastEnd: the four bytes at base + pos / 8 lie in the strip
    const uint8_t *end;       // one past the strip's last byte
    uint32_t pad;             // 1 with an odd count: a zero byte follows the strip
    uint32_t word;            // what LoadSlowly loaded
};

// The most bytes one position spans before it is counted again from a later
// base, so that no bit count of a long strip overflows. Far below where it
// would (2^29 bytes), so that every strip of more than 4 KiB takes the rebasing, not only
// strips of hundreds of megabytes: one slow load in some 2700 codes.
const uint32_t kPositionSpan = 1u << 12;

// Counts the position from the byte that holds its next bit.
void Rebase(CodeReader *reader) {
    reader->base += reader->pos >> 3;
    reader->pos &= 7;
    const uint32_t ahead = static_cast<uint32_t>(reader->end - reader->base);
    const uint32_t fastBytes = ahead >= 4 ? ahead - 3 : 0;
    reader->fastEnd = 8 * (fastBytes < kPositionSpan ? fastBytes : kPositionSpan);
}

void StartCodeReader(CodeReader *reader, const uint8_t *input, uint32_t byteCount) {
    reader->base = input;
    reader->pos = 0;
    reader->end = input + byteCount;
    reader->pad = byteCount & 1;
    Rebase(reader);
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

// The word a code at a position at or past fastEnd starts in, as
// reader->word (rebasing the reader, so that the code starts in the word's
// first byte): the four bytes there, zero past the strip's end (the pad byte
// of an odd count too); false when the stream has no more than `width` bits
// left, so that the code would need bits past the last 16-bit unit or end on
// its very last bit. Kept out of line: inlined, its rebasing is computed
// ahead of the test for every code and spilled (docs/benchmarks.md, "The LZW
// strip kernel").
__attribute__((noinline)) bool LoadSlowly(CodeReader *reader, uint32_t width) {
    Rebase(reader);
    assert(reader->base <= reader->end);
    if (reader->pos < reader->fastEnd) {
        reader->word = LoadBigEndian(reader->base);
        return true;
    }
    const uint32_t ahead = static_cast<uint32_t>(reader->end - reader->base);   // below 4
    if (8 * (ahead + reader->pad) - reader->pos <= width) return false;
    uint32_t value = 0;
    for (uint32_t k = 0; k < 4; k++) value = value << 8 | (k < ahead ? reader->base[k] : 0);
    reader->word = value;
    return true;
}

// The strip bytes the codes read so far took a bit of (a code may end in the
// pad byte of an odd count, which is not the strip's).
inline uint32_t BytesTaken(const CodeReader *reader, const uint8_t *input) {
    const uint32_t taken = static_cast<uint32_t>(reader->base - input) + (reader->pos + 7) / 8;
    const uint32_t count = static_cast<uint32_t>(reader->end - input);
    return taken < count ? taken : count;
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

// Copies a string from where it last appeared, a machine word at a time (on
// the 32-bit DLL a chunk of eight bytes takes two registers the loop has no
// room for). Each chunk is loaded before it is stored, and the source ends at
// or before the destination, so every byte that matters is final when it is
// read; up to a word less one byte after the string is scratch, which the
// next string overwrites.
inline void CopyString(uint8_t *destination, const uint8_t *source, uint32_t length) {
    uintptr_t chunk;
    memcpy(&chunk, source, sizeof chunk);   // most strings are this short
    memcpy(destination, &chunk, sizeof chunk);
    for (uint32_t i = sizeof chunk; i < length; i += sizeof chunk) {
        memcpy(&chunk, source + i, sizeof chunk);
        memcpy(destination + i, &chunk, sizeof chunk);
    }
}

// The copies of CopyStringExactly on the 32-bit DLL: out of line, so that the
// kernel's loop keeps its registers.
__attribute__((noinline)) void CopyBytesOutOfLine(uint8_t *destination, const uint8_t *source,
                                                  uint32_t length) {
    memcpy(destination, source, length);
}

// Copies a string exactly: the strings that end within LZW_OUTPUT_SLACK bytes
// of an output without scratch (DecodeLzwStripExactly), a few a strip. The
// source ends at or before the destination. Where the copy lies decides how
// the kernel's loop keeps its registers: out of line in the i686 build,
// inline in the x86-64 one (whole words, a last word that overlaps the one
// before it, or a shorter string in pieces) (docs/benchmarks.md, "The LZW
// strip kernel").
inline void CopyStringExactly(uint8_t *destination, const uint8_t *source, uint32_t length) {
    if (sizeof(void *) == 4) {
        CopyBytesOutOfLine(destination, source, length);
        return;
    }
    uint64_t chunk;
    if (length >= sizeof chunk) {
        for (uint32_t i = 0; i + sizeof chunk < length; i += sizeof chunk) {
            memcpy(&chunk, source + i, sizeof chunk);
            memcpy(destination + i, &chunk, sizeof chunk);
        }
        memcpy(&chunk, source + length - sizeof chunk, sizeof chunk);
        memcpy(destination + length - sizeof chunk, &chunk, sizeof chunk);
        return;
    }
    uint32_t i = 0;
    if ((length & 4) != 0) {
        uint32_t word;
        memcpy(&word, source, 4);
        memcpy(destination, &word, 4);
        i = 4;
    }
    if ((length & 2) != 0) {
        uint16_t half;
        memcpy(&half, source + i, 2);
        memcpy(destination + i, &half, 2);
        i += 2;
    }
    if ((length & 1) != 0) destination[i] = source[i];
}

// Writes the head of a string that runs past the strip's end, up to the end,
// and returns the end: the strip's last pixels are the encoder's, however far
// its codes ran past the rows (a tile or strip encoded past the image's last
// row). The source ends at or before `out`.
__attribute__((noinline)) uint8_t *WriteHead(uint8_t *out, const uint8_t *source, uint8_t *end) {
    memcpy(out, source, static_cast<size_t>(end - out));
    return end;
}

}  // namespace

// Longer than any room, so that the one test of room that every code takes
// also catches the codes that name no string: ClearCode, EndOfInformation,
// and every entry not defined since the last ClearCode.
const uint32_t kNoString = 0x80000000u;
static_assert(kNoString > LZW_MAX_CAPACITY, "no room may hold a code that names no string");

namespace {

// The kernel's state where a table reaches its last entries without a
// ClearCode, read on with readFullTables.
struct FullTableState {
    CodeReader reader;
    LzwEntry *entries;
    LzwEntry *next;               // 4094 on entry
    uint8_t *out;
    uint8_t *end;                 // output + capacity
    uint32_t previousLength;
};

enum FullTableEnd { FULL_TABLE_CLEARED, FULL_TABLE_ENDED, FULL_TABLE_DAMAGED };

// Reads a stream on from its code of 13 bits, as libtiff does: 12-bit codes,
// entries 4094 and 4095 defined and no more, up to a ClearCode (the kernel
// then starts afresh), EndOfInformation, the end of the data or the first
// string that does not fit, whose head is written. Every string is copied
// exactly, so that nothing is written at or past `end`. Out of line and
// plain: few streams get here, and inline it takes registers from the
// kernel's loop on every code (rgb-lzw under callgrind).
__attribute__((noinline)) FullTableEnd DecodeWhileFull(FullTableState *state, uint32_t code) {
    CodeReader *reader = &state->reader;
    LzwEntry *const entries = state->entries;
    for (;;) {
        if (code == LZW_CLEAR_CODE) return FULL_TABLE_CLEARED;
        if (code == LZW_END_OF_INFORMATION) return FULL_TABLE_ENDED;
        LzwEntry *entry = entries + code;
        const uint8_t *source;
        uint32_t length;
        if (entry < state->next) {
            source = entry->start;
            length = entry->length;
        } else if (entry == state->next) {
            source = state->out - state->previousLength;
            length = state->previousLength + 1;
        } else {
            return FULL_TABLE_DAMAGED;
        }
        const uint32_t left = static_cast<uint32_t>(state->end - state->out);
        if (length > left) {
            state->out = WriteHead(state->out, source, state->end);
            return FULL_TABLE_ENDED;
        }
        if (entry == state->next) {
            memcpy(state->out, source, state->previousLength);
            state->out[state->previousLength] = *source;
        } else {
            memcpy(state->out, source, length);
        }
        if (state->next < entries + LZW_TABLE_SIZE) {
            state->next->start = state->out - state->previousLength;
            state->next->length = state->previousLength + 1;
            state->next++;
        }
        state->previousLength = length;
        state->out += length;
        if (reader->pos < reader->fastEnd) {
            reader->word = LoadBigEndian(reader->base + (reader->pos >> 3));
        } else if (!LoadSlowly(reader, 12)) {
            return FULL_TABLE_ENDED;
        }
        code = (reader->word << (reader->pos & 7)) >> 20;
        reader->pos += 12;
    }
}

}  // namespace

void InitLzwTable(LzwTable *table) {
    for (uint32_t c = 0; c < 256; c++) {
        table->entries[c].start = kSingleBytes.bytes + c;
        table->entries[c].length = 1;
    }
    for (uint32_t c = LZW_CLEAR_CODE; c < LZW_TABLE_SIZE; c++) {
        table->entries[c].start = kSingleBytes.bytes;
        table->entries[c].length = kNoString;
    }
    table->definedEnd = LZW_FIRST_STRING_CODE;
    table->readFullTables = 0;
}

namespace {

// Forgets the entries defined since the last ClearCode, 258 up to `end`: a
// cost of one store for every code that defined one.
inline void ForgetEntries(LzwTable *table, size_t end) {
    // Four at a time: the 32-bit DLL has no vector stores to do it for us.
    size_t c = LZW_FIRST_STRING_CODE;
    for (; c + 4 <= end; c += 4) {
        table->entries[c].length = kNoString;
        table->entries[c + 1].length = kNoString;
        table->entries[c + 2].length = kNoString;
        table->entries[c + 3].length = kNoString;
    }
    for (; c < end; c++) table->entries[c].length = kNoString;
}

}  // namespace

// One pass, with nothing between the file's bytes and the strip's. Bytes and
// strings take one road, told apart by one test of room and no branch of
// their own: on a photograph the two come in no order a branch predictor can
// learn, and its misses cost more than copying a byte as a string. The code
// reader and the four-at-a-time forgetting are for the 32-bit DLL, whose
// seven registers hold less of this loop, and so are one bit position in
// place of a byte pointer and bit offset, the slow load out of line, each
// entry's start and length side by side, the previous string kept as a
// length, word-wide string copies and the shift kept beside the width
// (docs/benchmarks.md, "The LZW strip kernel").
//
// kExactEnd: nothing is written at or past output + capacity. The strings are
// copied word-wide while their scratch stays LZW_OUTPUT_SLACK bytes short of
// the end (`room` counts the bytes before that point), and the few that end
// nearer are copied exactly in the branches that a string without room takes
// anyway, so that the loop of every string tests its room once, as without it.
// Not in the anonymous namespace: as a local template the i686 build of
// DecodeLzwStrip is slower (docs/benchmarks.md, "The LZW strip kernel").
template <bool kExactEnd>
FilterResult DecodeLzwStripBody(LzwTable *table, const uint8_t *input, uint32_t byteCount,
                                uint8_t *output, uint32_t capacity, uint32_t *writtenOut) {
    assert(capacity <= LZW_MAX_CAPACITY);
    *writtenOut = 0;
    if (byteCount == 0) return FILTER_ERR_BAD_DATA;
    CodeReader reader;
    StartCodeReader(&reader, input, byteCount);
    // The reader's position in locals whose address is never taken, so that
    // they stay in registers; the reader holds them only across a slow load.
    const uint8_t *base = reader.base;
    uint32_t pos = reader.pos;
    uint32_t fastEnd = reader.fastEnd;
    // The next code of `width` bits; EndOfInformation in place of a code that
    // would need bits past the last 16-bit unit or end on its very last bit.
    // `shift` is 32 - width, kept beside the width so that the loop does not
    // work it out for every code.
    auto readCode = [&](uint32_t width, uint32_t shift) -> uint32_t {
        assert(width >= 9 && width <= 12 && shift == 32 - width);
        uint32_t word;
        if (pos < fastEnd) {
            // The code's last bit lies at most 7 + 12 bits on, inside the
            // load and before the stream's last bit.
            word = LoadBigEndian(base + (pos >> 3));
        } else {
            reader.base = base;
            reader.pos = pos;
            if (!LoadSlowly(&reader, width)) return LZW_END_OF_INFORMATION;
            word = reader.word;
            base = reader.base;
            pos = reader.pos;
            fastEnd = reader.fastEnd;
        }
        const uint32_t code = (word << (pos & 7)) >> shift;
        pos += width;
        return code;
    };
    uint8_t *out = output;   // where the next string goes
    // Bytes from out to the end of the strip; with kExactEnd, to
    // LZW_OUTPUT_SLACK bytes before it (0 once out is nearer).
    uint32_t room = capacity;
    uint8_t *const end = output + capacity;
    if (kExactEnd) room = capacity > LZW_OUTPUT_SLACK ? capacity - LZW_OUTPUT_SLACK : 0;
    // Whether a string of `length` bytes fits between out and the end, where
    // `room` says no: the exact copies near the end.
    auto fitsExactly = [&](uint32_t length) {
        return kExactEnd && length <= static_cast<uint32_t>(end - out);
    };
    // The entries by pointer: one register reaches the next free entry, and a
    // code's entry is found once for its length and its start.
    LzwEntry *const entries = table->entries;
    LzwEntry *next = entries + table->definedEnd;
    FilterResult result = FILTER_OK;
    if (readCode(9, 23) != LZW_CLEAR_CODE) return FILTER_ERR_BAD_DATA;
    for (;;) {
        // After a ClearCode: 9-bit codes, and the first code of the run
        // stands for one byte. Any larger one would reach stale entries.
        ForgetEntries(table, static_cast<size_t>(next - entries));
        next = entries + LZW_FIRST_STRING_CODE;
        uint32_t clears = 1;
        uint32_t code;
        do {
            code = readCode(9, 23);
        } while (code == LZW_CLEAR_CODE && ++clears <= LZW_MAX_CLEAR_RUN);
        if (clears > LZW_MAX_CLEAR_RUN || code >= LZW_FIRST_STRING_CODE) {
            result = FILTER_ERR_BAD_DATA;
            goto done;
        }
        if (code == LZW_END_OF_INFORMATION || room == 0) {
            if (code == LZW_END_OF_INFORMATION || !fitsExactly(1)) goto done;
            room = 1;   // the byte is stored alone; room stays 0
        }
        *out = static_cast<uint8_t>(code);
        uint32_t previousLength = 1;   // the previous string's, which ends at out
        out += 1;
        room -= 1;

        // The width follows the next free entry: TIFF's early change makes
        // the code read while entry 511 is next the first of 10 bits, and so
        // on up to 12 bits; the code read while entry 4094 is next would take
        // the width to 13 bits, so it must end the stream or restart it (or,
        // reading full tables, the width stays at 12).
        uint32_t width = 9;
        uint32_t shift = 23;
        const LzwEntry *widthStep = entries + 511;
        for (;;) {
            const LzwEntry *entry = entries + readCode(width, shift);
            uint32_t length = entry->length;
            if (length <= room) {
                // A byte or a string defined since the ClearCode.
                CopyString(out, entry->start, length);
            } else if (entry == next) {
                // The string being defined: the previous one and its own
                // first byte.
                const uint8_t *previous = out - previousLength;
                length = previousLength + 1;
                if (length > room) {
                    if (!fitsExactly(length)) {
                        out = WriteHead(out, previous, end);
                        goto done;
                    }
                    CopyStringExactly(out, previous, previousLength);
                    room = length;   // nearer the end than the slack: room ends at 0
                } else {
                    CopyString(out, previous, previousLength);
                }
                out[previousLength] = *previous;
            } else if (fitsExactly(length)) {
                // A byte or a defined string (every other code's length
                // passes any room) that ends within the slack of the end.
                CopyStringExactly(out, entry->start, length);
                room = length;
            } else if (entry == entries + LZW_CLEAR_CODE) {
                break;
            } else if (entry == entries + LZW_END_OF_INFORMATION) {
                goto done;
            } else if (entry < next) {
                out = WriteHead(out, entry->start, end);   // a string with no room left
                goto done;
            } else {
                result = FILTER_ERR_BAD_DATA;
                goto done;
            }
            // The new entry is the previous string and this one's first byte,
            // which lie side by side in the output.
            next->start = out - previousLength;
            next->length = previousLength + 1;
            previousLength = length;
            out += length;
            room -= length;
            if (++next == widthStep) {
                if (width == 12) {
                    code = readCode(12, 20);
                    if (code == LZW_CLEAR_CODE) break;
                    if (code == LZW_END_OF_INFORMATION) goto done;
                    if (!table->readFullTables) {
                        result = FILTER_ERR_BAD_DATA;
                        goto done;
                    }
                    // Copies in and out: the locals' addresses are never
                    // taken, so that they stay in registers.
                    FullTableState state = {{base, pos, fastEnd, reader.end, reader.pad, 0},
                                            entries, next, out, end, previousLength};
                    const FullTableEnd how = DecodeWhileFull(&state, code);
                    base = state.reader.base;
                    pos = state.reader.pos;
                    fastEnd = state.reader.fastEnd;
                    next = state.next;
                    out = state.out;
                    if (how == FULL_TABLE_CLEARED) {
                        const uint32_t left = static_cast<uint32_t>(end - out);
                        room = !kExactEnd ? left : left > LZW_OUTPUT_SLACK ? left - LZW_OUTPUT_SLACK : 0;
                        break;
                    }
                    if (how == FULL_TABLE_DAMAGED) result = FILTER_ERR_BAD_DATA;
                    goto done;
                }
                width++;
                shift--;
                widthStep = width == 12 ? entries + 4094 : entries + (2 * (widthStep - entries) + 1);
            }
        }
    }
done:
    reader.base = base;
    reader.pos = pos;
    MeterCodeBytes(BytesTaken(&reader, input));
    table->definedEnd = static_cast<uint32_t>(next - entries);
    *writtenOut = static_cast<uint32_t>(out - output);
    return result;
}

FilterResult DecodeLzwStrip(LzwTable *table, const uint8_t *input, uint32_t byteCount,
                            uint8_t *output, uint32_t capacity, uint32_t *written) {
    return DecodeLzwStripBody<false>(table, input, byteCount, output, capacity, written);
}

FilterResult DecodeLzwStripExactly(LzwTable *table, const uint8_t *input, uint32_t byteCount,
                                   uint8_t *output, uint32_t capacity, uint32_t *written) {
    return DecodeLzwStripBody<true>(table, input, byteCount, output, capacity, written);
}
