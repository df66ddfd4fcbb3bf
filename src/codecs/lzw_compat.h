// The LZW of the first TIFF writers (compression 5 with codes least
// significant bit first): codes of 9 to 12 bits packed from the low bit of
// each byte up, the width growing when the next free entry reaches a power of
// two (one code later than TIFF's LZW, which changes early). Such a stream
// starts with ClearCode (256) as the bytes 0x00 and 0bxxxxxxx1, which TIFF's
// LZW, most significant bit first, never begins with.
#ifndef TIFFFILTER_CODECS_LZW_COMPAT_H
#define TIFFFILTER_CODECS_LZW_COMPAT_H

#include <stdint.h>

#include "tifffilter.h"

enum : uint32_t { COMPAT_LZW_TABLE_SIZE = 4096 };

// The string table: each entry is its prefix's entry and one last byte.
struct CompatLzwTable {
    uint16_t prefix[COMPAT_LZW_TABLE_SIZE];
    uint16_t length[COMPAT_LZW_TABLE_SIZE];
    uint8_t suffix[COMPAT_LZW_TABLE_SIZE];
    uint8_t first[COMPAT_LZW_TABLE_SIZE];
};

// True when a segment's first bytes are an LSB-first ClearCode.
inline bool IsCompatLzw(const uint8_t *input, uint32_t count) {
    return count >= 2 && input[0] == 0 && (input[1] & 1) != 0;
}

// Decodes `count` bytes at input into out, at most `capacity` bytes;
// *written is the bytes written. Reading ends at EndOfInformation, at the end
// of the input, or at the first string that does not fit, once its head is
// written up to `capacity` (FILTER_OK).
// FILTER_ERR_BAD_DATA for a code that names no string or a run of more than
// 32 ClearCodes. Work linear in count + capacity.
FilterResult DecodeCompatLzwSegment(CompatLzwTable *table, const uint8_t *input, uint32_t count,
                                    uint8_t *out, uint32_t capacity, uint32_t *written);

#endif
