#include "codecs/segments.h"

#include <assert.h>
#include <string.h>

#include "base/heap.h"
#include "base/work_meter.h"
#include "codecs/deflate.h"
#include "codecs/fax.h"
#include "codecs/jpeg.h"
#include "codecs/packbits.h"
#include "codecs/row_coded.h"
#include "tiff/tags.h"

namespace {

// The bytes of a segment where they lie: clamped to the data's end, as
// other readers take a last segment whose count runs past it.
FilterResult FindSegmentBytes(const SegmentDecoder *decoder, uint32_t index,
                              const uint8_t **bytes, uint32_t *count, FilterReason *reason) {
    const ExtendedImage *image = decoder->image;
    const uint64_t offset = ReadArrayValue(image, &image->offsets, index);
    if (offset >= image->size) {
        *reason = FILTER_REASON_TRUNCATED;
        return FILTER_ERR_OUT_OF_RANGE;
    }
    const uint32_t left = image->size - static_cast<uint32_t>(offset);
    uint64_t wanted = left;
    if (image->byteCounts.count != 0) {
        wanted = ReadArrayValue(image, &image->byteCounts, index);
    } else if (image->compression == kCompressionNone) {
        // Without byte counts an uncompressed segment is as long as its rows.
        wanted = decoder->segmentBytes;
    }
    if (wanted == 0) {
        *reason = FILTER_REASON_STRIP_TABLE;
        return FILTER_ERR_BAD_DATA;
    }
    *bytes = image->data + offset;
    *count = wanted < left ? static_cast<uint32_t>(wanted) : left;
    return FILTER_OK;
}

bool IsHostBigEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    memcpy(&first, &probe, 1);
    return first == 0;
}

void SwapSixteenBitSamples(uint8_t *bytes, uint32_t count) {
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        uint8_t first = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = first;
    }
}

// The whole segment as one PackBits stream: runs may cross rows, as the
// codes of a strip form one sequence.
// *used: the input bytes the codes took (all of them when they ran out).
FilterResult DecodePackBitsSegment(const uint8_t *input, uint32_t count, uint8_t *out,
                                   uint32_t outBytes, uint32_t *used, FilterReason *reason) {
    uint32_t position = 0;
    const int32_t decoded = DecodePackBitsRow(input, &position, out, 0, count, outBytes);
    *used = decoded > 0 ? position : count;
    if (decoded < 0) {
        *reason = FILTER_REASON_DAMAGED_CODES;
        return FILTER_ERR_BAD_DATA;
    }
    return FILTER_OK;
}

FilterResult DecodeLzwSegment(const SegmentDecoder *decoder, const uint8_t *input, uint32_t count,
                              uint8_t *out, FilterReason *reason) {
    uint32_t written = 0;
    FilterResult result =
        DecodeLzwStrip(decoder->lzw, input, count, out, decoder->segmentBytes, &written);
    if (result != FILTER_OK) {
        *reason = FILTER_REASON_DAMAGED_CODES;
        return result;
    }
    // Rows the codes did not reach stay zero; the kernel may have written
    // scratch bytes past its strings.
    memset(out + written, 0, decoder->segmentBytes + LZW_OUTPUT_SLACK - written);
    return FILTER_OK;
}

// Modified Huffman rows through the classic row codec: each row starts on a
// byte boundary; rows the data does not reach stay white (0).
FilterResult DecodeModifiedHuffmanSegment(const SegmentDecoder *decoder, const uint8_t *input,
                                          uint32_t count, uint8_t *out, uint32_t rows,
                                          uint32_t *used, FilterReason *reason) {
    const uint32_t width = decoder->image->segmentWidth;
    uint32_t position = 0;
    *used = 0;
    for (uint32_t row = 0; row < rows && position < count; row++) {
        const int32_t decoded = DecodeFaxRow(input, &position, out, row * decoder->rowBytes,
                                             count - position, width);
        // A row that ran out of codes may have read all that was left.
        *used = decoded == 0 ? count : position;
        if (decoded == 0) break;
        if (decoded < 0) {
            *reason = FILTER_REASON_DAMAGED_CODES;
            return FILTER_ERR_BAD_DATA;
        }
    }
    return FILTER_OK;
}

}  // namespace

void ReverseBitOrder(uint8_t *bytes, const uint8_t *source, uint32_t count) {
    static const uint8_t kNibble[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                        0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t b = source[i];
        bytes[i] = static_cast<uint8_t>(kNibble[b & 15] << 4 | kNibble[b >> 4]);
    }
}

void UndoHorizontalDifferencing(uint8_t *rows, uint32_t rowCount, uint32_t rowBytes,
                                uint32_t samplesPerPixel, uint32_t bitsPerSample) {
    assert(bitsPerSample == 8 || bitsPerSample == 16);
    for (uint32_t r = 0; r < rowCount; r++) {
        uint8_t *row = rows + (size_t)r * rowBytes;
        if (bitsPerSample == 8) {
            for (uint32_t i = samplesPerPixel; i < rowBytes; i++)
                row[i] = static_cast<uint8_t>(row[i] + row[i - samplesPerPixel]);
        } else {
            const uint32_t count = rowBytes / 2;
            for (uint32_t i = samplesPerPixel; i < count; i++) {
                uint16_t value, previous;
                memcpy(&value, row + 2 * i, 2);
                memcpy(&previous, row + 2 * (i - samplesPerPixel), 2);
                value = static_cast<uint16_t>(value + previous);
                memcpy(row + 2 * i, &value, 2);
            }
        }
    }
}

FilterResult OpenSegmentDecoder(SegmentDecoder *decoder, const ExtendedImage *image,
                                uint32_t rowBytes, uint32_t rowsPerUnit, FilterReason *reason) {
    memset(decoder, 0, sizeof *decoder);
    decoder->image = image;
    decoder->rowBytes = rowBytes;
    decoder->rowsPerUnit = rowsPerUnit;
    decoder->storedRows = image->segmentRows / rowsPerUnit + (image->segmentRows % rowsPerUnit != 0);
    decoder->samplesPerRow = image->planar == 2 ? 1 : image->samplesPerPixel;
    if (!MultiplySize(rowBytes, decoder->storedRows, &decoder->segmentBytes) ||
        decoder->segmentBytes > UINT32_MAX - LZW_OUTPUT_SLACK) {
        *reason = FILTER_REASON_ROW_TOO_LARGE;
        return FILTER_ERR_BAD_DATA;
    }
    if (image->compression == kCompressionLzw) {
        decoder->lzw = static_cast<LzwTable *>(AllocateBlock(1, sizeof(LzwTable), 0));
        if (decoder->lzw == nullptr) {
            *reason = FILTER_REASON_NO_MEMORY;
            return FILTER_ERR_NO_MEMORY;
        }
        InitLzwTable(decoder->lzw);
    }
    return FILTER_OK;
}

void CloseSegmentDecoder(SegmentDecoder *decoder) {
    ReleaseBlock(decoder->lzw);
    decoder->lzw = nullptr;
}

uint32_t SegmentBufferSize(const SegmentDecoder *decoder) {
    return decoder->segmentBytes + LZW_OUTPUT_SLACK;
}

namespace {

// Charges the code bytes a segment's codec read against what the image
// allows so far (RowCodedWorkAllowed over the data and the segments decoded):
// segments whose offsets and counts share codes that make no pixels (PackBits
// no-ops, modified Huffman runs of 0, Deflate's empty stored blocks) would
// otherwise decode them again for each segment. Deflate writes at most a few
// bytes in 64 KiB more than its data, within the same allowance.
FilterResult ChargeSegmentWork(SegmentDecoder *decoder, uint32_t used, FilterReason *reason) {
    MeterCodeBytes(used);
    decoder->codeBytes += used;
    decoder->decodedBytes += decoder->segmentBytes;
    if (decoder->codeBytes <= RowCodedWorkAllowed(decoder->image->size, decoder->decodedBytes))
        return FILTER_OK;
    *reason = FILTER_REASON_TOO_MUCH_WORK;
    return FILTER_ERR_BAD_DATA;
}

}  // namespace

FilterResult DecodeSegment(SegmentDecoder *decoder, uint32_t index, uint32_t imageRows,
                           uint8_t *buffer, const uint8_t **rows, FilterReason *reason) {
    const ExtendedImage *image = decoder->image;
    const uint8_t *input = nullptr;
    uint32_t count = 0;
    FilterResult result = FindSegmentBytes(decoder, index, &input, &count, reason);
    if (result != FILTER_OK) return result;

    // The stored rows that hold the image's rows.
    const uint32_t units = imageRows / decoder->rowsPerUnit + (imageRows % decoder->rowsPerUnit != 0);
    const uint32_t usedBytes = units * decoder->rowBytes;
    assert(usedBytes <= decoder->segmentBytes);
    const bool reversed = image->fillOrder == 2;
    const bool swapSamples = image->bitsPerSample == 16 && (image->swapBytes != 0) != IsHostBigEndian();

    // Bits stored least significant first are turned round before decoding,
    // except for the codecs that read them so themselves (T.4, T.6) and JPEG,
    // whose bytes they never concern.
    uint8_t *turned = nullptr;
    const bool turnInput = reversed && image->compression != kCompressionJpeg &&
                           image->compression != kCompressionT4 &&
                           image->compression != kCompressionT6;
    if (turnInput && image->compression != kCompressionNone) {
        turned = static_cast<uint8_t *>(AllocateBlock(count, 1, 0));
        if (turned == nullptr) {
            *reason = FILTER_REASON_NO_MEMORY;
            return FILTER_ERR_NO_MEMORY;
        }
        ReverseBitOrder(turned, input, count);
        input = turned;
    }

    switch (image->compression) {
    case kCompressionNone:
        if (!turnInput && !swapSamples && count >= usedBytes) {
            *rows = input;
            return FILTER_OK;
        }
        {
            const uint32_t copied = count < usedBytes ? count : usedBytes;
            if (turnInput) ReverseBitOrder(buffer, input, copied);
            else memcpy(buffer, input, copied);
            memset(buffer + copied, 0, decoder->segmentBytes - copied);
        }
        break;
    case kCompressionLzw:
        result = DecodeLzwSegment(decoder, input, count, buffer, reason);
        break;
    case kCompressionDeflate:
    case kCompressionDeflateOld: {
        uint32_t produced = 0;
        uint32_t used = 0;
        result = InflateSegment(input, count, buffer, usedBytes, &produced, reason, &used);
        if (result == FILTER_OK) result = ChargeSegmentWork(decoder, used, reason);
        // A stream cut short leaves the rows it does not reach zero.
        if (result == FILTER_OK) memset(buffer + produced, 0, decoder->segmentBytes - produced);
        break;
    }
    case kCompressionModifiedHuffman: {
        memset(buffer, 0, decoder->segmentBytes);
        uint32_t used = 0;
        result = DecodeModifiedHuffmanSegment(decoder, input, count, buffer, units, &used, reason);
        if (result == FILTER_OK) result = ChargeSegmentWork(decoder, used, reason);
        break;
    }
    case kCompressionJpeg: {
        const TiffArray *tables = &image->jpegTables;
        JpegSegment segment;
        segment.data = input;
        segment.size = count;
        segment.tables = tables->count != 0 ? image->data + tables->offset : nullptr;
        segment.tablesSize = tables->count;
        segment.width = image->segmentWidth;
        segment.rows = imageRows;
        segment.samples = decoder->samplesPerRow;
        segment.photometric = image->photometric;
        uint32_t rowsDecoded = 0;
        result = DecodeJpegSegment(&segment, buffer, decoder->rowBytes, &rowsDecoded, reason);
        // Rows the stream does not reach stay zero.
        if (result == FILTER_OK)
            memset(buffer + (size_t)rowsDecoded * decoder->rowBytes, 0,
                   decoder->segmentBytes - (size_t)rowsDecoded * decoder->rowBytes);
        break;
    }
    case kCompressionPackBits: {
        memset(buffer, 0, decoder->segmentBytes);
        uint32_t used = 0;
        result = DecodePackBitsSegment(input, count, buffer, usedBytes, &used, reason);
        if (result == FILTER_OK) result = ChargeSegmentWork(decoder, used, reason);
        break;
    }
    default:
        *reason = FILTER_REASON_COMPRESSION;
        result = FILTER_ERR_COMPRESSION;
        break;
    }
    ReleaseBlock(turned);
    if (result != FILTER_OK) return result;

    if (swapSamples) SwapSixteenBitSamples(buffer, usedBytes);
    if (UsesPredictor(image) && image->predictor == 2)
        UndoHorizontalDifferencing(buffer, units, decoder->rowBytes, decoder->samplesPerRow,
                                   image->bitsPerSample);
    *rows = buffer;
    return FILTER_OK;
}
