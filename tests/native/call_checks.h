// One conversion or one import, run and then checked for everything a caller
// must be able to rely on: a result code from the documented set, a bitmap or
// metafile exactly when the code says success, an answer that agrees with
// GetImageInfo, and heap blocks, GDI objects, files and the cursor back where
// they were. Shared by the native tests and the fuzz targets, which abort on
// any complaint.
#ifndef TIFFFILTER_TESTS_CALL_CHECKS_H
#define TIFFFILTER_TESTS_CALL_CHECKS_H

#include <stdint.h>

#include <string>

#include "tifffilter.h"

struct CheckedCall {
    FilterResult result = FILTER_OK;
    // Empty when every check held; else what went wrong first.
    std::string complaint;
};

// ConvertBufferToBitmap over the bytes; the bitmap is deleted afterwards.
CheckedCall RunCheckedConversion(const uint8_t *data, uint32_t size);

// ImportGR through the file at `path`; the metafile is deleted afterwards.
CheckedCall RunCheckedImport(const char *path);

#endif
