#include "support/reference_lzw.h"

#include <string.h>

#include <vector>

#include "base/heap.h"

namespace {

// Stands in the code array for a code that failed the width schedule: every
// place that reads it refuses the strip, as the failed unpacking does, but
// only if the expansion gets that far.
const uint16_t kFailedCode = 0xFFFF;

FilterResult Unpack(const uint8_t *input, uint16_t *codes, uint32_t byteCount, bool markFailure,
                    bool fullTables);

FilterResult ExpandCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *output,
                         uint32_t capacity, uint32_t *writtenOut, bool limitClearRuns,
                         bool fullTables);

// Writes the string of `entry` backwards along its prefix chain, its last byte
// at `last`, and returns its first byte.
inline uint8_t WriteStringBackwards(const LzwStringEntry *table, uint32_t entry, uint8_t *last) {
    while (entry >= 256) {
        *last-- = table[entry].lastByte;
        entry = static_cast<uint32_t>(table[entry].prefix);
    }
    *last = static_cast<uint8_t>(entry);
    return static_cast<uint8_t>(entry);
}

// A string that runs past the end of the output: the string of `entry`,
// followed by the byte `extra` when it is not -1, spelled out whole in a
// buffer of its own, and its first `room` bytes written at `out`.
void WriteHead(const LzwStringEntry *table, uint32_t entry, int32_t extra, uint32_t length,
               uint8_t *out, uint32_t room) {
    std::vector<uint8_t> string(length);
    uint32_t at = length;
    if (extra >= 0) string[--at] = static_cast<uint8_t>(extra);
    WriteStringBackwards(table, entry, string.data() + at - 1);
    memcpy(out, string.data(), room);
}

}  // namespace

void InitLzwStringTable(LzwStringEntry *table) {
    for (uint32_t i = 0; i < 256; i++) {
        table[i].prefix = -1;
        table[i].length = 1;
        table[i].lastByte = static_cast<uint8_t>(i);
    }
}

FilterResult UnpackLzwCodes(const uint8_t *input, uint16_t *codes, uint32_t byteCount) {
    return Unpack(input, codes, byteCount, false, false);
}

FilterResult ExpandLzwCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *output,
                            uint32_t capacity) {
    uint32_t written = 0;
    return ExpandCodes(table, codes, output, capacity, &written, false, false);
}

FilterResult ReferenceLzwStrip(LzwStringEntry *table, const uint8_t *input, uint32_t byteCount,
                               uint8_t *output, uint32_t capacity, uint32_t *written,
                               bool readFullTables) {
    *written = 0;
    std::vector<uint16_t> codes((size_t)byteCount + 1);
    FilterResult result = Unpack(input, codes.data(), byteCount, true, readFullTables);
    if (result != FILTER_OK) return result;
    return ExpandCodes(table, codes.data(), output, capacity, written, true, readFullTables);
}

namespace {

FilterResult Unpack(const uint8_t *input, uint16_t *codes, uint32_t byteCount, bool markFailure,
                    bool fullTables) {
    // The stream is a run of 16-bit units, high byte first. With an odd byte
    // count the last unit's low byte lies beyond the strip; it is taken as
    // zero and never read.
    uint32_t units = byteCount / 2 + (byteCount & 1);
    if (units == 0) return FILTER_ERR_BAD_DATA;
    const uint64_t totalBits = (uint64_t)units * 16;
    uint64_t position = 0;   // bits taken from the stream
    uint32_t width = 9;
    uint32_t limit = 512;
    uint32_t counter = LZW_FIRST_STRING_CODE;

    for (;;) {
        uint32_t code;
        if (position + width >= totalBits) {
            // A code that would need bits past the stream, or that would end
            // on its very last bit, is not delivered: EndOfInformation stands
            // in its place.
            code = LZW_END_OF_INFORMATION;
        } else {
            // The 32 bits from the code's first byte on; near the end the
            // bytes past the strip count as zero.
            uint32_t byte = static_cast<uint32_t>(position >> 3);
            uint32_t window;
            if (byteCount - byte >= 4) {
                const uint8_t *p = input + byte;
                window = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
            } else {
                window = 0;
                for (uint32_t i = 0; i < 4; i++) {
                    uint32_t value = byte + i < byteCount ? input[byte + i] : 0u;
                    window |= value << (24 - 8 * i);
                }
            }
            code = (window << (position & 7)) >> (32 - width);
            position += width;
        }
        *codes++ = static_cast<uint16_t>(code);

        if (code == LZW_CLEAR_CODE) {
            width = 9;
            limit = 512;
            counter = LZW_FIRST_STRING_CODE;
            continue;
        }
        // TIFF's early change: the width grows one code before the table
        // needs it, so after 254 codes of 9 bits, 512 of 10 and 1024 of 11,
        // at most 2047 codes of 12 bits may precede EndOfInformation.
        if (++counter == limit) {
            if (width == 12 && fullTables) {
                // The table is full: the width stays at 12 bits from here
                // to the next ClearCode.
                limit = 0;
            } else if (++width == 13) {
                if (code == LZW_END_OF_INFORMATION) return FILTER_OK;
                if (!markFailure) return FILTER_ERR_BAD_DATA;
                codes[-1] = kFailedCode;
                return FILTER_OK;
            }
            limit *= 2;
        }
        if (code == LZW_END_OF_INFORMATION) return FILTER_OK;
    }
}

FilterResult ExpandCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *output,
                         uint32_t capacity, uint32_t *writtenOut, bool limitClearRuns,
                         bool fullTables) {
    *writtenOut = 0;
    if (codes[0] != LZW_CLEAR_CODE) return FILTER_ERR_BAD_DATA;
    FilterResult result = FILTER_OK;
    uint8_t *out = output;   // where the next string goes
    uint8_t *const end = output + capacity;
    uint32_t nextCode = LZW_FIRST_STRING_CODE;
    uint32_t previous = 0;
    uint32_t previousLength = 0;   // table[previous].length, kept at hand
    uint8_t firstByte = 0;
    uint32_t code = *codes++;

    for (;;) {
        if (code == LZW_CLEAR_CODE) {
            nextCode = LZW_FIRST_STRING_CODE;
            uint32_t clears = 1;
            do {
                code = *codes++;
            } while (code == LZW_CLEAR_CODE && ++clears <= LZW_MAX_CLEAR_RUN);
            if (limitClearRuns && clears > LZW_MAX_CLEAR_RUN) {
                result = FILTER_ERR_BAD_DATA;
                break;
            }
            // Without the limit the run goes on to its end.
            while (code == LZW_CLEAR_CODE) code = *codes++;
            if (code == LZW_END_OF_INFORMATION) break;
            // The first code of a run names no entry of the restarted table
            // unless it is a single byte; a larger one would reach stale or
            // unset entries.
            if (code >= LZW_FIRST_STRING_CODE) {
                result = FILTER_ERR_BAD_DATA;
                break;
            }
            if (out == end) break;
            *out++ = static_cast<uint8_t>(code);
            previous = code;
            previousLength = table[code].length;
            firstByte = static_cast<uint8_t>(code);
        } else {
            const uint32_t room = static_cast<uint32_t>(end - out);
            uint32_t length;
            uint8_t first;
            if (code < nextCode) {
                length = table[code].length;
                if (length > room) {
                    WriteHead(table, code, -1, length, out, room);
                    out = end;
                    break;
                }
                first = WriteStringBackwards(table, code, out + length - 1);
            } else if (code == nextCode) {
                // The string being defined: the previous string and its own
                // first byte.
                length = previousLength + 1;
                if (length > room) {
                    WriteHead(table, previous, firstByte, length, out, room);
                    out = end;
                    break;
                }
                out[length - 1] = firstByte;
                WriteStringBackwards(table, previous, out + length - 2);
                first = firstByte;
            } else {
                result = FILTER_ERR_BAD_DATA;
                break;
            }
            // A full table defines nothing more, where full tables are read.
            if (nextCode < LZW_TABLE_SIZE) {
                LzwStringEntry *defined = &table[nextCode];
                defined->prefix = static_cast<int32_t>(previous);
                defined->length = previousLength + 1;
                defined->lastByte = first;
                ++nextCode;
            }
            if (nextCode >= LZW_TABLE_SIZE && !fullTables) {
                result = FILTER_ERR_BAD_DATA;
                break;
            }
            previous = code;
            previousLength = length;
            firstByte = first;
            out += length;
        }
        code = *codes++;
        if (code == LZW_END_OF_INFORMATION) break;
    }
    *writtenOut = static_cast<uint32_t>(out - output);
    return result;
}

}  // namespace

FilterResult ReferenceDecodeLzwImage(TiffContext *context) {
    const uint32_t rowBytes = context->rowBytes, height = context->height;
    const uint32_t samples = context->samplesPerPixel;
    if (context->predictor == 2 && samples == 1 && context->bitsPerPixel != 8)
        return FILTER_ERR_COMPRESSION;
    if (context->rowsPerStrip > height) return FILTER_ERR_OUT_OF_RANGE;

    // Every size in 64 bits, refused where it passes 32 (the strip buffer
    // also keeps the eight bytes of slack the fast decoder writes into).
    const uint64_t stripSize = (uint64_t)rowBytes * context->rowsPerStrip;
    const uint64_t stride = ((uint64_t)rowBytes + 3) & ~(uint64_t)3;
    uint64_t capacity = (stripSize + stripSize / 16) & ~(uint64_t)1;
    if (stripSize > UINT32_MAX - LZW_OUTPUT_SLACK || 3 * capacity + 2 > UINT32_MAX ||
        stride * height > UINT32_MAX)
        return FILTER_ERR_NO_MEMORY;

    std::vector<LzwStringEntry> table(LZW_TABLE_SIZE);
    InitLzwStringTable(table.data());
    // Image-size blocks from the filter's heap, so that a claim too large for
    // memory is refused as the filter refuses it.
    uint8_t *stripBuffer = static_cast<uint8_t *>(AllocateBlock(1, (uint32_t)stripSize, 0));
    if (stripBuffer == nullptr) return FILTER_ERR_NO_MEMORY;
    context->pixels =
        static_cast<uint8_t *>(AllocateBlock(1, (uint32_t)(stride * height), HEAP_ZERO_MEMORY));
    if (context->pixels == nullptr) {
        ReleaseBlock(stripBuffer);
        return FILTER_ERR_NO_MEMORY;
    }

    FilterResult result = FILTER_OK;
    uint32_t stripRows = context->rowsPerStrip, rowsLeft = height;
    uint64_t position = 0, previousEnd = 0;   // file offsets
    for (uint32_t strip = 0; strip < context->stripCount && result == FILTER_OK; strip++) {
        const uint64_t offset = context->stripOffsets[strip];
        if (strip == 0 || offset != previousEnd) position = offset;
        if (position > context->fileSize) {
            result = FILTER_ERR_BAD_DATA;
            break;
        }
        const uint64_t left = context->fileSize - position;
        uint64_t n;
        if (context->stripByteCounts != nullptr) {
            n = context->stripByteCounts[strip];
            if (n > left) {
                result = FILTER_ERR_BAD_DATA;
                break;
            }
            if (n > capacity) {
                capacity = n + n / 16;
                capacity += capacity & 1;
                if (3 * capacity + 2 > UINT32_MAX) {
                    result = FILTER_ERR_NO_MEMORY;
                    break;
                }
            }
        } else {
            n = capacity < left ? capacity : left;
        }
        const uint8_t *bytes = context->fileData + position;
        position += n;
        previousEnd = position;
        context->cursor = context->fileData + position;

        const uint32_t rowsDone = height - rowsLeft;
        const uint32_t wanted = stripRows * rowBytes;
        uint32_t written = 0;
        result = ReferenceLzwStrip(table.data(), bytes, (uint32_t)n, stripBuffer, wanted,
                                   &written);
        if (result != FILTER_OK) break;
        memset(stripBuffer + written, 0, wanted - written);
        for (uint32_t k = 0; k < stripRows; k++) {
            uint8_t *row = stripBuffer + (size_t)k * rowBytes;
            if (context->predictor == 2)
                for (uint32_t i = samples; i < rowBytes; i++)
                    row[i] = (uint8_t)(row[i] + row[i - samples]);
            uint8_t *out = context->pixels + (size_t)(height - 1 - rowsDone - k) * stride;
            for (uint32_t i = 0; i < rowBytes; i++)
                out[i] = context->bitsPerPixel == 24 && i / 3 * 3 + 3 <= rowBytes
                             ? row[i / 3 * 3 + 2 - i % 3]
                             : row[i];
        }
        rowsLeft -= stripRows;
        if (rowsLeft < stripRows) stripRows = rowsLeft;
    }
    ReleaseBlock(stripBuffer);
    if (result != FILTER_OK) {
        ReleaseBlock(context->pixels);
        context->pixels = nullptr;
    }
    return result;
}
