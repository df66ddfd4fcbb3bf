// A TIFF LZW encoder for tests: codes of 9 to 12 bits, most significant bit
// first, with the TIFF code-width schedule (the width grows one code early).
#ifndef TIFFFILTER_TESTS_LZW_ENCODER_H
#define TIFFFILTER_TESTS_LZW_ENCODER_H

#include <stdint.h>

#include <vector>

enum : uint16_t { kClear = 256, kEnd = 257 };

// Packs the codes as they stand, each in the width the schedule gives it at
// its place in the stream (9 bits after every ClearCode); the last byte is
// filled with zero bits.
std::vector<uint8_t> PackLzwCodes(const std::vector<uint16_t> &codes);

struct LzwEncoderOptions {
    // The table size (next free code) at which the encoder sends ClearCode and
    // starts over: TIFF encoders use 4094; 4095 still decodes; 4096 is too late.
    uint32_t clearAtEntries = 4094;
    bool endOfInformation = true;
};

// The codes of `data` (ClearCode first, EndOfInformation last unless told not to).
std::vector<uint16_t> EncodeLzwCodes(const std::vector<uint8_t> &data,
                                     const LzwEncoderOptions &options = LzwEncoderOptions());

// EncodeLzwCodes, packed.
std::vector<uint8_t> EncodeLzw(const std::vector<uint8_t> &data,
                               const LzwEncoderOptions &options = LzwEncoderOptions());

#endif
