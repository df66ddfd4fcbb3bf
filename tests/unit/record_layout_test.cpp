// The records a host shares with the filter, at the byte offsets hosts are
// built against: the 32-bit layout of the original interface, and the natural
// layout of 64-bit processes. Checked when compiled, for the width at hand, in
// every build that compiles the unit tests (native, win32, win64).
#include <stddef.h>
#include <stdint.h>

#include "tifffilter.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(ImportedPicture, metafile) == 0, "metafile at byte 0");
static_assert(offsetof(ImportedPicture, bounds) == 4, "bounds at byte 4");
static_assert(offsetof(ImportedPicture, unitsPerInch) == 20, "unitsPerInch at byte 20");
static_assert(sizeof(ImportedPicture) == 24, "ImportedPicture is 24 bytes");
static_assert(offsetof(BitmapResult, dpi) == 12 && sizeof(BitmapResult) == 16,
              "BitmapResult: dpi at byte 12, 16 bytes");
#else
static_assert(sizeof(void *) == 8, "pointers are 4 or 8 bytes");
static_assert(offsetof(ImportedPicture, metafile) == 0, "metafile at byte 0");
static_assert(offsetof(ImportedPicture, bounds) == 8, "bounds at byte 8");
static_assert(offsetof(ImportedPicture, unitsPerInch) == 24, "unitsPerInch at byte 24");
static_assert(sizeof(ImportedPicture) == 32, "ImportedPicture is 32 bytes");
static_assert(offsetof(BitmapResult, width) == 8 && offsetof(BitmapResult, dpi) == 16 &&
                  sizeof(BitmapResult) == 24,
              "BitmapResult: width at byte 8, dpi at byte 16, 24 bytes");
#endif
static_assert(offsetof(ImportFileSpec, path) == 12, "path at byte 12");
static_assert(sizeof(RECT) == 16, "RECT is four 32-bit integers");
static_assert(offsetof(BitmapResult, width) == sizeof(HBITMAP), "width follows the handle");

// The records of the Ex calls hold 32-bit fields, one layout in both widths,
// up to FilterOptions' pointer to the caller's outcome record.
static_assert(offsetof(FilterOptions, size) == 0 && offsetof(FilterOptions, flags) == 4 &&
                  offsetof(FilterOptions, page) == 8 && offsetof(FilterOptions, background) == 12 &&
                  offsetof(FilterOptions, threads) == 16,
              "FilterOptions: size, flags, page, background, threads");
// Then the pointer to the caller's outcome record, at its natural alignment.
static_assert(offsetof(FilterOptions, outcome) == (sizeof(void *) == 8 ? 24 : 20),
              "FilterOptions: outcome at byte 20 (32-bit) or 24 (64-bit)");
// Then the preview box.
static_assert(offsetof(FilterOptions, maxWidth) == (sizeof(void *) == 8 ? 32 : 24) &&
                  offsetof(FilterOptions, maxHeight) == (sizeof(void *) == 8 ? 36 : 28) &&
                  sizeof(FilterOptions) == (sizeof(void *) == 8 ? 40 : 32),
              "FilterOptions: maxWidth, maxHeight after outcome; 32 (32-bit) or 40 (64-bit) bytes");
static_assert(offsetof(FilterOutcome, result) == 4 && offsetof(FilterOutcome, reason) == 8 &&
                  sizeof(FilterOutcome) == 12,
              "FilterOutcome: size, result, reason; 12 bytes");
static_assert(offsetof(ImageFacts, size) == 0 && offsetof(ImageFacts, width) == 4 &&
                  offsetof(ImageFacts, height) == 8 && offsetof(ImageFacts, dpi) == 12 &&
                  offsetof(ImageFacts, xResolution) == 16 && offsetof(ImageFacts, yResolution) == 24 &&
                  offsetof(ImageFacts, resolutionUnit) == 32 &&
                  offsetof(ImageFacts, resolutionGiven) == 36 && offsetof(ImageFacts, pageCount) == 40 &&
                  offsetof(ImageFacts, page) == 44 && offsetof(ImageFacts, bitsPerSample) == 48 &&
                  offsetof(ImageFacts, samplesPerPixel) == 52 &&
                  offsetof(ImageFacts, extraSamples) == 56 && offsetof(ImageFacts, alpha) == 60 &&
                  offsetof(ImageFacts, sampleFormat) == 64 && offsetof(ImageFacts, photometric) == 68 &&
                  offsetof(ImageFacts, compression) == 72 && offsetof(ImageFacts, predictor) == 76 &&
                  offsetof(ImageFacts, planarConfiguration) == 80 &&
                  offsetof(ImageFacts, tileWidth) == 84 && offsetof(ImageFacts, tileLength) == 88 &&
                  offsetof(ImageFacts, orientation) == 92 && offsetof(ImageFacts, fillOrder) == 96 &&
                  offsetof(ImageFacts, bigTiff) == 100 && offsetof(ImageFacts, reason) == 104 &&
                  offsetof(ImageFacts, previewWidth) == 108 &&
                  offsetof(ImageFacts, previewHeight) == 112 &&
                  offsetof(ImageFacts, previewSource) == 116 &&
                  offsetof(ImageFacts, previewSourceWidth) == 120 &&
                  offsetof(ImageFacts, previewSourceHeight) == 124 &&
                  offsetof(ImageFacts, previewScale) == 128 && sizeof(ImageFacts) == 132,
              "ImageFacts: 33 32-bit fields in declared order, 132 bytes");
