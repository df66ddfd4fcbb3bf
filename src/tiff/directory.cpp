#include "tiff/directory.h"

#include <assert.h>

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

// Decodes the 12 entry bytes at file offset `at` (all within the data):
// the classic reader's numbers, ClassicFieldNumber and for two SHORTs the
// second.
void DecodeEntry(const TiffContext *context, uint32_t at, TiffEntry *entry) {
    const TiffContainer file = ClassicContainerOf(context);
    const TiffField field = ReadFieldAt(&file, at);
    entry->tag = field.tag;
    entry->type = field.type;
    entry->count = static_cast<uint32_t>(field.count);
    entry->value = ClassicFieldNumber(&file, &field);
    entry->secondValue =
        field.type == kTypeShort && field.count <= 2 ? ReadNumber16(&file, field.field + 2) : 0;
}

// The first value of a SHORT entry that may hold several (ExtraSamples,
// SampleFormat), for the facts; `fallback` when it cannot be read.
uint32_t FirstShortValue(const TiffContext *context, const TiffEntry *entry, uint32_t fallback) {
    if (entry->count == 0) return fallback;
    if (entry->type != kTypeShort || entry->count <= 2) return entry->value;
    if (!IsSpanInFile(context, entry->value, 2)) return fallback;
    return ReadFileWord(context, context->fileData + entry->value);
}

// The five array-valued tags. A tag given more than once is acted on each
// time and its last occurrence counts, so reading every occurrence's values
// would let a directory that repeats a tag over one large array cost its
// size times the repeats. Each occurrence is checked where it stands instead (type,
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
FilterResult NoteArray(TiffContext *context, const TiffEntry *entry, ArrayTag tag,
                       PendingArrays *pending) {
    if (!IsValueArrayReadable(context, entry)) {
        pending->state[tag] = PENDING_CLEAR;
        return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY);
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
    // As many values as samples: a count other than 1 or 3 names the samples.
    if (entry->count != 3) return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_SAMPLES_PER_PIXEL);
    context->samplesPerPixel = 3;
    uint32_t *values = ReadValueArray(context, entry);
    if (values == nullptr)
        return Refuse(context, FILTER_ERR_OUT_OF_RANGE,
                      IsValueArrayReadable(context, entry) ? FILTER_REASON_NO_MEMORY
                                                           : FILTER_REASON_VALUE_ARRAY);
    bool allEight = values[0] == 8 && values[1] == 8 && values[2] == 8;
    ReleaseBlock(values);
    if (!allEight) return Refuse(context, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE);
    context->bitsPerSample = 8;
    return FILTER_OK;
}

FilterResult ReadRationalEntry(TiffContext *context, const TiffEntry *entry, TiffRational *rational) {
    return ReadRational(context, entry, rational)
               ? FILTER_OK
               : Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY);
}

// Notes what the entry says for the facts; touches nothing else.
void NoteFact(const TiffContext *context, const TiffEntry *entry, DirectoryFacts *facts) {
    const uint32_t value = entry->value;
    switch (entry->tag) {
    case kImageWidth: facts->width = value; break;
    case kImageLength: facts->height = value; break;
    case kBitsPerSample:
        facts->bitsPerSample = FirstShortValue(context, entry, facts->bitsPerSample);
        facts->bitsPerSampleCount = entry->count;
        break;
    case kCompression: facts->compression = value; break;
    case kPhotometric:
        facts->photometric = value;
        facts->photometricGiven = 1;
        break;
    case kFillOrder: facts->fillOrder = value; break;
    case kOrientation: facts->orientation = value; break;
    case kSamplesPerPixel: facts->samplesPerPixel = value; break;
    case kXResolution:
        if (ReadRational(context, entry, &facts->xResolution)) facts->resolutionGiven |= 1;
        break;
    case kYResolution:
        if (ReadRational(context, entry, &facts->yResolution)) facts->resolutionGiven |= 2;
        break;
    case kPlanarConfiguration: facts->planarConfiguration = value; break;
    case kResolutionUnit: facts->resolutionUnit = value; break;
    case kPredictor: facts->predictor = value; break;
    case kTileWidth: facts->tileWidth = value; break;
    case kTileLength: facts->tileLength = value; break;
    case kExtraSamples: {
        facts->extraSamples = entry->count;
        uint32_t first = FirstShortValue(context, entry, 0);
        facts->alpha = first == 1 || first == 2 ? first : 0;
        break;
    }
    case kSampleFormat: facts->sampleFormat = FirstShortValue(context, entry, facts->sampleFormat); break;
    default: break;
    }
}

// Converts both resolutions from pixels per centimetre to pixels per inch, as
// they stand when the ResolutionUnit entry is read.
void ApplyCentimetreUnit(TiffContext *context) {
    context->xResolution.numerator *= 254;
    context->xResolution.denominator *= 100;
    context->yResolution.numerator *= 254;
    context->yResolution.denominator *= 100;
}

// A refusal of the samples told more exactly by what the directory's later
// entries say: alpha beside the samples, or samples that are not unsigned.
void RefineReason(TiffContext *context) {
    if (context->reason == FILTER_REASON_SAMPLES_PER_PIXEL && context->facts.extraSamples != 0)
        context->reason = FILTER_REASON_EXTRA_SAMPLES;
    if (context->reason == FILTER_REASON_BITS_PER_SAMPLE && context->facts.sampleFormat != 1)
        context->reason = FILTER_REASON_SAMPLE_FORMAT;
}

FilterResult ActOnEntry(TiffContext *context, const TiffEntry *entry, int32_t *skip,
                        PendingArrays *pending) {
    uint32_t value = entry->value;
    switch (entry->tag) {
    case kNewSubfileType:
        // a page of a multi-page file
        if (value & 2) return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_PAGE);
        if (value & (1 | 4)) *skip = 1;              // reduced resolution, mask
        return FILTER_OK;
    case kSubfileType:
        if (value == 3) return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_PAGE);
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
        if (IsSupportedCompression(value)) return FILTER_OK;
        return Refuse(context, FILTER_ERR_COMPRESSION,
                      value == kCompressionOldJpeg ? FILTER_REASON_OLD_JPEG
                                                   : FILTER_REASON_COMPRESSION);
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
        return value == 1 ? FILTER_OK
                          : Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_ORIENTATION);
    case kSamplesPerPixel:
        context->samplesPerPixel = value;
        return value == 1 || value == 3
                   ? FILTER_OK
                   : Refuse(context, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLES_PER_PIXEL);
    case kRowsPerStrip:
        context->rowsPerStrip = value;
        return FILTER_OK;
    case kStripByteCounts:
        // Byte counts are only of use when there is one for every strip.
        if (entry->count < context->stripCount) return FILTER_OK;
        return NoteArray(context, entry, ARRAY_STRIP_BYTE_COUNTS, pending);
    case kXResolution:
        return ReadRationalEntry(context, entry, &context->xResolution);
    case kYResolution:
        return ReadRationalEntry(context, entry, &context->yResolution);
    case kPlanarConfiguration:
        return value == 1 ? FILTER_OK : Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_PLANAR);
    case kXPosition:
        return ReadRationalEntry(context, entry, &context->xPosition);
    case kYPosition:
        return ReadRationalEntry(context, entry, &context->yPosition);
    case kGrayResponseUnit:
        context->grayResponseUnit = value;
        return FILTER_OK;
    case kGrayResponseCurve:
        return NoteArray(context, entry, ARRAY_GRAY_RESPONSE_CURVE, pending);
    case kT4Options:
        if (value & 0xFFFFFFF8u) return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_FAX_OPTIONS);
        context->faxOptions = value;
        return FILTER_OK;
    case kT6Options:
        if (value & 0xFFFFFFFCu) return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_FAX_OPTIONS);
        context->faxOptions = value;
        return FILTER_OK;
    case kResolutionUnit:
        if (value == 3) ApplyCentimetreUnit(context);
        return FILTER_OK;
    case kTransferFunction:
        return NoteArray(context, entry, ARRAY_TRANSFER_FUNCTION, pending);
    case kPredictor:
        context->predictor = value;
        return value == 1 || value == 2
                   ? FILTER_OK
                   : Refuse(context, FILTER_ERR_COMPRESSION, FILTER_REASON_PREDICTOR);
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

FilterResult ValidateImage(TiffContext *context) {
    // Tiles are not read; strips listed beside them would be decoded into a
    // scrambled picture.
    if (context->tiled) return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_TILED);
    if (context->stripCount == 0 || context->stripOffsets == nullptr)
        return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_NO_STRIPS);
    if (context->height == 0 || context->width == 0)
        return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_NO_SIZE);
    if (context->xResolution.denominator == 0 || context->yResolution.denominator == 0 ||
        context->xPosition.denominator == 0 || context->yPosition.denominator == 0)
        return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_ZERO_DENOMINATOR);
    return FILTER_OK;
}

FilterResult DeriveGeometry(TiffContext *context) {
    if (context->rowsPerStrip == 0 || context->rowsPerStrip == UINT32_MAX ||
        context->stripCount == 1)
        context->rowsPerStrip = context->height;

    uint32_t bitsPerPixel = 0;
    if (!MultiplySize(context->bitsPerSample, context->samplesPerPixel, &bitsPerPixel) ||
        (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24))
        return Refuse(context, FILTER_ERR_PIXEL_FORMAT,
                      context->facts.sampleFormat != 1 ? FILTER_REASON_SAMPLE_FORMAT
                                                 : FILTER_REASON_BITS_PER_SAMPLE);
    context->bitsPerPixel = bitsPerPixel;
    // Three samples are shown as red, green and blue; other colour spaces
    // would come out as a plainly wrong picture.
    if (bitsPerPixel == 24 && IsNonRgbColorSpace(context->photometric))
        return Refuse(context, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_COLOR_SPACE);

    // Row sizes are 32-bit throughout; an image whose row bit count does not
    // fit is refused here rather than wrapping in every decoder. So rowBytes
    // stays below 2^29 and every stride derived from it fits.
    uint32_t rowBits = 0;
    if (!MultiplySize(bitsPerPixel, context->width, &rowBits) || rowBits > UINT32_MAX - 7)
        return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_ROW_TOO_LARGE);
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
    TiffContainer file;
    FilterReason reason = FILTER_REASON_NONE;
    FilterResult result = ReadContainerHeader(context->fileData, context->fileSize, &file, &reason);
    context->swapBytes = file.swapBytes;
    context->bigTiff = file.version == kVersionBigTiff ? 1 : 0;
    if (result == FILTER_ERR_BAD_DATA && reason == FILTER_REASON_TOO_SHORT) return Refuse(context, result, reason);
    if (result == FILTER_ERR_BYTE_ORDER) return Refuse(context, result, reason);
    // The classic reader reads version 42 alone, and names BigTIFF's number.
    if (file.version != kVersionClassic)
        return Refuse(context, FILTER_ERR_VERSION,
                      context->bigTiff ? FILTER_REASON_BIGTIFF : FILTER_REASON_VERSION);
    const uint64_t offset = file.firstDirectory;
    if (offset < 8 || !IsSpanInData(&file, offset, 2))
        return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OFFSET);
    *firstOffset = static_cast<uint32_t>(offset);
    return FILTER_OK;
}

uint16_t ReadTiffHeader(TiffContext *context, FilterResult *status) {
    uint16_t count = 0;
    uint32_t offset = 0;
    if (context->fileData != nullptr && context->fileSize >= 9) context->cursor = context->fileData;
    FilterResult result = CheckTiffHeader(context, &offset);
    if (result == FILTER_OK) {
        context->cursor = context->fileData + offset;
        count = ReadFileWord(context, context->cursor);
        context->cursor += 2;
        if (count == 0) result = Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_EMPTY_DIRECTORY);
    }
    if (status != nullptr) *status = result;
    return result == FILTER_OK ? count : 0;
}

uint16_t ReadNextDirectory(TiffContext *context, FilterResult *status) {
    FilterResult result = FILTER_OK;
    uint16_t count = 0;
    if (!IsSpanInFile(context, CursorOffset(context), 4)) {
        result = Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OUTSIDE);
    } else {
        uint32_t offset = ReadFileLong(context, context->cursor);
        context->cursor += 4;
        if (offset != 0) {
            // Unlike the first directory, a next directory may start inside the header.
            if (!IsSpanInFile(context, offset, 2)) {
                result = Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OUTSIDE);
            } else {
                context->cursor = context->fileData + offset;
                count = ReadFileWord(context, context->cursor);
                context->cursor += 2;
                if (count == 0)
                    result = Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_EMPTY_DIRECTORY);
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
            result = Refuse(context, FILTER_ERR_OUT_OF_RANGE, FILTER_REASON_DIRECTORY_OUTSIDE);
            break;
        }
        TiffEntry entry;
        DecodeEntry(context, CursorOffset(context), &entry);
        context->cursor += 12;
        NoteFact(context, &entry, &context->facts);
        result = ActOnEntry(context, &entry, skip, &pending);
        // After a refusal the rest of the directory is read for the facts
        // alone, where it lies in the data; the cursor stays after the entry
        // refused.
        for (uint32_t k = i + 1; result != FILTER_OK && k < entryCount; k++) {
            uint32_t offset = CursorOffset(context) + 12 * (k - i - 1);
            if (!IsSpanInFile(context, offset, 12)) break;
            TiffEntry later;
            DecodeEntry(context, offset, &later);
            NoteFact(context, &later, &context->facts);
        }
    }
    if (result != FILTER_OK) RefineReason(context);
    // A directory to be skipped is released as soon as it is parsed, so its
    // arrays are only checked. After a failure the context holds what the
    // entries before it filled in, arrays included.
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
    // Every array read here was found readable entry by entry: only memory fails now.
    return read == FILTER_OK ? FILTER_OK : Refuse(context, read, FILTER_REASON_NO_MEMORY);
}

FilterResult LoadTiffImage(TiffContext *context) {
    FilterResult status = FILTER_OK;
    uint16_t count = ReadTiffHeader(context, &status);
    if (count == 0) return status;

    ChainWalk walk;
    StartChainWalk(&walk, context->fileSize, CursorOffset(context) - 2);
    for (;;) {
        ResetTiffContext(context);
        if (!SpendChainEntries(&walk, count))
            return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_LOOP);
        int32_t skip = 0;
        FilterResult result = ParseDirectory(context, count, &skip);
        if (result != FILTER_OK) return result;
        if (skip == 0) break;
        FreeTiffContext(context);
        count = ReadNextDirectory(context, &status);
        if (count == 0)
            return status != FILTER_OK ? status
                                       : Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_NO_IMAGE);
        if (!StepChainWalk(&walk, CursorOffset(context) - 2))
            return Refuse(context, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_LOOP);
    }
    FilterResult result = ValidateImage(context);
    if (result != FILTER_OK) return result;
    return DeriveGeometry(context);
}

uint32_t CountMainImages(const TiffContext *context) {
    TiffContainer file;
    FilterReason reason = FILTER_REASON_NONE;
    if (ReadContainerHeader(context->fileData, context->fileSize, &file, &reason) != FILTER_OK ||
        file.bigTiff)
        return 0;
    ChainPages pages;
    if (WalkChainPages(&file, 0, &pages, &reason) != FILTER_OK) return 0;
    return pages.pageCount;
}
