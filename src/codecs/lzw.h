// LZW strips with horizontal differencing (TIFF compression 5, predictor 2).
//
// Each strip is decoded whole, in three passes: UnpackLzwCodes cuts its bytes
// into 9- to 12-bit codes, ExpandLzwCodes turns the codes into bytes through a
// fixed string table, and DecodeLzwImage undoes the differencing and places the
// rows in the bottom-up raster.
#ifndef TIFFFILTER_CODECS_LZW_H
#define TIFFFILTER_CODECS_LZW_H

#include <stdint.h>

#include "platform/win32.h"
#include "tifffilter.h"
#include "tiff/context.h"

enum : uint16_t {
    LZW_CLEAR_CODE = 256,
    LZW_END_OF_INFORMATION = 257,
    LZW_FIRST_STRING_CODE = 258,
    LZW_TABLE_SIZE = 4096,
};

// One string of the table, read backwards: lastByte is the string's last
// byte, prefix names the entry of the string without it (-1 for one byte).
struct LzwStringEntry {
    int32_t prefix;
    uint32_t length;
    uint8_t lastByte;
};

// Sets entries 0 to 255 to the single-byte strings. Entries from 256 on are
// left as they are: only codes defined since the last ClearCode reach them.
void InitLzwStringTable(LzwStringEntry *table);

// Cuts byteCount strip bytes into codes, most significant bit first, with the
// TIFF code-width schedule (the width grows one code early). Reads no byte at
// or beyond input[byteCount]. `codes` must have room for byteCount + 1 values.
// FILTER_OK with the codes ending in EndOfInformation, or FILTER_ERR_BAD_DATA
// (no bytes, or a 13-bit width on a code other than EndOfInformation).
FilterResult UnpackLzwCodes(const uint8_t *input, uint16_t *codes, uint32_t byteCount);

// Expands codes (ending in EndOfInformation) into output, writing at most
// `capacity` bytes; a string that does not fit is not written and ends the
// expansion with FILTER_OK. `table` must hold the single-byte strings
// (InitLzwStringTable). FILTER_ERR_BAD_DATA when the first code is not
// ClearCode, a code names no entry, or the table would overflow.
FilterResult ExpandLzwCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *output,
                            uint32_t capacity);

// Decodes compression 5 into context->pixels (null on entry, or the DIB's
// memory when pixelsInDib is set). FILTER_OK, FILTER_ERR_COMPRESSION,
// FILTER_ERR_NO_MEMORY, FILTER_ERR_OUT_OF_RANGE or FILTER_ERR_BAD_DATA. On failure after the raster was allocated, pixels keeps
// the partly filled raster for FreeTiffContext.
FilterResult DecodeLzwImage(TiffContext *context);

#endif
