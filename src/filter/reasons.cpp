// The words for each reason of a refusal: the one table the tool and the
// tests read, so that the core itself holds no text.
#include "filter/module.h"

namespace {

struct ReasonEntry {
    FilterReason reason;
    const char *name;
    const char *text;
};

#define REASON(value, text) {value, #value, text}

const ReasonEntry kReasons[] = {
    REASON(FILTER_REASON_NONE, ""),
    REASON(FILTER_REASON_TOO_SHORT, "the data is shorter than a TIFF header"),
    REASON(FILTER_REASON_NOT_TIFF, "no TIFF byte-order mark"),
    REASON(FILTER_REASON_BIGTIFF, "BigTIFF (version 43) is not read"),
    REASON(FILTER_REASON_VERSION, "the version number is not 42"),
    REASON(FILTER_REASON_DIRECTORY_OFFSET, "the first directory lies inside the header or beyond the end"),
    REASON(FILTER_REASON_EMPTY_DIRECTORY, "a directory has no entries"),
    REASON(FILTER_REASON_DIRECTORY_OUTSIDE, "a directory or its link lies beyond the end of the file"),
    REASON(FILTER_REASON_DIRECTORY_LOOP, "the chain of directories loops"),
    REASON(FILTER_REASON_NO_IMAGE, "no directory holds an image to read"),
    REASON(FILTER_REASON_PAGE, "a page of a multi-page document is not read"),
    REASON(FILTER_REASON_PAGE_MISSING, "the file has no such page"),
    REASON(FILTER_REASON_VALUE_ARRAY, "a value array or rational cannot be read"),
    REASON(FILTER_REASON_BITS_PER_SAMPLE, "these bits per sample are not read"),
    REASON(FILTER_REASON_SAMPLES_PER_PIXEL, "this number of samples per pixel is not read"),
    REASON(FILTER_REASON_SAMPLE_FORMAT, "signed or floating-point samples are not read"),
    REASON(FILTER_REASON_EXTRA_SAMPLES, "alpha and other extra samples are not read"),
    REASON(FILTER_REASON_COLOR_SPACE, "this colour space is not read"),
    REASON(FILTER_REASON_INK_SET, "separated samples other than CMYK are not read"),
    REASON(FILTER_REASON_ORIENTATION, "this orientation is not read"),
    REASON(FILTER_REASON_PLANAR, "separate planes are not read"),
    REASON(FILTER_REASON_TILED, "tiled images are not read"),
    REASON(FILTER_REASON_COMPRESSION, "this compression is not read"),
    REASON(FILTER_REASON_OLD_JPEG, "old-style JPEG (compression 6) is not read"),
    REASON(FILTER_REASON_PREDICTOR, "this predictor is not read"),
    REASON(FILTER_REASON_FAX_OPTIONS, "T4Options or T6Options name an unknown option"),
    REASON(FILTER_REASON_NO_STRIPS, "the image has no strips"),
    REASON(FILTER_REASON_NO_SIZE, "the width or height is missing or 0"),
    REASON(FILTER_REASON_ZERO_DENOMINATOR, "a resolution or position has a denominator of 0"),
    REASON(FILTER_REASON_COLOR_MAP, "the ColorMap is missing or too short"),
    REASON(FILTER_REASON_GRAY_RESPONSE, "the GrayResponseCurve is too short or its unit too large"),
    REASON(FILTER_REASON_ROW_TOO_LARGE, "a row is too wide to be held"),
    REASON(FILTER_REASON_IMAGE_TOO_LARGE, "the bitmap would be 2 GiB or more"),
    REASON(FILTER_REASON_TRUNCATED, "the file ends before its strips do"),
    REASON(FILTER_REASON_STRIP_TABLE, "the strip table does not fit the image"),
    REASON(FILTER_REASON_DAMAGED_CODES, "a strip's codes are damaged"),
    REASON(FILTER_REASON_TOO_MUCH_WORK, "the codes demand far more work than the image justifies"),
    REASON(FILTER_REASON_NO_MEMORY, "not enough memory"),
    REASON(FILTER_REASON_FAULT, "a fault was caught while reading"),
    REASON(FILTER_REASON_FILE_TOO_LARGE,
           "the file is 4 GiB or more, which only the 64-bit extended reader reads"),
};

#undef REASON

const ReasonEntry *FindReason(FilterReason reason) {
    for (const ReasonEntry &entry : kReasons) {
        if (entry.reason == reason) return &entry;
    }
    return nullptr;
}

}  // namespace

const char *ReasonName(FilterReason reason) {
    const ReasonEntry *entry = FindReason(reason);
    return entry != nullptr ? entry->name : "FILTER_REASON_UNKNOWN";
}

const char *ReasonText(FilterReason reason) {
    const ReasonEntry *entry = FindReason(reason);
    return entry != nullptr ? entry->text : "";
}

const char *ReasonWords(FilterReason reason) {
    const ReasonEntry *entry = FindReason(reason);
    return entry != nullptr ? entry->text : "an unknown reason";
}
