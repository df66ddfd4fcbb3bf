#include "codecs/lzw_compat.h"

#include "base/limits.h"

namespace {

const uint32_t kClearCode = 256;
const uint32_t kEndOfInformation = 257;
const uint32_t kFirstStringCode = 258;

struct LowBitReader {
    const uint8_t *input;
    uint32_t count;
    uint32_t position;
    uint64_t bits;
    uint32_t bitCount;
};

// The next code of `width` bits, or -1 when the input ends first.
int32_t ReadLowFirst(LowBitReader *reader, uint32_t width) {
    while (reader->bitCount < width) {
        if (reader->position >= reader->count) return -1;
        reader->bits |= (uint64_t)reader->input[reader->position++] << reader->bitCount;
        reader->bitCount += 8;
    }
    const int32_t code = static_cast<int32_t>(reader->bits & ((1u << width) - 1));
    reader->bits >>= width;
    reader->bitCount -= width;
    return code;
}

// Writes the first `kept` bytes of a string of `length` bytes at out: the
// string of entry `walk`, followed by `lastByte` when `extra` is set.
void WriteStringHead(const CompatLzwTable *table, uint32_t walk, bool extra, uint8_t lastByte,
                     uint8_t *out, uint32_t length, uint32_t kept) {
    uint32_t at = length - 1;
    if (extra) {
        if (at < kept) out[at] = lastByte;
        at--;
    }
    while (walk >= kFirstStringCode) {
        if (at < kept) out[at] = table->suffix[walk];
        walk = table->prefix[walk];
        at--;
    }
    if (at < kept) out[at] = static_cast<uint8_t>(walk);
}

}  // namespace

FilterResult DecodeCompatLzwSegment(CompatLzwTable *table, const uint8_t *input, uint32_t count,
                                    uint8_t *out, uint32_t capacity, uint32_t *written) {
    for (uint32_t c = 0; c < 256; c++) {
        table->prefix[c] = 0;
        table->length[c] = 1;
        table->suffix[c] = static_cast<uint8_t>(c);
        table->first[c] = static_cast<uint8_t>(c);
    }
    LowBitReader reader = {input, count, 0, 0, 0};
    uint32_t done = 0;
    uint32_t width = 9;
    uint32_t next = kFirstStringCode;
    int32_t previous = -1;
    uint32_t clears = 0;
    FilterResult result = FILTER_OK;
    for (;;) {
        const int32_t read = ReadLowFirst(&reader, width);
        if (read < 0 || read == (int32_t)kEndOfInformation) break;
        const uint32_t code = static_cast<uint32_t>(read);
        if (code == kClearCode) {
            if (++clears > LZW_MAX_CLEAR_RUN) {
                result = FILTER_ERR_BAD_DATA;
                break;
            }
            width = 9;
            next = kFirstStringCode;
            previous = -1;
            continue;
        }
        clears = 0;
        if (previous < 0) {
            if (code >= 256) {
                result = FILTER_ERR_BAD_DATA;
                break;
            }
            if (done == capacity) break;
            out[done++] = static_cast<uint8_t>(code);
            previous = static_cast<int32_t>(code);
            continue;
        }
        const uint32_t prior = static_cast<uint32_t>(previous);
        uint32_t length;
        uint8_t firstByte;
        if (code < next && code != kClearCode && code != kEndOfInformation) {
            length = table->length[code];
            firstByte = table->first[code];
        } else if (code == next && next < COMPAT_LZW_TABLE_SIZE) {
            // The string being defined: the previous one and its first byte.
            length = table->length[prior] + 1u;
            firstByte = table->first[prior];
        } else {
            result = FILTER_ERR_BAD_DATA;
            break;
        }
        // Written from its last byte back along the prefixes. A string that
        // runs past the end has its head written up to there, and ends the
        // segment.
        if (length > capacity - done) {
            WriteStringHead(table, code == next ? prior : code, code == next, firstByte,
                            out + done, length, capacity - done);
            done = capacity;
            break;
        }
        uint8_t *end = out + done + length - 1;
        uint32_t walk = code;
        if (code == next) {
            *end-- = firstByte;
            walk = prior;
        }
        while (walk >= kFirstStringCode) {
            *end-- = table->suffix[walk];
            walk = table->prefix[walk];
        }
        *end = static_cast<uint8_t>(walk);
        done += length;
        if (next < COMPAT_LZW_TABLE_SIZE) {
            table->prefix[next] = static_cast<uint16_t>(prior);
            table->suffix[next] = firstByte;
            table->length[next] = static_cast<uint16_t>(table->length[prior] + 1u);
            table->first[next] = table->first[prior];
            next++;
            if (next == (1u << width) && width < 12) width++;
        }
        previous = static_cast<int32_t>(code);
    }
    *written = done;
    return result;
}
