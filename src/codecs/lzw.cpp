#include "codecs/lzw.h"

#include <assert.h>
#include <string.h>

#include "codecs/color_order.h"
#include "base/heap.h"
#include "base/work_meter.h"

namespace {

// The buffers of one DecodeLzwImage call; the raster lives in the context.
struct LzwBuffers {
    uint8_t *strip;            // rowBytes x rowsPerStrip decoded bytes, and LZW_OUTPUT_SLACK
    LzwTable *table;
    // The most strip bytes a strip without a byte count is taken to have
    // (CapacityFor its decoded bytes): its codes past them are lost and the
    // strip ends there. A byte count raises it.
    uint32_t inputCapacity;
};

// The room `capacity` strip bytes and capacity + 1 codes of 16 bits take
// together; 0 when it passes 32 bits. The strips are read where they lie, but
// an image whose strips would need more than that is refused
// (FILTER_ERR_NO_MEMORY) before anything is decoded.
uint32_t InputBufferSize(uint64_t capacity) {
    uint64_t size = 3 * capacity + 2;
    return size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
}

// One sixteenth more room for the codes than the bytes they stand for.
uint64_t CapacityFor(uint64_t bytes) { return bytes + bytes / 16; }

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

// PlaceRow for a row with horizontal differencing, undone on the way: every
// byte becomes the running sum, modulo 256, of its sample channel along the
// row. One pass instead of a pass in place and a copy (rgb-lzw-predictor,
// 4000 x 3000: 78 to 69 instructions per pixel under callgrind).
// Only 8-bit gray and 8, 8, 8 RGB get here (DecodeLzwImage).
void PlaceDifferencedRow(const uint8_t *row, uint8_t *destination, uint32_t rowBytes,
                         uint32_t stride, uint32_t samples) {
    assert(samples == 1 || (samples == 3 && rowBytes % 3 == 0));
    if (samples == 1) {
        uint8_t sum = 0;
        for (uint32_t i = 0; i < rowBytes; i++) {
            sum = static_cast<uint8_t>(sum + row[i]);
            destination[i] = sum;
        }
    } else {
        // The three channel sums kept in registers, so that no byte waits on
        // the one stored three places before it.
        uint8_t red = 0, green = 0, blue = 0;
        for (uint32_t i = 0; i < rowBytes; i += 3) {
            red = static_cast<uint8_t>(red + row[i]);
            green = static_cast<uint8_t>(green + row[i + 1]);
            blue = static_cast<uint8_t>(blue + row[i + 2]);
            destination[i] = blue;
            destination[i + 1] = green;
            destination[i + 2] = red;
        }
    }
    memset(destination + rowBytes, 0, stride - rowBytes);
}

// Raises inputCapacity to hold n strip bytes: (n + n / 16) brought up to an
// even number, refused as FILTER_ERR_NO_MEMORY where the input buffer of that
// size could not be had.
FilterResult EnlargeInputCapacity(LzwBuffers *buffers, uint32_t n) {
    uint64_t capacity = CapacityFor(n);
    capacity += capacity & 1;
    if (InputBufferSize(capacity) == 0) return FILTER_ERR_NO_MEMORY;
    buffers->inputCapacity = static_cast<uint32_t>(capacity);
    return FILTER_OK;
}

// Finds the strip's bytes in the file: *bytes and *n, with the checks of a
// positioned read into the input buffer. Leaves the cursor after them.
FilterResult FindStrip(TiffContext *context, LzwBuffers *buffers, uint32_t strip, bool positioned,
                       const uint8_t **bytes, uint32_t *n) {
    if (positioned) {
        // Tested before the pointer is formed, so that it never points outside
        // the data; the same bound as IsCursorInFile.
        uint32_t offset = context->stripOffsets[strip];
        if (!IsSpanInFile(context, offset, 0))
            return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_TRUNCATED);
        context->cursor = context->fileData + offset;
    }
    const uint32_t left =
        context->fileSize - static_cast<uint32_t>(context->cursor - context->fileData);
    uint32_t length = 0;
    if (context->stripByteCounts != nullptr) {
        length = context->stripByteCounts[strip];
        // A count beyond the data is refused before it can raise the capacity.
        if (length > left) return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_TRUNCATED);
        if (length > buffers->inputCapacity) {
            FilterResult result = EnlargeInputCapacity(buffers, length);
            if (result != FILTER_OK) return Refuse(context, result, FILTER_REASON_IMAGE_TOO_LARGE);
        }
    } else {
        // Without byte counts the strip is taken as what fits; codes beyond
        // the cut are lost and the strip ends there.
        length = buffers->inputCapacity < left ? buffers->inputCapacity : left;
    }
    *bytes = context->cursor;
    *n = length;
    context->cursor += length;
    return FILTER_OK;
}

// Checks every size the decoding derives against 32 bits, before anything is
// allocated: the strip size, the input capacity and the raster.
FilterResult CheckSizes(const TiffContext *context, uint32_t *stripSize, uint32_t *inputCapacity,
                        uint32_t *stride, uint32_t *rasterSize) {
    if (!MultiplySize(context->rowBytes, context->rowsPerStrip, stripSize) ||
        *stripSize > UINT32_MAX - LZW_OUTPUT_SLACK)
        return FILTER_ERR_NO_MEMORY;
    uint64_t capacity = CapacityFor(*stripSize) & ~(uint64_t)1;
    if (capacity > UINT32_MAX || InputBufferSize(capacity) == 0) return FILTER_ERR_NO_MEMORY;
    *inputCapacity = static_cast<uint32_t>(capacity);
    return GetRasterSize(context, stride, rasterSize) ? FILTER_OK : FILTER_ERR_NO_MEMORY;
}

FilterResult AllocateBuffers(TiffContext *context, LzwBuffers *buffers, uint32_t stripSize,
                             uint32_t rasterSize) {
    // Not cleared: each strip clears what its codes leave unwritten
    // (DecodeStrips).
    buffers->strip = static_cast<uint8_t *>(AllocateBlock(1, stripSize + LZW_OUTPUT_SLACK, 0));
    if (buffers->strip == nullptr) return FILTER_ERR_NO_MEMORY;
    // The DIB of a 24-bit conversion is already there, and zero. A raster is
    // not cleared here: every row is either placed whole, padding included,
    // or cleared when the decoding ends (DecodeLzwImage).
    if (!context->pixelsInDib) {
        context->pixels = static_cast<uint8_t *>(AllocateBlock(1, rasterSize, 0));
        if (context->pixels == nullptr) return FILTER_ERR_NO_MEMORY;
    }
    buffers->table = static_cast<LzwTable *>(AllocateBlock(1, sizeof(LzwTable), 0));
    if (buffers->table == nullptr) return FILTER_ERR_NO_MEMORY;
    InitLzwTable(buffers->table);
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
        const uint8_t *bytes = nullptr;
        uint32_t n = 0;
        FilterResult result = FindStrip(context, buffers, strip, positioned, &bytes, &n);
        if (result != FILTER_OK) return result;
        previousEnd = context->stripOffsets[strip] + n;

        // A strip whose codes end early must not show the rows of the strip
        // before it: what the codes leave unwritten is cleared, as if the
        // strip buffer started out zero for every strip.
        uint32_t stripBytes = stripRows * rowBytes;
        uint32_t written = 0;
        result = DecodeLzwStrip(buffers->table, bytes, n, buffers->strip, stripBytes, &written);
        if (result != FILTER_OK) return Refuse(context, result, FILTER_REASON_DAMAGED_CODES);
        memset(buffers->strip + written, 0, stripBytes - written);

        uint8_t *row = buffers->strip;
        for (uint32_t k = 0; k < stripRows; k++) {
            uint8_t *destination = context->pixels + RasterRowOffset(context, stride, rowsDone + k);
            if (predictorOn)
                PlaceDifferencedRow(row, destination, rowBytes, stride, context->samplesPerPixel);
            else
                PlaceRow(row, destination, rowBytes, stride, context->bitsPerPixel);
            row += rowBytes;
        }

        MeterRows(stripRows);
        rowsLeft -= stripRows;
        if (rowsLeft < stripRows) stripRows = rowsLeft;
    }
    return FILTER_OK;
}

}  // namespace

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

FilterResult DecodeLzwImage(TiffContext *context) {
    // Horizontal differencing is undone on whole bytes only: 8-bit gray and
    // 8, 8, 8 RGB.
    if (context->predictor == 2 && context->samplesPerPixel == 1 && context->bitsPerPixel != 8)
        return Refuse(context, FILTER_ERR_COMPRESSION, FILTER_REASON_PREDICTOR);

    // The first strip's rows are bounded by the image before anything is
    // allocated, so that a damaged RowsPerStrip cannot claim a strip buffer
    // far larger than the raster.
    if (context->rowsPerStrip > context->height)
        return Refuse(context, FILTER_ERR_OUT_OF_RANGE, FILTER_REASON_STRIP_TABLE);

    LzwBuffers buffers = {nullptr, nullptr, 0};
    uint32_t stripSize = 0;
    uint32_t stride = 0;
    uint32_t rasterSize = 0;
    uint32_t rowsLeft = context->height;
    FilterResult result =
        CheckSizes(context, &stripSize, &buffers.inputCapacity, &stride, &rasterSize);
    if (result != FILTER_OK) {
        context->reason = FILTER_REASON_IMAGE_TOO_LARGE;
    } else {
        result = AllocateBuffers(context, &buffers, stripSize, rasterSize);
        if (result != FILTER_OK) context->reason = FILTER_REASON_NO_MEMORY;
    }
    if (result == FILTER_OK) result = DecodeStrips(context, &buffers, stride, &rowsLeft);
    // The rows never placed are the raster's lowest; they must read as zero
    // (after a failure too, though nothing reads them then). The DIB's are.
    if (context->pixels != nullptr && !context->pixelsInDib)
        memset(context->pixels, 0, (size_t)rowsLeft * stride);

    ReleaseBlock(buffers.strip);
    ReleaseBlock(buffers.table);
    return result;
}
