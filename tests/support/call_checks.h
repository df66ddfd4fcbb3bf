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

// What a call meets on purpose: its nth heap allocation fails (0: none), and
// the first call of one GDI kind fails (standin::GdiFailure as a number; 0:
// none). Both are disarmed after the call, whether used or not.
struct InjectedFailure {
    uint64_t heapAllocation = 0;
    int gdiCall = 0;
};

// ConvertBufferToBitmap over the bytes; the bitmap is deleted afterwards.
// With a failure injected, the code is not compared with GetImageInfo's.
CheckedCall RunCheckedConversion(const uint8_t *data, uint32_t size,
                                 InjectedFailure failure = InjectedFailure());

// ImportGR through the file at `path`; the metafile is deleted afterwards.
CheckedCall RunCheckedImport(const char *path, InjectedFailure failure = InjectedFailure());

#endif
