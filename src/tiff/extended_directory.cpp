#include "tiff/extended_directory.h"

#include <string.h>

#include "tiff/tags.h"

namespace {

// Where a directory lies: its entries and the link to the next one.
struct DirectorySpan {
    uint32_t entries;        // file offset of the first entry
    uint32_t entryCount;
    uint32_t entrySize;      // 12, or 20 in BigTIFF
    uint32_t link;           // file offset of the next-directory offset
};

// One entry in host form; `values` is where its values lie (the entry's own
// value field when they fit in it), not yet checked against the data.
struct ExtendedEntry {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    uint64_t values;
};

uint16_t Read16(const ExtendedImage *image, uint32_t offset) {
    const uint8_t *p = image->data + offset;
    return image->swapBytes ? static_cast<uint16_t>(p[0] << 8 | p[1])
                            : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t Read32(const ExtendedImage *image, uint32_t offset) {
    const uint8_t *p = image->data + offset;
    return image->swapBytes
               ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
               : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

uint64_t Read64(const ExtendedImage *image, uint32_t offset) {
    uint64_t first = Read32(image, offset);
    uint64_t second = Read32(image, offset + 4);
    return image->swapBytes ? first << 32 | second : second << 32 | first;
}

// An offset field: 4 bytes, or 8 in BigTIFF.
uint64_t ReadOffset(const ExtendedImage *image, uint32_t offset) {
    return image->bigTiff ? Read64(image, offset) : Read32(image, offset);
}

bool IsSpan(const ExtendedImage *image, uint64_t offset, uint64_t length) {
    return offset <= image->size && length <= image->size - offset;
}

uint32_t TypeSize(uint16_t type) {
    switch (type) {
    case kTypeByte:
    case kTypeAscii:
    case kTypeSbyte:
    case kTypeUndefined:
        return 1;
    case kTypeShort:
    case kTypeSshort:
        return 2;
    case kTypeLong:
    case kTypeSlong:
    case kTypeFloat:
    case kTypeIfd:
        return 4;
    case kTypeRational:
    case kTypeSrational:
    case kTypeDouble:
    case kTypeLong8:
    case kTypeSlong8:
    case kTypeIfd8:
        return 8;
    default:
        return 0;
    }
}

bool IsUnsignedIntegerType(uint16_t type) {
    return type == kTypeByte || type == kTypeShort || type == kTypeLong || type == kTypeIfd ||
           type == kTypeLong8 || type == kTypeIfd8;
}

FilterResult Refuse(ExtendedImage *image, FilterResult result, FilterReason reason) {
    image->reason = reason;
    return result;
}

// The directory at `offset`: its count and entries within the data.
FilterResult LocateDirectory(ExtendedImage *image, uint64_t offset, DirectorySpan *span) {
    const uint32_t countSize = image->bigTiff ? 8 : 2;
    if (!IsSpan(image, offset, countSize))
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OUTSIDE);
    const uint32_t at = static_cast<uint32_t>(offset);
    uint64_t count = image->bigTiff ? Read64(image, at) : Read16(image, at);
    if (count == 0) return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_EMPTY_DIRECTORY);
    span->entrySize = image->bigTiff ? 20 : 12;
    span->entries = at + countSize;
    if (count > image->size ||
        !IsSpan(image, span->entries, count * span->entrySize))
        return Refuse(image, FILTER_ERR_OUT_OF_RANGE, FILTER_REASON_DIRECTORY_OUTSIDE);
    span->entryCount = static_cast<uint32_t>(count);
    span->link = span->entries + span->entryCount * span->entrySize;
    return FILTER_OK;
}

ExtendedEntry ReadEntry(const ExtendedImage *image, const DirectorySpan *span, uint32_t index) {
    const uint32_t at = span->entries + index * span->entrySize;
    ExtendedEntry entry;
    entry.tag = Read16(image, at);
    entry.type = Read16(image, at + 2);
    const uint32_t fieldSize = image->bigTiff ? 8 : 4;
    const uint32_t field = image->bigTiff ? at + 12 : at + 8;
    entry.count = image->bigTiff ? Read64(image, at + 4) : Read32(image, at + 4);
    const uint32_t size = TypeSize(entry.type);
    // Values that fit lie in the field itself; a type of unknown size has
    // none that can be read.
    if (size != 0 && entry.count <= fieldSize / size) {
        entry.values = field;
    } else {
        entry.values = ReadOffset(image, field);
    }
    return entry;
}

// The entry's values as an array within the data, or false.
bool EntryArray(const ExtendedImage *image, const ExtendedEntry *entry, TiffArray *array) {
    const uint32_t size = TypeSize(entry->type);
    if (size == 0 || entry->count == 0 || entry->count > image->size) return false;
    if (!IsSpan(image, entry->values, entry->count * size)) return false;
    array->type = entry->type;
    array->count = static_cast<uint32_t>(entry->count);
    array->offset = static_cast<uint32_t>(entry->values);
    return true;
}

// The number an entry gives, saturated to 32 bits; false when it gives none.
// In a classic file every entry gives what the classic reader takes from it,
// whatever its type: the first SHORT of the field for up to two SHORTs, else
// the whole field as one LONG, so that both readers see the same numbers. In
// BigTIFF the first value of an integer entry.
bool EntryScalar(const ExtendedImage *image, const ExtendedEntry *entry, uint32_t *value) {
    if (!image->bigTiff) {
        const uint32_t size = TypeSize(entry->type);
        // The field's position: where in-field values lie, else the offset read from it.
        const bool inField = size != 0 && entry->count <= 4 / size;
        const uint32_t field = inField ? static_cast<uint32_t>(entry->values) : 0;
        if (entry->type == kTypeShort && entry->count <= 2) {
            *value = Read16(image, field);
        } else {
            *value = inField ? Read32(image, field) : static_cast<uint32_t>(entry->values);
        }
        return true;
    }
    TiffArray array;
    if (!IsUnsignedIntegerType(entry->type) && entry->type != kTypeSshort &&
        entry->type != kTypeSlong && entry->type != kTypeSbyte)
        return false;
    if (!EntryArray(image, entry, &array)) return false;
    uint64_t first = ReadArrayValue(image, &array, 0);
    *value = first > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(first);
    return true;
}

// Whether a directory is a main image: not a reduced-resolution image, not a
// transparency mask. A directory whose entries cannot be told is taken as
// one, so that the choice matches the reading of its entries.
bool IsMainImage(const ExtendedImage *image, const DirectorySpan *span) {
    bool main = true;
    for (uint32_t i = 0; i < span->entryCount; i++) {
        ExtendedEntry entry = ReadEntry(image, span, i);
        uint32_t value = 0;
        if (entry.tag != kNewSubfileType && entry.tag != kSubfileType &&
            entry.tag != kPhotometric)
            continue;
        if (!EntryScalar(image, &entry, &value)) continue;
        if (entry.tag == kNewSubfileType) main = (value & (1 | 4)) == 0;
        else if (entry.tag == kSubfileType) main = value != 2;
        else if (value == kPhotometricMask) main = false;
    }
    return main;
}

FilterResult ReadHeader(ExtendedImage *image, uint64_t *firstDirectory) {
    if (image->data == nullptr || image->size < 9)
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_TOO_SHORT);
    const uint8_t *p = image->data;
    if (p[0] == 'I' && p[1] == 'I') image->swapBytes = 0;
    else if (p[0] == 'M' && p[1] == 'M') image->swapBytes = 1;
    else return Refuse(image, FILTER_ERR_BYTE_ORDER, FILTER_REASON_NOT_TIFF);
    const uint16_t version = Read16(image, 2);
    if (version == 42) {
        *firstDirectory = Read32(image, 4);
        if (*firstDirectory < 8)
            return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OFFSET);
        return FILTER_OK;
    }
    // BigTIFF: the size of an offset (8), a reserved 0, then the 8-byte
    // offset of the first directory.
    if (version != 43 || image->size < 16 || Read16(image, 4) != 8 || Read16(image, 6) != 0)
        return Refuse(image, FILTER_ERR_VERSION, FILTER_REASON_VERSION);
    image->bigTiff = 1;
    *firstDirectory = Read64(image, 8);
    if (*firstDirectory < 16)
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_DIRECTORY_OFFSET);
    return FILTER_OK;
}

// The directory the one at `offset` links to; false at the end of the
// chain: a link of 0, a link outside the data, or to a directory that cannot
// be read (the images before it stay readable, as other readers keep them).
bool NextInChain(ExtendedImage *image, uint64_t offset, uint64_t *next) {
    DirectorySpan span;
    if (LocateDirectory(image, offset, &span) != FILTER_OK) return false;
    const uint32_t linkSize = image->bigTiff ? 8 : 4;
    if (!IsSpan(image, span.link, linkSize)) return false;
    *next = ReadOffset(image, span.link);
    if (*next == 0) return false;
    DirectorySpan nextSpan;
    return LocateDirectory(image, *next, &nextSpan) == FILTER_OK;
}

// How many distinct directories the chain from `first` holds: it ends, or it
// comes back to a directory it passed, and then counts up to that one. Brent's
// method finds a loop's length without memory (the offset seen at the last
// power of two is compared with each new one), two walks that length apart
// then meet where the loop closes. Each walk is linear in the directories;
// they are distinct offsets of the data, so at most its size.
uint64_t CountDirectories(ExtendedImage *image, uint64_t first) {
    uint64_t saved = first;
    uint64_t current = first;
    uint64_t power = 1;
    uint64_t loopLength = 0;
    uint64_t walked = 1;
    for (;;) {
        uint64_t next = 0;
        if (!NextInChain(image, current, &next)) return walked;
        walked++;
        loopLength++;
        if (next == saved) break;
        if (loopLength == power) {
            saved = next;
            power *= 2;
            loopLength = 0;
        }
        current = next;
    }
    // A loop of loopLength directories: a lead of that many steps meets the
    // start where the loop begins.
    uint64_t lead = first;
    for (uint64_t i = 0; i < loopLength; i++) NextInChain(image, lead, &lead);
    uint64_t trail = first;
    uint64_t beforeLoop = 0;
    while (trail != lead) {
        NextInChain(image, trail, &trail);
        NextInChain(image, lead, &lead);
        beforeLoop++;
    }
    return beforeLoop + loopLength;
}

// Walks the distinct directories of the chain: counts the main images and
// finds the one asked for. The entries looked at are bounded by what the data
// could hold without overlapping directories, which bounds the work by the
// input.
FilterResult FindPage(ExtendedImage *image, uint64_t first, uint32_t page, DirectorySpan *chosen) {
    FilterResult result = LocateDirectory(image, first, chosen);
    if (result != FILTER_OK) return result;
    const uint64_t directories = CountDirectories(image, first);
    bool found = false;
    uint64_t offset = first;
    uint64_t entriesWalked = 0;
    const uint64_t entryBudget = image->size / 12 + 1;
    for (uint64_t i = 0; i < directories; i++) {
        DirectorySpan span;
        if (i > 0 && !NextInChain(image, offset, &offset)) break;
        if (LocateDirectory(image, offset, &span) != FILTER_OK) break;
        entriesWalked += span.entryCount;
        if (entriesWalked > entryBudget) {
            if (!found) return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_TOO_MUCH_WORK);
            break;
        }
        if (IsMainImage(image, &span)) {
            if (image->pageCount == page) {
                *chosen = span;
                found = true;
            }
            image->pageCount++;
        }
    }
    image->reason = FILTER_REASON_NONE;
    if (!found) {
        if (image->pageCount == 0) return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_NO_IMAGE);
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_PAGE_MISSING);
    }
    image->page = page;
    return FILTER_OK;
}

void SetDefaults(ExtendedImage *image) {
    image->bitsPerSample = 1;
    image->samplesPerPixel = 1;
    image->sampleFormat = 1;
    image->compression = kCompressionNone;
    image->predictor = 1;
    image->planar = 1;
    image->orientation = 1;
    image->fillOrder = 1;
    image->inkSet = 1;
    image->ycbcrSubsampling[0] = 2;
    image->ycbcrSubsampling[1] = 2;
    image->xResolution = {300, 1};
    image->yResolution = {300, 1};
    image->resolutionUnit = 2;
    image->xPerInch = {300, 1};
    image->yPerInch = {300, 1};
}

struct ParsedTags {
    uint32_t rowsPerStrip;
    int32_t rowsPerStripGiven;
    uint32_t tileWidth;
    uint32_t tileLength;
    TiffArray bitsPerSample;
    uint32_t bitsPerSampleValue;   // a classic file's single BitsPerSample, any type
    int32_t bitsPerSampleValueGiven;
    TiffArray sampleFormat;
    TiffArray stripOffsets;
    TiffArray stripByteCounts;
    TiffArray tileOffsets;
    int32_t tileOffsetsUnreadable;   // an entry whose values lie outside the data
    TiffArray tileByteCounts;
};

// A resolution. In a classic file the field of an entry of any type is the
// offset of the two LONGs, as the classic reader takes it; eight bytes
// outside the data refuse the image there as there.
FilterResult ReadRationalEntry(ExtendedImage *image, const ExtendedEntry *entry,
                               TiffRational *rational) {
    uint64_t offset = entry->values;
    if (!image->bigTiff) {
        // The number the classic reader takes from the entry (EntryScalar).
        uint32_t field = 0;
        EntryScalar(image, entry, &field);
        offset = field;
    } else if (entry->type != kTypeRational) {
        return FILTER_OK;   // a BigTIFF resolution of another type is passed over
    }
    if (!IsSpan(image, offset, 8)) return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY);
    const uint32_t at = static_cast<uint32_t>(offset);
    *rational = TiffRational{Read32(image, at), Read32(image, at + 4)};
    return FILTER_OK;
}

// How an array-valued tag's fault is taken.
enum ArrayNeed {
    ARRAY_REQUIRED,   // values outside the data refuse the image
    ARRAY_OPTIONAL,   // such an entry is passed over, as the classic reader and libtiff pass it
};

// An array-valued tag: kept where it lies when its values can be read. An
// entry of a type that cannot hold the values is passed over (the field
// keeps what it held), as other readers pass it over.
FilterResult NoteArray(ExtendedImage *image, const ExtendedEntry *entry, TiffArray *array,
                       bool integers, ArrayNeed need = ARRAY_REQUIRED) {
    if (TypeSize(entry->type) == 0 || (integers && !IsUnsignedIntegerType(entry->type))) return FILTER_OK;
    TiffArray found;
    if (!EntryArray(image, entry, &found)) {
        if (need == ARRAY_OPTIONAL) return FILTER_OK;
        memset(array, 0, sizeof *array);
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY);
    }
    *array = found;
    return FILTER_OK;
}

FilterResult ActOnEntry(ExtendedImage *image, const ExtendedEntry *entry, ParsedTags *tags) {
    uint32_t value = 0;
    const bool scalar = EntryScalar(image, entry, &value);
    switch (entry->tag) {
    case kImageWidth: if (scalar) image->width = value; return FILTER_OK;
    case kImageLength: if (scalar) image->height = value; return FILTER_OK;
    case kBitsPerSample:
        // Three values stand for three samples until a SamplesPerPixel entry
        // says otherwise, as the classic reader takes them.
        if (entry->count == 3) image->samplesPerPixel = 3;
        // One value is the entry's number whatever its type, as the classic
        // reader takes it.
        tags->bitsPerSampleValueGiven = !image->bigTiff && entry->count == 1 && scalar;
        if (tags->bitsPerSampleValueGiven) {
            tags->bitsPerSampleValue = value;
            memset(&tags->bitsPerSample, 0, sizeof tags->bitsPerSample);
            return FILTER_OK;
        }
        return NoteArray(image, entry, &tags->bitsPerSample, true);
    case kSampleFormat: return NoteArray(image, entry, &tags->sampleFormat, true, ARRAY_OPTIONAL);
    case kCompression: if (scalar) image->compression = value; return FILTER_OK;
    case kPhotometric:
        if (scalar) {
            image->photometric = value;
            image->photometricGiven = 1;
        }
        return FILTER_OK;
    case kFillOrder: if (scalar) image->fillOrder = value; return FILTER_OK;
    case kOrientation: if (scalar) image->orientation = value; return FILTER_OK;
    case kSamplesPerPixel: if (scalar) image->samplesPerPixel = value; return FILTER_OK;
    case kRowsPerStrip:
        if (scalar) {
            tags->rowsPerStrip = value;
            tags->rowsPerStripGiven = 1;
        }
        return FILTER_OK;
    case kStripOffsets: return NoteArray(image, entry, &tags->stripOffsets, true);
    // Byte counts that cannot be read are as none (the segments then run to
    // the end of the data), as the classic reader passes over a short table.
    case kStripByteCounts:
        return NoteArray(image, entry, &tags->stripByteCounts, true, ARRAY_OPTIONAL);
    // TileOffsets counts only in a tiled image: a strip image passes a stray
    // one over, as the classic reader and libtiff do.
    case kTileOffsets: {
        FilterResult result = NoteArray(image, entry, &tags->tileOffsets, true);
        tags->tileOffsetsUnreadable = result != FILTER_OK;
        if (result != FILTER_OK) image->reason = FILTER_REASON_NONE;
        return FILTER_OK;
    }
    case kTileByteCounts:
        return NoteArray(image, entry, &tags->tileByteCounts, true, ARRAY_OPTIONAL);
    case kTileWidth: if (scalar) tags->tileWidth = value; return FILTER_OK;
    case kTileLength: if (scalar) tags->tileLength = value; return FILTER_OK;
    case kXResolution: {
        FilterResult result = ReadRationalEntry(image, entry, &image->xResolution);
        if (result == FILTER_OK) image->resolutionGiven |= 1;
        image->xPerInch = image->xResolution;
        return result;
    }
    case kYResolution: {
        FilterResult result = ReadRationalEntry(image, entry, &image->yResolution);
        if (result == FILTER_OK) image->resolutionGiven |= 2;
        image->yPerInch = image->yResolution;
        return result;
    }
    case kResolutionUnit:
        if (scalar) image->resolutionUnit = value;
        if (scalar && value == 3) {
            image->xPerInch.numerator *= 254;
            image->xPerInch.denominator *= 100;
            image->yPerInch.numerator *= 254;
            image->yPerInch.denominator *= 100;
        }
        return FILTER_OK;
    case kPlanarConfiguration: if (scalar) image->planar = value; return FILTER_OK;
    case kT4Options:
    case kT6Options:
        if (scalar) image->faxOptions = value;
        return FILTER_OK;
    case kPredictor: if (scalar) image->predictor = value; return FILTER_OK;
    case kColorMap: return NoteArray(image, entry, &image->colorMap, true);
    case kInkSet: if (scalar) image->inkSet = value; return FILTER_OK;
    case kExtraSamples:
        return NoteArray(image, entry, &image->extraSampleValues, true, ARRAY_OPTIONAL);
    case kJpegTables: return NoteArray(image, entry, &image->jpegTables, false, ARRAY_OPTIONAL);
    case kYCbCrSubSampling: {
        TiffArray array = {0, 0, 0};
        NoteArray(image, entry, &array, true, ARRAY_OPTIONAL);
        if (array.count >= 2) {
            image->ycbcrSubsampling[0] = static_cast<uint32_t>(ReadArrayValue(image, &array, 0));
            image->ycbcrSubsampling[1] = static_cast<uint32_t>(ReadArrayValue(image, &array, 1));
        }
        return FILTER_OK;
    }
    case kYCbCrCoefficients:
        if (entry->type != kTypeRational) return FILTER_OK;
        return NoteArray(image, entry, &image->ycbcrCoefficients, false, ARRAY_OPTIONAL);
    case kReferenceBlackWhite:
        if (entry->type != kTypeRational) return FILTER_OK;
        return NoteArray(image, entry, &image->referenceBlackWhite, false, ARRAY_OPTIONAL);
    default:
        return FILTER_OK;
    }
}

// The one value every sample shares, from a per-sample array; false when
// they differ.
bool SharedSampleValue(const ExtendedImage *image, const TiffArray *array, uint32_t *value) {
    if (array->count == 0) return true;
    uint64_t first = ReadArrayValue(image, array, 0);
    const uint32_t used = array->count < image->samplesPerPixel ? array->count : image->samplesPerPixel;
    for (uint32_t i = 1; i < used; i++)
        if (ReadArrayValue(image, array, i) != first) return false;
    if (first > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(first);
    return true;
}

bool IsReadCompression(uint32_t compression) {
    switch (compression) {
    case kCompressionNone:
    case kCompressionModifiedHuffman:
    case kCompressionT4:
    case kCompressionT6:
    case kCompressionLzw:
    case kCompressionJpeg:
    case kCompressionDeflate:
    case kCompressionDeflateOld:
    case kCompressionPackBits:
    case kCompressionThunderScan:
    case kCompressionLzma:
    case kCompressionZstd:
    case kCompressionWebp:
    case kCompressionDeflatePixTiff:
        return true;
    default:
        return false;
    }
}

bool IsFaxCompression(uint32_t compression) {
    return compression == kCompressionModifiedHuffman || compression == kCompressionT4 ||
           compression == kCompressionT6;
}

// The samples, colour space and compression the image combines.
FilterResult ValidateSamples(ExtendedImage *image, const ParsedTags *tags) {
    const uint32_t spp = image->samplesPerPixel;
    if (spp == 0 || spp > EXTENDED_MAX_SAMPLES)
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLES_PER_PIXEL);
    if (tags->bitsPerSampleValueGiven) {
        image->bitsPerSample = tags->bitsPerSampleValue;
    } else if (!SharedSampleValue(image, &tags->bitsPerSample, &image->bitsPerSample)) {
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE);
    }
    if (!SharedSampleValue(image, &tags->sampleFormat, &image->sampleFormat))
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLE_FORMAT);
    // A SampleFormat that names no format (TIFF defines 1 to 6) is passed over,
    // as libtiff passes it over and the classic reader never reads it.
    if (image->sampleFormat == 0 || image->sampleFormat > 6) image->sampleFormat = 1;
    const uint32_t bits = image->bitsPerSample;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE);
    if (image->sampleFormat != 1)
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLE_FORMAT);

    image->extraSamples = image->extraSampleValues.count;
    if (image->extraSamples != 0)
        image->firstExtraSample = static_cast<uint32_t>(ReadArrayValue(image, &image->extraSampleValues, 0));
    if (!image->photometricGiven) {
        // As other readers guess: fax codes are white on black's inverse,
        // three colour samples are RGB, anything else gray.
        const uint32_t colourSamples = spp > image->extraSamples ? spp - image->extraSamples : 0;
        if (IsFaxCompression(image->compression)) image->photometric = kPhotometricWhiteIsZero;
        else if (colourSamples >= 3) image->photometric = kPhotometricRgb;
        else image->photometric = kPhotometricBlackIsZero;
    }
    if (image->photometric == kPhotometricPalette && bits <= 8 &&
        (image->colorMap.count < (3u << bits) || image->colorMap.type != kTypeShort))
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_COLOR_MAP);

    if (image->compression == kCompressionOldJpeg)
        return Refuse(image, FILTER_ERR_COMPRESSION, FILTER_REASON_OLD_JPEG);
    if (!IsReadCompression(image->compression))
        return Refuse(image, FILTER_ERR_COMPRESSION, FILTER_REASON_COMPRESSION);
    if (IsFaxCompression(image->compression) && (bits != 1 || spp != 1))
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE);
    if (image->compression == kCompressionJpeg && bits != 8)
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE);
    // A JPEG frame holds one, three or four components.
    if (image->compression == kCompressionJpeg && spp != 1 && spp != 3 && spp != 4)
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLES_PER_PIXEL);
    // A WebP picture is 8-bit RGB or RGBA, its samples together.
    if (image->compression == kCompressionWebp) {
        if (bits != 8) return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE);
        if (spp != 3 && spp != 4)
            return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLES_PER_PIXEL);
        if (image->photometric != kPhotometricRgb)
            return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_COLOR_SPACE);
        if (image->planar != 1) return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_PLANAR);
    }
    if (image->compression == kCompressionThunderScan && (bits != 4 || spp != 1))
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE);
    if (image->compression == kCompressionT4 && (image->faxOptions & ~7u) != 0)
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_FAX_OPTIONS);
    if (image->compression == kCompressionT6 && (image->faxOptions & ~3u) != 0)
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_FAX_OPTIONS);
    // Differencing belongs to LZW, Deflate, ZSTD and LZMA alone: other
    // readers pass the tag over for every other compression, and so does this
    // one. Floating-point differencing is of floating-point samples.
    if (UsesPredictor(image) && image->predictor != 1) {
        const bool horizontal = image->predictor == 2 && (bits == 8 || bits == 16);
        const bool floatingPoint = image->predictor == 3 && image->sampleFormat == 3 &&
                                   bits % 8 == 0;
        if (!horizontal && !floatingPoint)
            return Refuse(image, FILTER_ERR_COMPRESSION, FILTER_REASON_PREDICTOR);
    }
    if (image->fillOrder != 1 && image->fillOrder != 2) image->fillOrder = 1;
    if (image->orientation < 1 || image->orientation > 8)
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_ORIENTATION);
    if (image->planar != 1 && image->planar != 2)
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_PLANAR);
    if (image->planar == 2 && spp > 1 && IsFaxCompression(image->compression))
        return Refuse(image, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_PLANAR);
    return FILTER_OK;
}

FilterResult ValidateSegments(ExtendedImage *image, const ParsedTags *tags) {
    if (image->width == 0 || image->height == 0)
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_NO_SIZE);
    if (image->xPerInch.denominator == 0 || image->yPerInch.denominator == 0)
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_ZERO_DENOMINATOR);
    image->planes = image->planar == 2 ? image->samplesPerPixel : 1;
    const TiffArray *offsets = &tags->stripOffsets;
    const TiffArray *byteCounts = &tags->stripByteCounts;
    // Tiled on a tile size, as the classic reader and libtiff decide.
    if (tags->tileWidth != 0 || tags->tileLength != 0) {
        image->tiled = 1;
        if (tags->tileWidth == 0 || tags->tileLength == 0)
            return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_TILED);
        if (tags->tileOffsetsUnreadable) return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY);
        image->segmentWidth = tags->tileWidth;
        image->segmentRows = tags->tileLength;
        image->segmentsAcross = image->width / tags->tileWidth + (image->width % tags->tileWidth != 0);
        offsets = &tags->tileOffsets;
        byteCounts = &tags->tileByteCounts;
    } else {
        uint32_t rows = tags->rowsPerStrip;
        if (!tags->rowsPerStripGiven || rows == 0 || rows > image->height) rows = image->height;
        // One strip per plane is the whole image, whatever RowsPerStrip says
        // (as the classic reader takes it).
        if (tags->stripOffsets.count == image->planes) rows = image->height;
        image->segmentWidth = image->width;
        image->segmentRows = rows;
        image->segmentsAcross = 1;
    }
    image->segmentsDown = image->height / image->segmentRows + (image->height % image->segmentRows != 0);
    uint32_t perPlane = 0;
    if (!MultiplySize(image->segmentsAcross, image->segmentsDown, &perPlane) ||
        !MultiplySize(perPlane, image->planes, &image->segmentCount))
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_STRIP_TABLE);
    if (offsets->count == 0) return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_NO_STRIPS);
    if (offsets->count < image->segmentCount)
        return Refuse(image, FILTER_ERR_BAD_DATA, FILTER_REASON_STRIP_TABLE);
    image->offsets = *offsets;
    // Byte counts too few to serve every segment are not used.
    if (byteCounts->count >= image->segmentCount) image->byteCounts = *byteCounts;
    return FILTER_OK;
}

}  // namespace

bool UsesPredictor(const ExtendedImage *image) {
    switch (image->compression) {
    case kCompressionLzw:
    case kCompressionDeflate:
    case kCompressionDeflateOld:
    case kCompressionDeflatePixTiff:
    case kCompressionZstd:
    case kCompressionLzma:
        return true;
    default:
        return false;
    }
}

uint64_t ReadArrayValue(const ExtendedImage *image, const TiffArray *array, uint32_t index) {
    assert(index < array->count);
    const uint32_t at = array->offset + index * TypeSize(array->type);
    switch (array->type) {
    case kTypeByte:
    case kTypeSbyte:
    case kTypeUndefined:
    case kTypeAscii:
        return image->data[at];
    case kTypeShort:
    case kTypeSshort:
        return Read16(image, at);
    case kTypeLong:
    case kTypeSlong:
    case kTypeIfd:
    case kTypeFloat:
    case kTypeRational:
    case kTypeSrational:
        return Read32(image, at);
    default:
        return Read64(image, at);
    }
}

TiffRational ReadArrayRational(const ExtendedImage *image, const TiffArray *array, uint32_t index) {
    assert(index < array->count && TypeSize(array->type) == 8);
    const uint32_t at = array->offset + index * 8;
    return TiffRational{Read32(image, at), Read32(image, at + 4)};
}

FilterResult ReadExtendedImage(const uint8_t *data, uint32_t size, uint32_t page,
                               ExtendedImage *image) {
    memset(image, 0, sizeof *image);
    image->data = data;
    image->size = size;
    SetDefaults(image);
    uint64_t first = 0;
    FilterResult result = ReadHeader(image, &first);
    if (result != FILTER_OK) return result;
    DirectorySpan span;
    result = FindPage(image, first, page, &span);
    if (result != FILTER_OK) return result;

    ParsedTags tags;
    memset(&tags, 0, sizeof tags);
    // Later occurrences of a tag replace earlier ones; a failure ends the
    // directory at once.
    for (uint32_t i = 0; i < span.entryCount; i++) {
        ExtendedEntry entry = ReadEntry(image, &span, i);
        result = ActOnEntry(image, &entry, &tags);
        if (result != FILTER_OK) return result;
    }
    result = ValidateSamples(image, &tags);
    if (result != FILTER_OK) return result;
    return ValidateSegments(image, &tags);
}
