// The LZW strip kernel (TIFF compression 5): one strip's codes into its bytes.
//
// DecodeLzwStrip pulls 9- to 12-bit codes from a bit reservoir with the TIFF
// code-width schedule and writes each string by copying where it last
// appeared in the strip's output, in one pass straight from the file's bytes.
//
// A strip's code reading ends when it cannot produce more rows, so that no
// strip costs more than a constant times its rows' bytes, however its offsets
// and byte counts point (a file of one-row strips all pointing at one long run
// of ClearCodes would otherwise cost the square of its size):
//   - more than LZW_MAX_CLEAR_RUN ClearCodes in a row refuse the strip with
//     FILTER_ERR_BAD_DATA (an encoder sends one at a time);
//   - reading ends at the first code whose string does not fit in the strip's
//     rows, once its head is written up to their end; codes after it are not
//     read, so a code-width overflow beyond that point does not refuse the
//     strip.
// Every other stream decodes to the same bytes and result as the reference
// in tests/support/reference_lzw.h, which unpacks all of a strip's codes
// first and expands them afterwards.
#ifndef TIFFFILTER_CODECS_LZW_STRIP_H
#define TIFFFILTER_CODECS_LZW_STRIP_H

#include <stdint.h>

#include "platform/win32.h"
#include "base/limits.h"
#include "tifffilter.h"

enum : uint16_t {
    LZW_CLEAR_CODE = 256,
    LZW_END_OF_INFORMATION = 257,
    LZW_FIRST_STRING_CODE = 258,
    LZW_TABLE_SIZE = 4096,
    // Bytes past `capacity` that DecodeLzwStrip may write (and read back)
    // while it copies strings eight bytes at a time.
    LZW_OUTPUT_SLACK = 8,
};

// The largest capacity DecodeLzwStrip takes: 2^31 - 1. Its one test of room
// for every code relies on it, since the codes that name no string carry a
// length of 2^31, which no room may reach.
const uint32_t LZW_MAX_CAPACITY = 0x7FFFFFFFu;

// The string table of one image: where each code's string was last written
// and its length. Codes 0 to 255 point at constant single bytes. ClearCode,
// EndOfInformation and every entry not defined since the last ClearCode have
// lengths no room can hold, so that one test of room serves for all: an entry
// of 258 and up is only ever reached once defined in the strip being decoded.
// A code's start and length side by side, so that one index reaches both.
struct LzwEntry {
    const uint8_t *start;
    uint32_t length;
};

struct LzwTable {
    LzwEntry entries[LZW_TABLE_SIZE];
    uint32_t definedEnd;   // entries 258 up to here are defined
    // 0: a code of 13 bits (the table full before a ClearCode) refuses the
    // strip. 1: such a stream is read as libtiff reads it, the width staying
    // at 12 bits and no entry defined once 4095 is.
    uint32_t readFullTables;
};

// Sets up the table, once per image; readFullTables 0.
void InitLzwTable(LzwTable *table);

// Decodes one strip of byteCount bytes at `input` into `output` with a table
// set up by InitLzwTable, writing at most `capacity` bytes of strings (and up
// to LZW_OUTPUT_SLACK bytes of scratch after them: `output` must hold
// capacity + LZW_OUTPUT_SLACK bytes). Precondition, asserted: capacity is at
// most LZW_MAX_CAPACITY.
// A string that does not fit is written up to `capacity` and ends the strip
// with FILTER_OK: the strip's last rows keep what its encoder put there, also
// when its codes run on past them (a tile or strip encoded past the image's
// last row).
// Reads no byte at or beyond input[byteCount]; with an odd count the last
// 16-bit unit's low byte counts as zero. *written is the bytes of strings
// written. FILTER_ERR_BAD_DATA for no bytes, a first code other than
// ClearCode, a code that names no entry, a code-width overflow (unless
// table->readFullTables), or a run of more than LZW_MAX_CLEAR_RUN ClearCodes.
FilterResult DecodeLzwStrip(LzwTable *table, const uint8_t *input, uint32_t byteCount,
                            uint8_t *output, uint32_t capacity, uint32_t *written);

// DecodeLzwStrip for an output of exactly `capacity` bytes: the same result,
// bytes and *written, and nothing written at or past output + capacity, so
// that a strip can be decoded where the bytes after it are not scratch (the
// end of a bitmap, or rows already final). The strings that end within
// LZW_OUTPUT_SLACK bytes of the end are copied exactly, the others as by
// DecodeLzwStrip.
FilterResult DecodeLzwStripExactly(LzwTable *table, const uint8_t *input, uint32_t byteCount,
                                   uint8_t *output, uint32_t capacity, uint32_t *written);

#endif
