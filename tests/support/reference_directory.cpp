#include "support/reference_directory.h"

#include "base/heap.h"
#include "tiff/directory.h"

namespace {

// Every occurrence of an array tag releases what its field held and reads
// its own values, in file order.
FilterResult ReplaceArray(const TiffContext *context, const TiffEntry *entry, uint32_t **field,
                          uint32_t *countField) {
    ReleaseBlock(*field);
    *field = ReadValueArray(context, entry);
    *countField = *field != nullptr ? entry->count : 0;
    return *field != nullptr ? FILTER_OK : FILTER_ERR_BAD_DATA;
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

void ApplyCentimetreUnit(TiffContext *context) {
    context->xResolution.numerator *= 254;
    context->xResolution.denominator *= 100;
    context->yResolution.numerator *= 254;
    context->yResolution.denominator *= 100;
}

FilterResult ActOnEntry(TiffContext *context, const TiffEntry *entry, int32_t *skip) {
    uint32_t value = entry->value;
    switch (entry->tag) {
    case 254:
        if (value & 2) return FILTER_ERR_BAD_DATA;   // a page of a multi-page file
        if (value & (1 | 4)) *skip = 1;              // reduced resolution, mask
        return FILTER_OK;
    case 255:
        if (value == 3) return FILTER_ERR_BAD_DATA;
        if (value == 2) *skip = 1;
        return FILTER_OK;
    case 256:
        context->width = value;
        return FILTER_OK;
    case 257:
        context->height = value;
        return FILTER_OK;
    case 258:
        return ReadBitsPerSample(context, entry);
    case 259:
        context->compression = value;
        return IsSupportedCompression(value) ? FILTER_OK : FILTER_ERR_COMPRESSION;
    case 262:
        context->photometric = value;
        if (value == 4) *skip = 1;
        return FILTER_OK;
    case 266:
        context->fillOrderReversed = value == 2 ? 1 : 0;
        return FILTER_OK;
    case 273: {
        uint32_t count = 0;
        FilterResult result = ReplaceArray(context, entry, &context->stripOffsets, &count);
        if (result == FILTER_OK) context->stripCount = count;
        return result;
    }
    case 274:
        context->orientation = value;
        return value == 1 ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case 277:
        context->samplesPerPixel = value;
        return value == 1 || value == 3 ? FILTER_OK : FILTER_ERR_PIXEL_FORMAT;
    case 278:
        context->rowsPerStrip = value;
        return FILTER_OK;
    case 279:
        // Byte counts are only of use when there is one for every strip.
        if (entry->count < context->stripCount) return FILTER_OK;
        return ReplaceArray(context, entry, &context->stripByteCounts, &context->stripByteCountsCount);
    case 282:
        return ReadRational(context, entry, &context->xResolution) ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case 283:
        return ReadRational(context, entry, &context->yResolution) ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case 284:
        return value == 1 ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case 286:
        return ReadRational(context, entry, &context->xPosition) ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case 287:
        return ReadRational(context, entry, &context->yPosition) ? FILTER_OK : FILTER_ERR_BAD_DATA;
    case 290:
        context->grayResponseUnit = value;
        return FILTER_OK;
    case 291:
        return ReplaceArray(context, entry, &context->grayResponseCurve,
                            &context->grayResponseCurveCount);
    case 292:
        if (value & 0xFFFFFFF8u) return FILTER_ERR_BAD_DATA;
        context->faxOptions = value;
        return FILTER_OK;
    case 293:
        if (value & 0xFFFFFFFCu) return FILTER_ERR_BAD_DATA;
        context->faxOptions = value;
        return FILTER_OK;
    case 296:
        if (value == 3) ApplyCentimetreUnit(context);
        return FILTER_OK;
    case 301:
        return ReplaceArray(context, entry, &context->transferFunction,
                            &context->transferFunctionCount);
    case 317:
        context->predictor = value;
        return value == 1 || value == 2 ? FILTER_OK : FILTER_ERR_COMPRESSION;
    case 320:
        return ReplaceArray(context, entry, &context->colorMap, &context->colorMapCount);
    case 322:
    case 323:
        context->tiled = 1;
        return FILTER_OK;
    default:
        return FILTER_OK;
    }
}

}  // namespace

FilterResult ReferenceParseDirectory(TiffContext *context, uint32_t entryCount, int32_t *skip) {
    for (uint32_t i = 0; i < entryCount; i++) {
        uint32_t at = static_cast<uint32_t>(context->cursor - context->fileData);
        if (!IsSpanInFile(context, at, 12)) return FILTER_ERR_OUT_OF_RANGE;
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
        FilterResult result = ActOnEntry(context, &entry, skip);
        if (result != FILTER_OK) return result;
    }
    if (context->stripByteCounts != nullptr && context->stripByteCountsCount < context->stripCount) {
        ReleaseBlock(context->stripByteCounts);
        context->stripByteCounts = nullptr;
        context->stripByteCountsCount = 0;
    }
    return FILTER_OK;
}
