#include "tiff/directory.h"

#include "base/heap.h"
#include "tiff/tags.h"

namespace {


// PhotometricInterpretation values of 24-bit images whose samples are not
// red, green and blue: CMYK, YCbCr, CIELab, ICCLab, ITULab.
bool IsNonRgbColorSpace(uint32_t photometric) {
    return photometric == kPhotometricSeparated || photometric == kPhotometricYCbCr ||
           photometric == kPhotometricCieLab || photometric == kPhotometricIccLab ||
           photometric == kPhotometricItuLab;
}

uint32_t CursorOffset(const TiffContext *context) {
    return static_cast<uint32_t>(context->cursor - context->fileData);
}

// The five array-valued tags. A tag given more than once is acted on each
// time and its last occurrence counts, so reading every occurrence's values
// would let a directory that repeats a tag over one large array cost its
// size times the repeats (65000 ColorMap entries over one 400000-value array
// took 7.9 s). Each occurrence is checked where it stands instead (type,
// count, span in the file: the checks of ReadValueArray, in O(1)), and the
// values are read once, for the occurrence that counts, when the entries are
// done (ReadPendingArrays). Only a failed allocation is then reported later
// than its entry.
enum ArrayTag {
    ARRAY_STRIP_OFFSETS,
    ARRAY_STRIP_BYTE_COUNTS,
    ARRAY_GRAY_RESPONSE_CURVE,
    ARRAY_TRANSFER_FUNCTION,
    ARRAY_COLOR_MAP,
    ARRAY_TAG_COUNT,
};

enum PendingState : uint8_t {
    PENDING_NONE,    // the tag did not occur: the field is left as it is
    PENDING_CLEAR,   // its last occurrence could not be read: the field ends null
    PENDING_READ,    // its last occurrence is `entry`, to be read into the field
};

struct PendingArrays {
    PendingState state[ARRAY_TAG_COUNT];
    TiffEntry entry[ARRAY_TAG_COUNT];
};

// An occurrence of an array tag. FILTER_ERR_BAD_DATA when its values cannot
// be read; they are not read yet either way.
FilterResult NoteArray(const TiffContext *context, const TiffEntry *entry, ArrayTag tag,
                       PendingArrays *pending) {
    if (!IsValueArrayReadable(context, entry)) {
        pending->state[tag] = PENDING_CLEAR;
        return FILTER_ERR_BAD_DATA;
    }
    pending->state[tag] = PENDING_READ;
    pending->entry[tag] = *entry;
    return FILTER_OK;
}

// Reads the arrays of the occurrences that count into their fields,
// releasing what the fields held. FILTER_ERR_BAD_DATA when an array cannot be
// had; every field is settled all the same.
FilterResult ReadPendingArrays(TiffContext *context, const PendingArrays *pending) {
    struct Field {
        uint32_t **values;
        uint32_t *count;   // null for StripOffsets, whose count is stripCount
    };
    const Field fields[ARRAY_TAG_COUNT] = {
        {&context->stripOffsets, nullptr},
        {&context->stripByteCounts, &context->stripByteCountsCount},
        {&context->grayResponseCurve, &context->grayResponseCurveCount},
        {&context->transferFunction, &context->transferFunctionCount},
        {&context->colorMap, &context->colorMapCount},
    };
    FilterResult result = FILTER_OK;
    for (int tag = 0; tag < ARRAY_TAG_COUNT; tag++) {
        if (pending->state[tag] == PENDING_NONE) continue;
        const Field &field = fields[tag];
        ReleaseBlock(*field.values);
        *field.values = nullptr;
        if (field.count != nullptr) *field.count = 0;
        if (pending->state[tag] != PENDING_READ) continue;
        *field.values = ReadValueArray(context, &pending->entry[tag]);
        if (*field.values == nullptr) {
            result = FILTER_ERR_BAD_DATA;
        } else if (field.count != nullptr) {
            *field.count = pending->entry[tag].count;
        }
    }
    return result;
}

FilterResult ReadBitsPerSample(TiffContext *context, const TiffEntry *entry) {
    if (entry->count == 1) {
        context->bitsPerSample = entry->value;
        return FILTER_OK;
    }
    if (entry->count != 3) return FILTER_ERR_BAD_DATA;
    context->samplesPerPixel = 3;
    uint32_t *values = ReadValueArray(context, entry);
    if (values == nullptr) return FILTER_ERR_OUT_OF_RANGE;
    bool allEight = values[0] == 8 && values[1] == 8 && values[2] == 8;
    ReleaseBlock(values);
    if (!allEight) return FILTER_ERR_PIXEL_FORMAT;
    context->bitsPerSample = 8;
    return FILTER_OK;
}

// Converts both resolutions from pixels per centimetre to pixels per inch, as
// they stand when the ResolutionUnit entry is read.
void ApplyCentimetreUnit(TiffContext *context) {
    context->xResolution.numerator *= 254;
    context->xResolution.denominator *= 100;
    context->yResolution.numerator *= 254;
    context->yResolution.denominator *= 100;
}

FilterResult ActOnEntry(TiffContext *context, const TiffEntry *entry, int32_t *skip,
                        PendingArrays *pending) {
    uint32_t value = entry->value;
    switch (entry->tag) {
    case kNewSubfileType:
        if (value & 2) return FILTER_ERR_BAD_DATA;   // a page of a multi-page file
        if (value & (1 | 4)) *skip = 1;              // reduced resolution, mask
        return FILTER_OK;
    case kSubfileType:
        if (value == 3) return FILTER_ERR_BAD_DATA;
        if (value == 2) *skip = 1;
        return FILTER_OK;
    case kImageWidth:
        context->width = value;
        return FILTER_OK;
    case kImageLength:
        context->height = value;
        return FILTER_OK;
    case kBitsPerSample:
        return ReadBitsPerSample(context, entry);
    case kCompression:
        context->compression = value;
        return IsSupportedCompression(value) ? FILTER_OK : FILTER_ERR_COMPRESSION;
    case kPhotometric:
        context->photometric = value;
        if (value == kPhotometricMask) *skip = 1;
        return FILTER_OK;
    case kFillOrder:
        context->fillOrderReversed = value == 2 ? 1 : 0;
        return FILTER_OK;
    case kStripOffsets: {
        FilterResult result = NoteArray(context, entry, ARRAY_STRIP_OFFSETS, pending);
        if (result == FILTER_OK) context->stripCount = entry->count;
        return result;
    }
    case kOrientation:
        context->orientation = value;
        return value == 1 ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case kSamplesPerPixel:
        context->samplesPerPixel = value;
        return value == 1 || value == 3 ? FILTER_OK : FILTER_ERR_PIXEL_FORMAT;
    case kRowsPerStrip:
        context->rowsPerStrip = value;
        return FILTER_OK;
    case kStripByteCounts:
        // Byte counts are only of use when there is one for every strip.
        if (entry->count < context->stripCount) return FILTER_OK;
        return NoteArray(context, entry, ARRAY_STRIP_BYTE_COUNTS, pending);
    case kXResolution:
        return ReadRational(context, entry, &context->xResolution) ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case kYResolution:
        return ReadRational(context, entry, &context->yResolution) ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case kPlanarConfiguration:
        return value == 1 ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case kXPosition:
        return ReadRational(context, entry, &context->xPosition) ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case kYPosition:
        return ReadRational(context, entry, &context->yPosition) ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case kGrayResponseUnit:
        context->grayResponseUnit = value;
        return FILTER_OK;
    case kGrayResponseCurve:
        return NoteArray(context, entry, ARRAY_GRAY_RESPONSE_CURVE, pending);
    case kT4Options:
        if (value & 0xFFFFFFF8u) return FILTER_ERR_BAD_DATA;
        context->faxOptions = value;
        return FILTER_OK;
    case kT6Options:
        if (value & 0xFFFFFFFCu) return FILTER_ERR_BAD_DATA;
        context->faxOptions = value;
        return FILTER_OK;
    case kResolutionUnit:
        if (value == 3) ApplyCentimetreUnit(context);
        return FILTER_OK;
    case kTransferFunction:
        return NoteArray(context, entry, ARRAY_TRANSFER_FUNCTION, pending);
    case kPredictor:
        context->predictor = value;
        return value == 1 || value == 2 ? FILTER_OK : FILTER_ERR_COMPRESSION;
    case kColorMap:
        return NoteArray(context, entry, ARRAY_COLOR_MAP, pending);
    case kTileWidth:
    case kTileLength:
        context->tiled = 1;
        return FILTER_OK;
    default:
        return FILTER_OK;
    }
}

FilterResult ValidateImage(const TiffContext *context) {
    // Tiles are not read; strips listed beside them would be decoded into a
    // scrambled picture.
    if (context->tiled) return FILTER_ERR_BAD_DATA;
    if (context->stripCount == 0 || context->stripOffsets == nullptr) return FILTER_ERR_BAD_DATA;
    if (context->height == 0 || context->width == 0) return FILTER_ERR_BAD_DATA;
    if (context->xResolution.denominator == 0 || context->yResolution.denominator == 0)
        return FILTER_ERR_BAD_DATA;
    if (context->xPosition.denominator == 0 || context->yPosition.denominator == 0)
        return FILTER_ERR_BAD_DATA;
    return FILTER_OK;
}

FilterResult DeriveGeometry(TiffContext *context) {
    if (context->rowsPerStrip == 0 || context->rowsPerStrip == UINT32_MAX ||
        context->stripCount == 1)
        context->rowsPerStrip = context->height;

    uint32_t bitsPerPixel = 0;
    if (!MultiplySize(context->bitsPerSample, context->samplesPerPixel, &bitsPerPixel) ||
        (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24))
        return FILTER_ERR_PIXEL_FORMAT;
    context->bitsPerPixel = bitsPerPixel;
    // Three samples are shown as red, green and blue; other colour spaces
    // would come out as a plainly wrong picture.
    if (bitsPerPixel == 24 && IsNonRgbColorSpace(context->photometric))
        return FILTER_ERR_PIXEL_FORMAT;

    // Row sizes are 32-bit throughout; an image whose row bit count does not
    // fit is refused here rather than wrapping in every decoder. So rowBytes
    // stays below 2^29 and every stride derived from it fits.
    uint32_t rowBits = 0;
    if (!MultiplySize(bitsPerPixel, context->width, &rowBits) || rowBits > UINT32_MAX - 7)
        return FILTER_ERR_BAD_DATA;
    context->rowBytes = (rowBits + 7) / 8;

    context->xDpi = context->xResolution.numerator / context->xResolution.denominator;
    context->yDpi = context->yResolution.numerator / context->yResolution.denominator;
    return FILTER_OK;
}

}  // namespace

int32_t IsSupportedCompression(uint32_t compression) {
    return compression == kCompressionNone || compression == kCompressionModifiedHuffman ||
           compression == kCompressionLzw || compression == kCompressionPackBits;
}

int32_t ReadRational(const TiffContext *context, const TiffEntry *entry, TiffRational *rational) {
    uint32_t offset = entry->value;
    if (!IsSpanInFile(context, offset, 8)) return 0;
    const uint8_t *bytes = context->fileData + offset;
    rational->numerator = ReadFileLong(context, bytes);
    rational->denominator = ReadFileLong(context, bytes + 4);
    return 1;
}

namespace {

// Values held in the entry itself: one SHORT or LONG, or two SHORTs.
bool AreValuesInEntry(const TiffEntry *entry) {
    return entry->count == 1 || (entry->type == kTypeShort && entry->count == 2);
}

}  // namespace

bool IsValueArrayReadable(const TiffContext *context, const TiffEntry *entry) {
    if (entry->type != kTypeShort && entry->type != kTypeLong) return false;
    if (entry->count == 0) return false;
    uint32_t valueSize = entry->type == kTypeShort ? 2 : 4;
    return AreValuesInEntry(entry) || IsArrayInFile(context, entry->value, entry->count, valueSize);
}

uint32_t *ReadValueArray(const TiffContext *context, const TiffEntry *entry) {
    if (!IsValueArrayReadable(context, entry)) return nullptr;
    const uint32_t count = entry->count;
    const bool inEntry = AreValuesInEntry(entry);
    const uint32_t valueSize = entry->type == kTypeShort ? 2 : 4;
    uint32_t *values = static_cast<uint32_t *>(AllocateBlock(count, 4, HEAP_ZERO_MEMORY));
    if (values == nullptr) return nullptr;
    if (inEntry) {
        values[0] = entry->value;
        if (count == 2) values[1] = entry->secondValue;
        return values;
    }
    const uint8_t *bytes = context->fileData + entry->value;
    if (valueSize == 2) {
        for (uint32_t i = 0; i < count; i++) values[i] = ReadFileWord(context, bytes + 2 * i);
    } else {
        for (uint32_t i = 0; i < count; i++) values[i] = ReadFileLong(context, bytes + 4 * i);
    }
    return values;
}

FilterResult CheckTiffHeader(TiffContext *context, uint32_t *firstOffset) {
    context->swapBytes = 0;
    if (context->fileData == nullptr || context->fileSize < 9) return FILTER_ERR_BAD_DATA;
    const uint8_t *data = context->fileData;
    if (data[0] == 'M' && data[1] == 'M') {
        context->swapBytes = 1;
    } else if (!(data[0] == 'I' && data[1] == 'I')) {
        return FILTER_ERR_BYTE_ORDER;
    }
    if (ReadFileWord(context, data + 2) != 42) return FILTER_ERR_VERSION;
    uint32_t offset = ReadFileLong(context, data + 4);
    if (offset < 8 || !IsSpanInFile(context, offset, 2)) return FILTER_ERR_BAD_DATA;
    *firstOffset = offset;
    return FILTER_OK;
}

uint16_t ReadTiffHeader(TiffContext *context, FilterResult *status) {
    uint16_t count = 0;
    uint32_t offset = 0;
    context->cursor = context->fileData;
    FilterResult result = CheckTiffHeader(context, &offset);
    if (result == FILTER_OK) {
        context->cursor = context->fileData + offset;
        count = ReadFileWord(context, context->cursor);
        context->cursor += 2;
        if (count == 0) result = FILTER_ERR_BAD_DATA;
    }
    if (status != nullptr) *status = result;
    return result == FILTER_OK ? count : 0;
}

uint16_t ReadNextDirectory(TiffContext *context, FilterResult *status) {
    FilterResult result = FILTER_OK;
    uint16_t count = 0;
    if (!IsSpanInFile(context, CursorOffset(context), 4)) {
        result = FILTER_ERR_BAD_DATA;
    } else {
        uint32_t offset = ReadFileLong(context, context->cursor);
        context->cursor += 4;
        if (offset != 0) {
            // Unlike the first directory, a next directory may start inside the header.
            if (!IsSpanInFile(context, offset, 2)) {
                result = FILTER_ERR_BAD_DATA;
            } else {
                context->cursor = context->fileData + offset;
                count = ReadFileWord(context, context->cursor);
                context->cursor += 2;
                if (count == 0) result = FILTER_ERR_BAD_DATA;
            }
        }
    }
    if (status != nullptr) *status = result;
    return result == FILTER_OK ? count : 0;
}

FilterResult ParseDirectory(TiffContext *context, uint32_t entryCount, int32_t *skip) {
    PendingArrays pending;
    for (int tag = 0; tag < ARRAY_TAG_COUNT; tag++) pending.state[tag] = PENDING_NONE;
    FilterResult result = FILTER_OK;
    for (uint32_t i = 0; i < entryCount && result == FILTER_OK; i++) {
        if (!IsSpanInFile(context, CursorOffset(context), 12)) {
            result = FILTER_ERR_OUT_OF_RANGE;
            break;
        }
        const uint8_t *bytes = context->cursor;
        TiffEntry entry;
        entry.tag = ReadFileWord(context, bytes);
        entry.type = ReadFileWord(context, bytes + 2);
        entry.count = ReadFileLong(context, bytes + 4);
        if (entry.type == kTypeShort && entry.count <= 2) {
            entry.value = ReadFileWord(context, bytes + 8);
            entry.secondValue = ReadFileWord(context, bytes + 10);
        } else {
            entry.value = ReadFileLong(context, bytes + 8);
            entry.secondValue = 0;
        }
        context->cursor += 12;
        result = ActOnEntry(context, &entry, skip, &pending);
    }
    // A directory to be skipped is released as soon as it is parsed, so its
    // arrays are only checked. After a failure the context holds what the
    // entries before it filled in, arrays included, as it always has.
    if (result == FILTER_OK && *skip != 0) return FILTER_OK;
    FilterResult read = ReadPendingArrays(context, &pending);
    if (result != FILTER_OK) return result;
    // StripByteCounts read before StripOffsets passed its count check against
    // no strips at all; check it again now that the strips are known.
    if (context->stripByteCounts != nullptr && context->stripByteCountsCount < context->stripCount) {
        ReleaseBlock(context->stripByteCounts);
        context->stripByteCounts = nullptr;
        context->stripByteCountsCount = 0;
    }
    return read;
}

FilterResult LoadTiffImage(TiffContext *context) {
    FilterResult status = FILTER_OK;
    uint16_t count = ReadTiffHeader(context, &status);
    if (count == 0) return status;

    // A chain that leads back to a directory already seen is caught by Brent's
    // cycle search over directory offsets: no memory, and it finds the loop
    // within twice the chain's length. The chain is a pure function of the
    // offset, so a repeated offset means the chain never ends.
    uint32_t directory = CursorOffset(context) - 2;
    uint32_t saved = directory;
    uint32_t power = 1;
    uint32_t steps = 0;
    // Overlapping directories can form long chains without repeating an
    // offset; bound the entries examined by the size of the data.
    uint64_t entriesLeft = (uint64_t)context->fileSize / 2 + 65535;
    for (;;) {
        ResetTiffContext(context);
        if (count > entriesLeft) return FILTER_ERR_BAD_DATA;
        entriesLeft -= count;
        int32_t skip = 0;
        FilterResult result = ParseDirectory(context, count, &skip);
        if (result != FILTER_OK) return result;
        if (skip == 0) break;
        FreeTiffContext(context);
        count = ReadNextDirectory(context, &status);
        if (count == 0) return status != FILTER_OK ? status : FILTER_ERR_BAD_DATA;
        directory = CursorOffset(context) - 2;
        if (directory == saved) return FILTER_ERR_BAD_DATA;
        if (++steps == power) {
            saved = directory;
            power *= 2;
            steps = 0;
        }
    }
    FilterResult result = ValidateImage(context);
    if (result != FILTER_OK) return result;
    return DeriveGeometry(context);
}
