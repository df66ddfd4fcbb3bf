#include "filter/module.h"

namespace {

struct ResultText {
    FilterResult code;
    const char *name;
    const char *meaning;
};

const ResultText kResultTexts[] = {
    {FILTER_OK, "FILTER_OK", "success"},
    {FILTER_ERR_UNRECOGNIZED, "FILTER_ERR_UNRECOGNIZED",
     "the call's inputs are unusable, or no picture came of them"},
    {FILTER_ERR_BYTE_ORDER, "FILTER_ERR_BYTE_ORDER",
     "the data does not start with a TIFF byte-order mark"},
    {FILTER_ERR_BAD_DATA, "FILTER_ERR_BAD_DATA",
     "the TIFF structure or its strip data is damaged, inconsistent, or of a kind that is refused"},
    {FILTER_ERR_NO_MEMORY, "FILTER_ERR_NO_MEMORY", "memory or a graphics object cannot be obtained"},
    {FILTER_ERR_CODEC_MEMORY, "FILTER_ERR_CODEC_MEMORY",
     "memory for the row-coded strip decoder cannot be obtained"},
    {FILTER_ERR_OUT_OF_RANGE, "FILTER_ERR_OUT_OF_RANGE",
     "a position taken from the file lies beyond its end, or decoded rows would fall outside the raster"},
    {FILTER_ERR_COMPRESSION, "FILTER_ERR_COMPRESSION", "compression or predictor not supported"},
    {FILTER_ERR_VERSION, "FILTER_ERR_VERSION", "wrong TIFF version number"},
    {FILTER_ERR_PIXEL_FORMAT, "FILTER_ERR_PIXEL_FORMAT", "sample layout not supported"},
    {FILTER_ERR_FAULT, "FILTER_ERR_FAULT", "a fault was caught during an import"},
};

const ResultText *FindResultText(FilterResult result) {
    for (const ResultText &text : kResultTexts) {
        if (text.code == result) return &text;
    }
    return nullptr;
}

}  // namespace

const char *ResultCodeName(FilterResult result) {
    const ResultText *text = FindResultText(result);
    return text != nullptr ? text->name : "FILTER_ERR_UNKNOWN";
}

const char *ResultCodeMeaning(FilterResult result) {
    const ResultText *text = FindResultText(result);
    return text != nullptr ? text->meaning : "unknown result code";
}
