// tifffilter: TIFF import filter.
//
// The five exported functions, the records they exchange with their callers and
// the result codes. Every export uses the Win32 calling convention and is
// exported under its plain name (ordinals 1, 2, 3, 6 and 7 in the DLL).
#ifndef TIFFFILTER_H
#define TIFFFILTER_H

#include <stddef.h>
#include <stdint.h>

#include "platform/win32.h"

// A result code: 0 for success, otherwise the first failure met.
typedef uint16_t FilterResult;

static const FilterResult FILTER_OK = 0;
static const FilterResult FILTER_ERR_UNRECOGNIZED = 5301;   // inputs unusable, or no picture came of them
static const FilterResult FILTER_ERR_BYTE_ORDER = 5307;   // data does not start with "II" or "MM"
static const FilterResult FILTER_ERR_BAD_DATA = 5309;   // structure or strip data damaged, or refused
static const FilterResult FILTER_ERR_NO_MEMORY = 5311;   // memory or a graphics object unavailable
static const FilterResult FILTER_ERR_CODEC_MEMORY = 5315;   // memory for the row-coded strip decoder
static const FilterResult FILTER_ERR_OUT_OF_RANGE = 5319;   // a position beyond the data, or rows outside the raster
static const FilterResult FILTER_ERR_COMPRESSION = 5341;   // compression or predictor not supported
static const FilterResult FILTER_ERR_VERSION = 5342;   // TIFF version number is not 42
static const FilterResult FILTER_ERR_PIXEL_FORMAT = 5343;   // sample layout not supported
static const FilterResult FILTER_ERR_FAULT = 5381;   // a fault was caught during an import

// Output of ConvertBufToBmp. When bitmap is not null the caller owns it and
// releases it with DeleteObject.
struct BitmapResult {
    HBITMAP bitmap;    // 24-bit top-down DIB section, rows padded to 4 bytes, BGR
    uint32_t width;    // pixels
    uint32_t height;   // rows (positive)
    uint32_t dpi;      // horizontal dots per inch; 96 when the file gives 0
};

// The host's description of the file to import. Only path is read.
struct ImportFileSpec {
    uint8_t hostData[12];
    char path[260];    // zero-terminated ANSI path, handed to CreateFileA unchanged
};

// The record in which ImportGR returns the picture.
struct ImportedPicture {
    HMETAFILE metafile;     // written last; the host owns it
    RECT bounds;            // 0, 0, width, height in pixels
    int32_t unitsPerInch;   // horizontal resolution
};

// The layouts a host relies on. Handles and pointers take 4 bytes in the
// 32-bit DLL and 8 in the 64-bit one; every record keeps its natural alignment:
//
//   record           field          32-bit       64-bit
//   BitmapResult     bitmap         0            0
//                    width          4            8
//                    height         8            12
//                    dpi            12           16
//                    (size)         16           24
//   ImportFileSpec   path           12           12
//   ImportedPicture  metafile       0            0
//                    bounds         4            8
//                    unitsPerInch   20           24
//                    (size)         24           32
#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(ImportFileSpec, path) == 12, "path at byte 12");
static_assert(offsetof(ImportedPicture, bounds) == 4, "bounds at byte 4");
static_assert(offsetof(ImportedPicture, unitsPerInch) == 20, "unitsPerInch at byte 20");
static_assert(sizeof(ImportedPicture) == 24, "ImportedPicture is 24 bytes");
static_assert(offsetof(BitmapResult, dpi) == 12 && sizeof(BitmapResult) == 16,
              "BitmapResult: dpi at byte 12, 16 bytes");
#elif defined(_WIN64)
static_assert(offsetof(ImportFileSpec, path) == 12, "path at byte 12");
static_assert(offsetof(ImportedPicture, bounds) == 8, "bounds at byte 8");
static_assert(offsetof(ImportedPicture, unitsPerInch) == 24, "unitsPerInch at byte 24");
static_assert(sizeof(ImportedPicture) == 32, "ImportedPicture is 32 bytes");
static_assert(offsetof(BitmapResult, width) == 8 && offsetof(BitmapResult, dpi) == 16 &&
                  sizeof(BitmapResult) == 24,
              "BitmapResult: width at byte 8, dpi at byte 16, 24 bytes");
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Hands the host a 20-byte block of movable global memory ("DBS0", 5, 0, 1).
// Returns 2 when a block was made (even when blockOut is null, in which case
// the block is freed again), 0 when memory failed.
uint16_t WINAPI GetFilterInfo(uint32_t hostVersion, char *hostText, HANDLE *blockOut,
                              HANDLE *hostTypes);

// The preferences call: does nothing.
void WINAPI GetFilterPref(HANDLE hostInstance, HANDLE hostWindow, HANDLE hostBlock,
                          uint32_t hostFlags);

// Imports the TIFF file named by fileSpec as a metafile picture.
uint16_t WINAPI ImportGR(HANDLE hostHandle, ImportFileSpec *fileSpec, ImportedPicture *picture,
                         HANDLE hostBlock);

// Width and height (dimensions[0], dimensions[1]) and horizontal dpi of a TIFF
// held in memory, without decoding its pixels. Either output may be null.
uint16_t WINAPI GetImageInfo(const uint8_t *data, uint32_t size, uint32_t *dimensions,
                             uint32_t *resolution);

// Decodes a TIFF held in memory into a 24-bit top-down DIB section. Returns 0
// on every path; success is a non-null bitmapOut->bitmap.
uint16_t WINAPI ConvertBufToBmp(BitmapResult *bitmapOut, const uint8_t *data, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
