#include "support/reference_directory.h"

#include <stddef.h>

#include <initializer_list>

#include "base/heap.h"

namespace {

// The file as bytes and a byte order, read by offset alone.
struct FileBytes {
    const uint8_t *bytes;
    uint64_t size;
    bool bigEndian;

    bool Holds(uint64_t offset, uint64_t length) const { return offset + length <= size; }
    uint32_t Get(uint64_t offset, int width) const {
        uint32_t value = 0;
        for (int k = 0; k < width; k++) {
            uint32_t byte = bytes[offset + k];
            value |= bigEndian ? byte << (8 * (width - 1 - k)) : byte << (8 * k);
        }
        return value;
    }
};

// One entry as it stands in the file.
struct Entry {
    uint32_t tag, type, count;
    uint64_t field;   // file offset of the 4-byte value field
};

const uint32_t kShort = 3;
const uint32_t kLong = 4;

// The entry's one value: a SHORT with up to two values gives its first
// SHORT, every other entry its whole value field.
uint32_t SoleValue(const FileBytes &file, const Entry &entry) {
    return entry.type == kShort && entry.count <= 2 ? file.Get(entry.field, 2)
                                                    : file.Get(entry.field, 4);
}

// SHORT or LONG values, in the field when they fit in it (one value, or two
// SHORTs), else at the offset the field holds. False when they cannot be had.
bool ReadValues(const FileBytes &file, const Entry &entry, uint32_t *out, uint32_t room) {
    if (entry.type != kShort && entry.type != kLong) return false;
    if (entry.count == 0) return false;
    const int width = entry.type == kShort ? 2 : 4;
    uint64_t at = entry.field;
    if (entry.count > 1 && !(entry.type == kShort && entry.count == 2)) {
        at = file.Get(entry.field, 4);
        if (!file.Holds(at, (uint64_t)entry.count * width)) return false;
    }
    for (uint32_t k = 0; k < entry.count && k < room; k++) out[k] = file.Get(at + (uint64_t)k * width, width);
    return true;
}

bool ArrayReadable(const FileBytes &file, const Entry &entry) {
    uint32_t unused;
    return ReadValues(file, entry, &unused, 0);
}

enum Action {
    STORE,            // field = value, refused unless `accepted` holds it
    STORE_ANY,        // field = value
    RATIONAL,         // two LONGs at the offset in the field
    ARRAY,            // a heap block of the values
    BITS_PER_SAMPLE,
    SUBFILE_NEW,      // NewSubfileType
    SUBFILE_OLD,      // SubfileType
    PHOTOMETRIC,
    FILL_ORDER,
    STRIP_BYTE_COUNTS,
    PLANAR,
    FAX_OPTIONS,      // refused when a bit of `mask` is set
    RESOLUTION_UNIT,
    TILES,
};

struct Rule {
    uint32_t tag;
    Action action;
    uint32_t TiffContext::*scalar;
    TiffRational TiffContext::*rational;
    uint32_t *TiffContext::*array;
    uint32_t TiffContext::*arrayCount;   // null: StripOffsets, whose count is stripCount
    uint32_t accepted[4];                // STORE: accepted values, 0 ends the list
    uint32_t mask;                       // FAX_OPTIONS
    FilterResult refusal;
    FilterReason reason;
};

const Rule kRules[] = {
    {254, SUBFILE_NEW, nullptr, nullptr, nullptr, nullptr, {}, 0, FILTER_ERR_BAD_DATA, FILTER_REASON_PAGE},
    {255, SUBFILE_OLD, nullptr, nullptr, nullptr, nullptr, {}, 0, FILTER_ERR_BAD_DATA, FILTER_REASON_PAGE},
    {256, STORE_ANY, &TiffContext::width, nullptr, nullptr, nullptr, {}, 0, FILTER_OK, 0},
    {257, STORE_ANY, &TiffContext::height, nullptr, nullptr, nullptr, {}, 0, FILTER_OK, 0},
    {258, BITS_PER_SAMPLE, nullptr, nullptr, nullptr, nullptr, {}, 0, FILTER_OK, 0},
    {259, STORE, &TiffContext::compression, nullptr, nullptr, nullptr, {1, 2, 5, 32773}, 0,
     FILTER_ERR_COMPRESSION, FILTER_REASON_COMPRESSION},
    {262, PHOTOMETRIC, &TiffContext::photometric, nullptr, nullptr, nullptr, {}, 0, FILTER_OK, 0},
    {266, FILL_ORDER, nullptr, nullptr, nullptr, nullptr, {}, 0, FILTER_OK, 0},
    {273, ARRAY, nullptr, nullptr, &TiffContext::stripOffsets, nullptr, {}, 0, FILTER_ERR_BAD_DATA,
     FILTER_REASON_VALUE_ARRAY},
    {274, STORE, &TiffContext::orientation, nullptr, nullptr, nullptr, {1}, 0, FILTER_ERR_BAD_DATA,
     FILTER_REASON_ORIENTATION},
    {277, STORE, &TiffContext::samplesPerPixel, nullptr, nullptr, nullptr, {1, 3}, 0,
     FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_SAMPLES_PER_PIXEL},
    {278, STORE_ANY, &TiffContext::rowsPerStrip, nullptr, nullptr, nullptr, {}, 0, FILTER_OK, 0},
    {279, STRIP_BYTE_COUNTS, nullptr, nullptr, &TiffContext::stripByteCounts,
     &TiffContext::stripByteCountsCount, {}, 0, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
    {282, RATIONAL, nullptr, &TiffContext::xResolution, nullptr, nullptr, {}, 0, FILTER_ERR_BAD_DATA,
     FILTER_REASON_VALUE_ARRAY},
    {283, RATIONAL, nullptr, &TiffContext::yResolution, nullptr, nullptr, {}, 0, FILTER_ERR_BAD_DATA,
     FILTER_REASON_VALUE_ARRAY},
    {284, PLANAR, nullptr, nullptr, nullptr, nullptr, {}, 0, FILTER_ERR_BAD_DATA, FILTER_REASON_PLANAR},
    {286, RATIONAL, nullptr, &TiffContext::xPosition, nullptr, nullptr, {}, 0, FILTER_ERR_BAD_DATA,
     FILTER_REASON_VALUE_ARRAY},
    {287, RATIONAL, nullptr, &TiffContext::yPosition, nullptr, nullptr, {}, 0, FILTER_ERR_BAD_DATA,
     FILTER_REASON_VALUE_ARRAY},
    {290, STORE_ANY, &TiffContext::grayResponseUnit, nullptr, nullptr, nullptr, {}, 0, FILTER_OK, 0},
    {291, ARRAY, nullptr, nullptr, &TiffContext::grayResponseCurve, &TiffContext::grayResponseCurveCount,
     {}, 0, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
    {292, FAX_OPTIONS, &TiffContext::faxOptions, nullptr, nullptr, nullptr, {}, ~7u, FILTER_ERR_BAD_DATA,
     FILTER_REASON_FAX_OPTIONS},
    {293, FAX_OPTIONS, &TiffContext::faxOptions, nullptr, nullptr, nullptr, {}, ~3u, FILTER_ERR_BAD_DATA,
     FILTER_REASON_FAX_OPTIONS},
    {296, RESOLUTION_UNIT, nullptr, nullptr, nullptr, nullptr, {}, 0, FILTER_OK, 0},
    {301, ARRAY, nullptr, nullptr, &TiffContext::transferFunction, &TiffContext::transferFunctionCount,
     {}, 0, FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
    {317, STORE, &TiffContext::predictor, nullptr, nullptr, nullptr, {1, 2}, 0, FILTER_ERR_COMPRESSION,
     FILTER_REASON_PREDICTOR},
    {320, ARRAY, nullptr, nullptr, &TiffContext::colorMap, &TiffContext::colorMapCount, {}, 0,
     FILTER_ERR_BAD_DATA, FILTER_REASON_VALUE_ARRAY},
    {322, TILES, nullptr, nullptr, nullptr, nullptr, {}, 0, FILTER_OK, 0},
    {323, TILES, nullptr, nullptr, nullptr, nullptr, {}, 0, FILTER_OK, 0},
};

const Rule *FindRule(uint32_t tag) {
    for (const Rule &rule : kRules)
        if (rule.tag == tag) return &rule;
    return nullptr;
}

bool Accepts(const Rule &rule, uint32_t value) {
    for (uint32_t accepted : rule.accepted)
        if (accepted != 0 && accepted == value) return true;
    return false;
}

FilterResult Fail(TiffContext *context, FilterResult result, FilterReason reason) {
    context->reason = reason;
    return result;
}

// Replaces an array field with a new block of the entry's values (null when
// they cannot be had), releasing the one it held.
FilterResult ReplaceArray(TiffContext *context, const FileBytes &file, const Entry &entry,
                          const Rule &rule) {
    uint32_t **field = &(context->*rule.array);
    ReleaseBlock(*field);
    *field = nullptr;
    if (rule.arrayCount != nullptr) context->*rule.arrayCount = 0;
    if (!ArrayReadable(file, entry)) return Fail(context, rule.refusal, rule.reason);
    uint32_t *values = static_cast<uint32_t *>(AllocateBlock(entry.count, 4, HEAP_ZERO_MEMORY));
    if (values == nullptr) return Fail(context, rule.refusal, FILTER_REASON_NO_MEMORY);
    ReadValues(file, entry, values, entry.count);
    *field = values;
    if (rule.arrayCount != nullptr) context->*rule.arrayCount = entry.count;
    else context->stripCount = entry.count;
    return FILTER_OK;
}

FilterResult Act(TiffContext *context, const FileBytes &file, const Entry &entry, int32_t *skip) {
    const Rule *rule = FindRule(entry.tag);
    if (rule == nullptr) return FILTER_OK;
    const uint32_t value = SoleValue(file, entry);
    switch (rule->action) {
    case STORE:
        context->*rule->scalar = value;
        if (!Accepts(*rule, value))
            return Fail(context, rule->refusal,
                        entry.tag == 259 && value == 6 ? FILTER_REASON_OLD_JPEG : rule->reason);
        return FILTER_OK;
    case STORE_ANY:
        context->*rule->scalar = value;
        return FILTER_OK;
    case RATIONAL: {
        // The offset is the entry's one value, whatever its type says.
        uint64_t at = value;
        if (!file.Holds(at, 8)) return Fail(context, rule->refusal, rule->reason);
        (context->*rule->rational).numerator = file.Get(at, 4);
        (context->*rule->rational).denominator = file.Get(at + 4, 4);
        return FILTER_OK;
    }
    case ARRAY:
        return ReplaceArray(context, file, entry, *rule);
    case STRIP_BYTE_COUNTS:
        if (entry.count < context->stripCount) return FILTER_OK;
        return ReplaceArray(context, file, entry, *rule);
    case BITS_PER_SAMPLE: {
        if (entry.count == 1) {
            context->bitsPerSample = value;
            return FILTER_OK;
        }
        if (entry.count != 3) return Fail(context, FILTER_ERR_BAD_DATA, FILTER_REASON_SAMPLES_PER_PIXEL);
        context->samplesPerPixel = 3;
        uint32_t bits[3];
        if (!ReadValues(file, entry, bits, 3))
            return Fail(context, FILTER_ERR_OUT_OF_RANGE, FILTER_REASON_VALUE_ARRAY);
        if (bits[0] != 8 || bits[1] != 8 || bits[2] != 8)
            return Fail(context, FILTER_ERR_PIXEL_FORMAT, FILTER_REASON_BITS_PER_SAMPLE);
        context->bitsPerSample = 8;
        return FILTER_OK;
    }
    case SUBFILE_NEW:
        if (value & 2) return Fail(context, rule->refusal, rule->reason);
        if (value & 5) *skip = 1;
        return FILTER_OK;
    case SUBFILE_OLD:
        if (value == 3) return Fail(context, rule->refusal, rule->reason);
        if (value == 2) *skip = 1;
        return FILTER_OK;
    case PHOTOMETRIC:
        context->photometric = value;
        if (value == 4) *skip = 1;
        return FILTER_OK;
    case FILL_ORDER:
        context->fillOrderReversed = value == 2;
        return FILTER_OK;
    case PLANAR:
        return value == 1 ? FILTER_OK : Fail(context, rule->refusal, rule->reason);
    case FAX_OPTIONS:
        if (value & rule->mask) return Fail(context, rule->refusal, rule->reason);
        context->*rule->scalar = value;
        return FILTER_OK;
    case RESOLUTION_UNIT:
        // Pixels per centimetre become pixels per inch: x 2.54, as 254 / 100.
        if (value == 3) {
            for (TiffRational *r : {&context->xResolution, &context->yResolution}) {
                r->numerator *= 254;
                r->denominator *= 100;
            }
        }
        return FILTER_OK;
    case TILES:
        context->tiled = 1;
        return FILTER_OK;
    }
    return FILTER_OK;
}

Entry EntryAt(const FileBytes &file, uint64_t at) {
    Entry entry;
    entry.tag = file.Get(at, 2);
    entry.type = file.Get(at + 2, 2);
    entry.count = file.Get(at + 4, 4);
    entry.field = at + 8;
    return entry;
}

// A refusal of the samples, told more exactly by the whole directory: alpha
// beside the samples (the last ExtraSamples entry gives values), or samples
// that are not unsigned (the last SampleFormat value that can be read).
FilterReason Refine(FilterReason reason, const FileBytes &file, uint64_t first, uint32_t entryCount) {
    uint32_t extraSamples = 0;
    uint32_t sampleFormat = 1;
    for (uint32_t i = 0; i < entryCount && file.Holds(first + 12ull * i, 12); i++) {
        Entry entry = EntryAt(file, first + 12ull * i);
        if (entry.tag == 338) extraSamples = entry.count;
        if (entry.tag == 339 && entry.count != 0) {
            if (entry.type != kShort || entry.count <= 2) {
                sampleFormat = SoleValue(file, entry);
            } else {
                uint64_t at = file.Get(entry.field, 4);
                if (file.Holds(at, 2)) sampleFormat = file.Get(at, 2);
            }
        }
    }
    if (reason == FILTER_REASON_SAMPLES_PER_PIXEL && extraSamples != 0) return FILTER_REASON_EXTRA_SAMPLES;
    if (reason == FILTER_REASON_BITS_PER_SAMPLE && sampleFormat != 1) return FILTER_REASON_SAMPLE_FORMAT;
    return reason;
}

}  // namespace

FilterResult ReferenceParseDirectory(TiffContext *context, uint32_t entryCount, int32_t *skip) {
    const FileBytes file = {context->fileData, context->fileSize, context->swapBytes != 0};
    const uint64_t first = static_cast<uint64_t>(context->cursor - context->fileData);
    for (uint32_t i = 0; i < entryCount; i++) {
        const uint64_t at = first + 12ull * i;
        if (!file.Holds(at, 12)) {
            context->cursor = context->fileData + at;
            return Fail(context, FILTER_ERR_OUT_OF_RANGE, FILTER_REASON_DIRECTORY_OUTSIDE);
        }
        context->cursor = context->fileData + at + 12;
        FilterResult result = Act(context, file, EntryAt(file, at), skip);
        if (result != FILTER_OK) {
            context->reason = Refine(context->reason, file, first, entryCount);
            return result;
        }
    }
    // Byte counts given before the offsets were kept against no strips at all.
    if (context->stripByteCounts != nullptr && context->stripByteCountsCount < context->stripCount) {
        ReleaseBlock(context->stripByteCounts);
        context->stripByteCounts = nullptr;
        context->stripByteCountsCount = 0;
    }
    return FILTER_OK;
}
