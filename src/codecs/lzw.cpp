#include "codecs/lzw.h"

#include <assert.h>
#include <string.h>

#include "codecs/color_order.h"
#include "filter/heap.h"

namespace {

// ExpandLzwCodes, also telling how many bytes it wrote (0 on failure).
FilterResult ExpandCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *output,
                         uint32_t capacity, uint32_t *writtenOut);

// The buffers of one DecodeLzwImage call; the raster lives in the context.
struct LzwBuffers {
    uint8_t *input;            // strip bytes, then the code array from inputCapacity on
    uint8_t *strip;            // rowBytes x rowsPerStrip decoded bytes
    LzwStringEntry *table;     // LZW_TABLE_SIZE entries
    uint32_t inputCapacity;    // strip bytes the input buffer holds; always even
};

// Bytes of an input buffer for `capacity` strip bytes: the bytes themselves and
// room for capacity + 1 codes of 16 bits. 0 when that passes 32 bits.
uint32_t InputBufferSize(uint64_t capacity) {
    uint64_t size = 3 * capacity + 2;
    return size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
}

// One sixteenth more room for the codes than the bytes they stand for.
uint64_t CapacityFor(uint64_t bytes) { return bytes + bytes / 16; }

// Undoes horizontal differencing in place: every byte becomes the running sum,
// modulo 256, of its sample channel along the row. Only 8-bit gray and 8, 8, 8
// RGB get here (DecodeLzwImage), so the samples of a pixel are 1 or 3.
void UndoHorizontalDifferencing(uint8_t *row, uint32_t rowBytes, uint32_t samples) {
    assert(samples == 1 || samples == 3);
    if (samples >= rowBytes) return;
    if (samples == 1) {
        uint8_t sum = row[0];
        for (uint32_t i = 1; i < rowBytes; i++) {
            sum = static_cast<uint8_t>(sum + row[i]);
            row[i] = sum;
        }
        return;
    }
    {
        // The three channel sums kept in registers, so that no byte waits on
        // the one stored three places before it.
        uint8_t red = row[0], green = row[1], blue = row[2];
        uint32_t i = 3;
        for (; i + 3 <= rowBytes; i += 3) {
            red = static_cast<uint8_t>(red + row[i]);
            green = static_cast<uint8_t>(green + row[i + 1]);
            blue = static_cast<uint8_t>(blue + row[i + 2]);
            row[i] = red;
            row[i + 1] = green;
            row[i + 2] = blue;
        }
        if (i < rowBytes) row[i] = static_cast<uint8_t>(red + row[i]);
        if (i + 1 < rowBytes) row[i + 1] = static_cast<uint8_t>(green + row[i + 1]);
    }
}

// Copies one decoded row into its raster row, `stride` bytes; 24-bit pixels
// turn from red, green, blue into blue, green, red. The raster is not cleared
// when it is allocated, so the bytes after the pixels are cleared here.
void PlaceRow(const uint8_t *row, uint8_t *destination, uint32_t rowBytes, uint32_t stride,
              uint32_t bitsPerPixel) {
    uint32_t placed = rowBytes;
    if (bitsPerPixel != 24) {
        memcpy(destination, row, rowBytes);
    } else {
        ReverseColorOrder(destination, row, rowBytes / 3);
        placed = rowBytes / 3 * 3;
    }
    memset(destination + placed, 0, stride - placed);
}

// Makes the input buffer hold at least n strip bytes. The old contents need
// not survive. On failure the old block stays in `buffers` to be released.
FilterResult EnlargeInputBuffer(LzwBuffers *buffers, uint32_t n) {
    // (n + n / 16) brought up to an even number keeps the code array aligned.
    uint64_t capacity = CapacityFor(n);
    capacity += capacity & 1;
    uint32_t size = InputBufferSize(capacity);
    if (size == 0) return FILTER_ERR_NO_MEMORY;
    void *moved = HeapReAlloc(FilterHeap, 0, buffers->input, size);
    if (moved == nullptr) return FILTER_ERR_NO_MEMORY;
    buffers->input = static_cast<uint8_t *>(moved);
    buffers->inputCapacity = static_cast<uint32_t>(capacity);
    return FILTER_OK;
}

// Positions the cursor on the strip, reads its bytes into the input buffer and
// returns their number in *n.
FilterResult ReadStrip(TiffContext *context, LzwBuffers *buffers, uint32_t strip, bool positioned,
                       uint32_t *n) {
    uint32_t offset = context->stripOffsets[strip];
    if (positioned) {
        // Tested before the pointer is formed, so that it never points outside
        // the data; the same bound as IsCursorInFile.
        if (!IsSpanInFile(context, offset, 0)) return FILTER_ERR_BAD_DATA;
        context->cursor = context->fileData + offset;
    }
    uint32_t copied = 0;
    if (context->stripByteCounts != nullptr) {
        uint32_t wanted = context->stripByteCounts[strip];
        // A count beyond the data fails the read anyway; refusing it first
        // keeps a damaged count from enlarging the buffer to gigabytes.
        uint32_t cursorOffset = static_cast<uint32_t>(context->cursor - context->fileData);
        if (wanted > context->fileSize - cursorOffset) return FILTER_ERR_BAD_DATA;
        if (wanted > buffers->inputCapacity) {
            FilterResult result = EnlargeInputBuffer(buffers, wanted);
            if (result != FILTER_OK) return result;
        }
        if (!ReadBytes(context, buffers->input, wanted, &copied) || copied < wanted)
            return FILTER_ERR_BAD_DATA;
    } else {
        // Without byte counts the strip is taken as what fits; codes beyond
        // the cut are lost and the strip ends there.
        if (!ReadBytes(context, buffers->input, buffers->inputCapacity, &copied))
            return FILTER_ERR_BAD_DATA;
    }
    *n = copied;
    return FILTER_OK;
}

// Checks every size the decoding derives against 32 bits, before anything is
// allocated: the strip size, the input buffer and the raster.
FilterResult CheckSizes(const TiffContext *context, uint32_t *stripSize, uint32_t *inputCapacity,
                        uint32_t *stride, uint32_t *rasterSize) {
    if (!MultiplySize(context->rowBytes, context->rowsPerStrip, stripSize))
        return FILTER_ERR_NO_MEMORY;
    uint64_t capacity = CapacityFor(*stripSize) & ~(uint64_t)1;
    if (capacity > UINT32_MAX || InputBufferSize(capacity) == 0) return FILTER_ERR_NO_MEMORY;
    *inputCapacity = static_cast<uint32_t>(capacity);
    return GetRasterSize(context, stride, rasterSize) ? FILTER_OK : FILTER_ERR_NO_MEMORY;
}

FilterResult AllocateBuffers(TiffContext *context, LzwBuffers *buffers, uint32_t stripSize,
                             uint32_t rasterSize) {
    // The input buffer is not cleared: only the bytes read into it are used.
    buffers->input =
        static_cast<uint8_t *>(AllocateBlock(1, InputBufferSize(buffers->inputCapacity), 0));
    if (buffers->input == nullptr) return FILTER_ERR_NO_MEMORY;
    // Nor the strip buffer: each strip clears what its codes leave unwritten
    // (DecodeStrips).
    buffers->strip = static_cast<uint8_t *>(AllocateBlock(1, stripSize, 0));
    if (buffers->strip == nullptr) return FILTER_ERR_NO_MEMORY;
    // Not cleared here: every raster row is either placed whole, padding
    // included, or cleared when the decoding ends (DecodeLzwImage).
    // The DIB of a 24-bit conversion is already there, and zero.
    if (!context->pixelsInDib) {
        context->pixels = static_cast<uint8_t *>(AllocateBlock(1, rasterSize, 0));
        if (context->pixels == nullptr) return FILTER_ERR_NO_MEMORY;
    }
    buffers->table = static_cast<LzwStringEntry *>(
        AllocateBlock(LZW_TABLE_SIZE, sizeof(LzwStringEntry), 0));
    if (buffers->table == nullptr) return FILTER_ERR_NO_MEMORY;
    return FILTER_OK;
}

// *rowsLeft starts at height and ends as the number of image rows not placed,
// whatever the result: the placed rows are always the image's first ones.
FilterResult DecodeStrips(TiffContext *context, LzwBuffers *buffers, uint32_t stride,
                          uint32_t *rowsLeftOut) {
    const uint32_t rowBytes = context->rowBytes;
    const uint32_t height = context->height;
    const bool predictorOn = context->predictor == 2;
    uint32_t stripRows = context->rowsPerStrip;
    uint32_t &rowsLeft = *rowsLeftOut;
    uint32_t previousEnd = 0;

    for (uint32_t strip = 0; strip < context->stripCount; strip++) {
        uint32_t rowsDone = height - rowsLeft;
        // The first strip's rows are bounded by the image (DecodeLzwImage),
        // every later strip's by the rows that remain.
        assert(stripRows <= rowsLeft);

        // A strip that starts where the previous one ended is read on from
        // the cursor, which already stands there.
        bool positioned = strip == 0 || context->stripOffsets[strip] != previousEnd;
        uint32_t n = 0;
        FilterResult result = ReadStrip(context, buffers, strip, positioned, &n);
        if (result != FILTER_OK) return result;
        previousEnd = context->stripOffsets[strip] + n;

        uint16_t *codes = reinterpret_cast<uint16_t *>(buffers->input + buffers->inputCapacity);
        result = UnpackLzwCodes(buffers->input, codes, n);
        if (result != FILTER_OK) return result;

        // A strip whose codes end early must not show the rows of the strip
        // before it: what the codes leave unwritten is cleared, as if the
        // strip buffer started out zero for every strip.
        uint32_t stripBytes = stripRows * rowBytes;
        uint32_t written = 0;
        result = ExpandCodes(buffers->table, codes, buffers->strip, stripBytes, &written);
        if (result != FILTER_OK) return result;
        memset(buffers->strip + written, 0, stripBytes - written);

        uint8_t *row = buffers->strip;
        for (uint32_t k = 0; k < stripRows; k++) {
            if (predictorOn) UndoHorizontalDifferencing(row, rowBytes, context->samplesPerPixel);
            PlaceRow(row, context->pixels + RasterRowOffset(context, stride, rowsDone + k),
                     rowBytes, stride, context->bitsPerPixel);
            row += rowBytes;
        }

        rowsLeft -= stripRows;
        if (rowsLeft < stripRows) stripRows = rowsLeft;
    }
    return FILTER_OK;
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
            if (++width == 13)
                return code == LZW_END_OF_INFORMATION ? FILTER_OK : FILTER_ERR_BAD_DATA;
            limit *= 2;
        }
        if (code == LZW_END_OF_INFORMATION) return FILTER_OK;
    }
}

namespace {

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

FilterResult ExpandCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *output,
                         uint32_t capacity, uint32_t *writtenOut) {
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
            do {
                code = *codes++;
            } while (code == LZW_CLEAR_CODE);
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
                if (length > room) break;
                first = WriteStringBackwards(table, code, out + length - 1);
            } else if (code == nextCode) {
                // The string being defined: the previous string and its own
                // first byte.
                length = previousLength + 1;
                if (length > room) break;
                out[length - 1] = firstByte;
                WriteStringBackwards(table, previous, out + length - 2);
                first = firstByte;
            } else {
                result = FILTER_ERR_BAD_DATA;
                break;
            }
            LzwStringEntry *defined = &table[nextCode];
            defined->prefix = static_cast<int32_t>(previous);
            defined->length = previousLength + 1;
            defined->lastByte = first;
            if (++nextCode >= LZW_TABLE_SIZE) {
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

FilterResult ExpandLzwCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *output,
                            uint32_t capacity) {
    uint32_t written = 0;
    return ExpandCodes(table, codes, output, capacity, &written);
}

FilterResult DecodeLzwImage(TiffContext *context) {
    // Horizontal differencing is undone on whole bytes only: 8-bit gray and
    // 8, 8, 8 RGB.
    if (context->predictor == 2 && context->samplesPerPixel == 1 && context->bitsPerPixel != 8)
        return FILTER_ERR_COMPRESSION;

    // The first strip's rows are bounded by the image before anything is
    // allocated, so that a damaged RowsPerStrip cannot claim a strip buffer
    // far larger than the raster.
    if (context->rowsPerStrip > context->height) return FILTER_ERR_OUT_OF_RANGE;

    LzwBuffers buffers = {nullptr, nullptr, nullptr, 0};
    uint32_t stripSize = 0;
    uint32_t stride = 0;
    uint32_t rasterSize = 0;
    uint32_t rowsLeft = context->height;
    FilterResult result =
        CheckSizes(context, &stripSize, &buffers.inputCapacity, &stride, &rasterSize);
    if (result == FILTER_OK) result = AllocateBuffers(context, &buffers, stripSize, rasterSize);
    if (result == FILTER_OK) {
        InitLzwStringTable(buffers.table);
        result = DecodeStrips(context, &buffers, stride, &rowsLeft);
    }
    // The rows never placed are the raster's lowest; they must read as zero
    // (after a failure too, though nothing reads them then). The DIB's are.
    if (context->pixels != nullptr && !context->pixelsInDib)
        memset(context->pixels, 0, (size_t)rowsLeft * stride);

    ReleaseBlock(buffers.input);
    ReleaseBlock(buffers.strip);
    ReleaseBlock(buffers.table);
    return result;
}
