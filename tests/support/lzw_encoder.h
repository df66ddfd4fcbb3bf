// A TIFF LZW encoder for tests: codes of 9 to 12 bits, most significant bit
// first, with the TIFF code-width schedule (the width grows one code early).
#ifndef TIFFFILTER_TESTS_LZW_ENCODER_H
#define TIFFFILTER_TESTS_LZW_ENCODER_H

#include <stdint.h>

#include <vector>

#include "tifffilter.h"
#include "support/tiff_builder.h"

enum : uint16_t { kClear = 256, kEnd = 257 };

// Packs the codes as they stand, each in the width the schedule gives it at
// its place in the stream (9 bits after every ClearCode); the last byte is
// filled with zero bits.
std::vector<uint8_t> PackLzwCodes(const std::vector<uint16_t> &codes);

struct LzwEncoderOptions {
    // The table size (next free code) at which the encoder sends ClearCode and
    // starts over: TIFF encoders use 4094; 4095 still decodes; 4096 is too late.
    uint32_t clearAtEntries = 4094;
    // With clearAtEntries above 4096: the codes sent once the table holds
    // 4096 entries, defining none, before the ClearCode (libtiff's
    // decoder reads up to 1023 of them).
    uint32_t codesWhileFull = 0;
    bool endOfInformation = true;
};

// The codes of `data` (ClearCode first, EndOfInformation last unless told not to).
std::vector<uint16_t> EncodeLzwCodes(const std::vector<uint8_t> &data,
                                     const LzwEncoderOptions &options = LzwEncoderOptions());

// EncodeLzwCodes, packed.
std::vector<uint8_t> EncodeLzw(const std::vector<uint8_t> &data,
                               const LzwEncoderOptions &options = LzwEncoderOptions());

// A stream of exactly `bytes` bytes (12, 13, 14, 15, 16, 17, 18, 20, ...: nine
// bits per code) that expands to the eight bytes 1 to 8: leading ClearCodes
// pad it, so that its last codes lie far from its first bytes. Empty (and a
// test failure) for a size no code count gives.
std::vector<uint8_t> PaddedLzwStream(size_t bytes);

// An LZW image for fixtures: the entries that matter, then the strips.
struct LzwTiffImage {
    ByteOrder order = ByteOrder::Big;
    uint32_t width = 3;
    uint32_t height = 10;
    uint32_t bitsPerSample = 8;
    uint32_t samples = 1;
    uint32_t rowsPerStrip = 4;
    uint32_t predictor = 1;              // no Predictor entry when 1
    bool byteCounts = true;              // a StripByteCounts entry
    std::vector<std::vector<uint8_t>> strips;   // compressed
};

std::vector<uint8_t> BuildLzwTiff(const LzwTiffImage &image);

struct LzwDecoded {
    FilterResult result = FILTER_OK;
    std::vector<uint8_t> raster;   // height x stride bytes; empty when no raster was left
    uint32_t stride = 0;
    uint32_t cursorOffset = 0;     // where the cursor stood after decoding
};

// LoadTiffImage (which must succeed) and DecodeLzwImage over the file's bytes;
// the context is released before it returns.
LzwDecoded DecodeLzwFile(const std::vector<uint8_t> &file);

#endif
