// LZW strips decoded by the plain algorithm, the reference for the one-pass
// decoder (DecodeLzwStrip): UnpackLzwCodes cuts the strip's bytes into an
// array of codes with the TIFF code-width schedule, ExpandLzwCodes turns the
// codes into bytes through a table of prefix chains, each string written
// backwards from its last byte. No GoogleTest here: fuzz targets use it.
#ifndef TIFFFILTER_TESTS_REFERENCE_LZW_H
#define TIFFFILTER_TESTS_REFERENCE_LZW_H

#include <stdint.h>

#include "codecs/lzw_strip.h"
#include "tiff/context.h"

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
// `capacity` bytes; a string that does not fit has its head written up to
// `capacity` and ends the expansion with FILTER_OK. `table` must hold the single-byte strings
// (InitLzwStringTable). FILTER_ERR_BAD_DATA when the first code is not
// ClearCode, a code names no entry, or the table would overflow.
FilterResult ExpandLzwCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *output,
                            uint32_t capacity);

// One strip the way DecodeLzwStrip must decode it: UnpackLzwCodes and
// ExpandLzwCodes with the two rules that bound a strip's work (lzw_strip.h): more
// than LZW_MAX_CLEAR_RUN ClearCodes in a row refuse the strip, and a code-width
// overflow after the code at which the expansion stops is never reached. The
// result, and in *written the bytes written. With readFullTables a table
// that fills up before its ClearCode is read on: the width stays at 12 bits
// and no entry is defined past the table's last.
FilterResult ReferenceLzwStrip(LzwStringEntry *table, const uint8_t *input, uint32_t byteCount,
                               uint8_t *output, uint32_t capacity, uint32_t *written,
                               bool readFullTables = false);

// DecodeLzwImage's contract, built on ReferenceLzwStrip: context->pixels null
// on entry; a bottom-up raster, zero-filled, each strip decoded into a strip
// buffer cleared beyond what its codes wrote, differencing undone in place,
// rows copied (24-bit pixels turned) into the raster. After a failure the
// raster is released and pixels is null.
FilterResult ReferenceDecodeLzwImage(TiffContext *context);

#endif
