#include "tiff/container.h"

#include <string.h>

#include "base/limits.h"
#include "tiff/tags.h"

FilterResult ReadContainerHeader(const uint8_t *data, uint64_t size, TiffContainer *container,
                                 FilterReason *reason) {
    memset(container, 0, sizeof *container);
    container->data = data;
    container->size = size;
    if (data == nullptr || size < 9) {
        *reason = FILTER_REASON_TOO_SHORT;
        return FILTER_ERR_BAD_DATA;
    }
    if (data[0] == 'M' && data[1] == 'M') {
        container->swapBytes = 1;
    } else if (!(data[0] == 'I' && data[1] == 'I')) {
        *reason = FILTER_REASON_NOT_TIFF;
        return FILTER_ERR_BYTE_ORDER;
    }
    container->version = ReadNumber16(container, 2);
    if (container->version == kVersionClassic) {
        container->firstDirectory = ReadNumber32(container, 4);
        if (container->firstDirectory < 8) {
            *reason = FILTER_REASON_DIRECTORY_OFFSET;
            return FILTER_ERR_BAD_DATA;
        }
        return FILTER_OK;
    }
    // BigTIFF: the size of an offset (8), a reserved 0, then the 8-byte
    // offset of the first directory.
    if (container->version != kVersionBigTiff || size < 16 || ReadNumber16(container, 4) != 8 ||
        ReadNumber16(container, 6) != 0) {
        *reason = FILTER_REASON_VERSION;
        return FILTER_ERR_VERSION;
    }
    container->bigTiff = 1;
    container->firstDirectory = ReadNumber64(container, 8);
    if (container->firstDirectory < 16) {
        *reason = FILTER_REASON_DIRECTORY_OFFSET;
        return FILTER_ERR_BAD_DATA;
    }
    return FILTER_OK;
}

uint32_t TiffTypeSize(uint16_t type) {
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

FilterResult LocateDirectory(const TiffContainer *container, uint64_t offset,
                             DirectorySpan *span, FilterReason *reason) {
    const uint32_t countSize = container->bigTiff ? 8 : 2;
    if (!IsSpanInData(container, offset, countSize)) {
        *reason = FILTER_REASON_DIRECTORY_OUTSIDE;
        return FILTER_ERR_BAD_DATA;
    }
    const uint64_t at = offset;
    const uint64_t count = container->bigTiff ? ReadNumber64(container, at) : ReadNumber16(container, at);
    if (count == 0) {
        *reason = FILTER_REASON_EMPTY_DIRECTORY;
        return FILTER_ERR_BAD_DATA;
    }
    span->offset = at;
    span->entrySize = container->bigTiff ? 20 : 12;
    span->entries = at + countSize;
    if (!IsSpanInData(container, span->entries, 0) || count > UINT32_MAX ||
        count > (container->size - span->entries) / span->entrySize) {
        *reason = FILTER_REASON_DIRECTORY_OUTSIDE;
        return FILTER_ERR_OUT_OF_RANGE;
    }
    span->entryCount = static_cast<uint32_t>(count);
    span->link = span->entries + static_cast<uint64_t>(span->entryCount) * span->entrySize;
    return FILTER_OK;
}

TiffField ReadFieldAt(const TiffContainer *container, uint64_t at) {
    TiffField field;
    field.tag = ReadNumber16(container, at);
    field.type = ReadNumber16(container, at + 2);
    const uint32_t fieldSize = container->bigTiff ? 8 : 4;
    field.field = container->bigTiff ? at + 12 : at + 8;
    field.count = container->bigTiff ? ReadNumber64(container, at + 4) : ReadNumber32(container, at + 4);
    const uint32_t size = TiffTypeSize(field.type);
    // Values that fit lie in the field itself; a type of unknown size has
    // none that can be read.
    if (size != 0 && field.count <= fieldSize / size) {
        field.values = field.field;
    } else {
        field.values = ReadOffsetField(container, field.field);
    }
    return field;
}

bool FieldArray(const TiffContainer *container, const TiffField *field, TiffArray *array) {
    const uint32_t size = TiffTypeSize(field->type);
    if (size == 0 || field->count == 0 || field->count > container->size ||
        field->count > UINT32_MAX)
        return false;
    if (!IsSpanInData(container, field->values, field->count * size)) return false;
    array->type = field->type;
    array->count = static_cast<uint32_t>(field->count);
    array->offset = field->values;
    return true;
}

uint64_t ReadArrayValue(const TiffContainer *container, const TiffArray *array, uint32_t index) {
    assert(index < array->count);
    const uint64_t at = array->offset + static_cast<uint64_t>(index) * TiffTypeSize(array->type);
    switch (array->type) {
    case kTypeByte:
    case kTypeSbyte:
    case kTypeUndefined:
    case kTypeAscii:
        return container->data[at];
    case kTypeShort:
    case kTypeSshort:
        return ReadNumber16(container, at);
    case kTypeLong:
    case kTypeSlong:
    case kTypeIfd:
    case kTypeFloat:
    case kTypeRational:
    case kTypeSrational:
        return ReadNumber32(container, at);
    default:
        return ReadNumber64(container, at);
    }
}

TiffRational ReadArrayRational(const TiffContainer *container, const TiffArray *array,
                               uint32_t index) {
    assert(index < array->count && TiffTypeSize(array->type) == 8);
    const uint64_t at = array->offset + static_cast<uint64_t>(index) * 8;
    return TiffRational{ReadNumber32(container, at), ReadNumber32(container, at + 4)};
}

bool FieldInteger(const TiffContainer *container, const TiffField *field, uint32_t *value) {
    if (!IsUnsignedIntegerType(field->type) && field->type != kTypeSshort &&
        field->type != kTypeSlong && field->type != kTypeSbyte)
        return false;
    TiffArray array;
    if (!FieldArray(container, field, &array)) return false;
    const uint64_t first = ReadArrayValue(container, &array, 0);
    *value = first > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(first);
    return true;
}

void StartChainWalk(ChainWalk *walk, uint64_t fileSize, uint64_t firstDirectory) {
    walk->saved = firstDirectory;
    walk->power = 1;
    walk->steps = 0;
    walk->entriesLeft = ChainEntriesAllowed(fileSize);
}

bool SpendChainEntries(ChainWalk *walk, uint32_t count) {
    if (count > walk->entriesLeft) return false;
    walk->entriesLeft -= count;
    return true;
}

bool StepChainWalk(ChainWalk *walk, uint64_t directory) {
    if (directory == walk->saved) return false;
    if (++walk->steps == walk->power) {
        walk->saved = directory;
        walk->power *= 2;
        walk->steps = 0;
    }
    return true;
}

bool IsMainImageDirectory(const TiffContainer *container, const DirectorySpan *span) {
    for (uint32_t i = 0; i < span->entryCount; i++) {
        const TiffField field = ReadDirectoryField(container, span, i);
        if (field.tag != kNewSubfileType && field.tag != kSubfileType && field.tag != kPhotometric)
            continue;
        uint32_t value = 0;
        if (!container->bigTiff) value = ClassicFieldNumber(container, &field);
        else if (!FieldInteger(container, &field, &value)) continue;
        if ((field.tag == kNewSubfileType && (value & (1 | 4)) != 0 && (value & 2) == 0) ||
            (field.tag == kSubfileType && value == 2) ||
            (field.tag == kPhotometric && value == kPhotometricMask))
            return false;
    }
    return true;
}

namespace {

// The directory the one at `span` links to; false at the end of the chain:
// a link of 0, a link outside the data, or to a directory that cannot be
// read (the images before it stay readable, as other readers keep them).
bool NextInChain(const TiffContainer *container, const DirectorySpan *span, DirectorySpan *next) {
    const uint32_t linkSize = container->bigTiff ? 8 : 4;
    if (!IsSpanInData(container, span->link, linkSize)) return false;
    const uint64_t offset = ReadOffsetField(container, span->link);
    if (offset == 0) return false;
    FilterReason reason = FILTER_REASON_NONE;
    return LocateDirectory(container, offset, next, &reason) == FILTER_OK;
}

// How many distinct directories the chain from `first` holds within the
// budget: it ends, or it comes back to a directory it passed, and then counts
// up to that one. Two walks the loop's length apart meet where the loop
// closes. *cut: the budget ended it.
uint32_t CountDirectories(const TiffContainer *container, const DirectorySpan *first, int32_t *cut) {
    ChainWalk walk;
    StartChainWalk(&walk, container->size, first->offset);
    uint32_t directories = 0;
    DirectorySpan span = *first;
    *cut = 0;
    for (;;) {
        if (!SpendChainEntries(&walk, span.entryCount)) {
            *cut = 1;
            return directories;
        }
        directories++;
        DirectorySpan next;
        if (!NextInChain(container, &span, &next)) return directories;
        if (!StepChainWalk(&walk, next.offset)) break;
        span = next;
    }
    const uint32_t loopLength = walk.steps + 1;
    DirectorySpan behind = *first;
    DirectorySpan ahead = *first;
    for (uint32_t i = 0; i < loopLength; i++) NextInChain(container, &ahead, &ahead);
    uint32_t leadIn = 0;
    while (behind.offset != ahead.offset) {
        NextInChain(container, &behind, &behind);
        NextInChain(container, &ahead, &ahead);
        leadIn++;
    }
    return leadIn + loopLength;
}

}  // namespace

FilterResult WalkChainPages(const TiffContainer *container, uint32_t wanted, ChainPages *pages,
                            FilterReason *reason) {
    memset(pages, 0, sizeof *pages);
    DirectorySpan span;
    FilterResult result = LocateDirectory(container, container->firstDirectory, &span, reason);
    if (result != FILTER_OK) return result;
    const uint32_t directories = CountDirectories(container, &span, &pages->cut);
    for (uint32_t i = 0; i < directories; i++) {
        if (i > 0 && !NextInChain(container, &span, &span)) break;
        if (!IsMainImageDirectory(container, &span)) continue;
        if (pages->pageCount == wanted) {
            pages->chosen = span;
            pages->found = 1;
        }
        pages->pageCount++;
    }
    return FILTER_OK;
}
