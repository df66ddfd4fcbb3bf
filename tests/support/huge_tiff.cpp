#include "support/huge_tiff.h"

namespace {

const uint64_t kGiB = 1ull << 30;
const uint64_t kDirectory = 4 * kGiB + 4096;
const uint32_t kRowsPerStrip = 10;
const uint64_t kStrips[3] = {4 * kGiB + (64 << 10), 4 * kGiB + (1 << 20) + 3, 4 * kGiB + (2 << 20)};

void Put(std::vector<uint8_t> *out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One BigTIFF entry: tag, type, count and its 8-byte field.
void PutEntry(std::vector<uint8_t> *out, uint16_t tag, uint16_t type, uint64_t count,
              uint64_t field) {
    Put(out, tag, 2);
    Put(out, type, 2);
    Put(out, count, 8);
    Put(out, field, 8);
}

}  // namespace

uint8_t HugeSample(uint32_t x, uint32_t y, uint32_t c) {
    return static_cast<uint8_t>(x * 7 + y * 3 + c * 50);
}

std::vector<FilePiece> HugeBigTiffPieces() {
    std::vector<uint8_t> header = {'I', 'I', 43, 0, 8, 0, 0, 0};
    Put(&header, kDirectory, 8);

    const uint64_t offsetsAt = kDirectory + 512;
    const uint64_t countsAt = kDirectory + 600;
    const uint32_t stripBytes = kHugeWidth * kRowsPerStrip * 3;
    std::vector<uint8_t> directory;
    const uint16_t kShort = 3, kLong = 4, kRational = 5, kLong8 = 16;
    Put(&directory, 12, 8);
    PutEntry(&directory, 256, kShort, 1, kHugeWidth);
    PutEntry(&directory, 257, kShort, 1, kHugeHeight);
    PutEntry(&directory, 258, kShort, 3, 8 | 8ull << 16 | 8ull << 32);
    PutEntry(&directory, 259, kShort, 1, 1);
    PutEntry(&directory, 262, kShort, 1, 2);
    PutEntry(&directory, 273, kLong8, 3, offsetsAt);
    PutEntry(&directory, 277, kShort, 1, 3);
    PutEntry(&directory, 278, kShort, 1, kRowsPerStrip);
    PutEntry(&directory, 279, kLong, 3, countsAt);
    PutEntry(&directory, 282, kRational, 1, 150 | 1ull << 32);
    PutEntry(&directory, 283, kRational, 1, 150 | 1ull << 32);
    PutEntry(&directory, 296, kShort, 1, 2);
    Put(&directory, 0, 8);

    std::vector<uint8_t> offsets, counts;
    for (uint64_t strip : kStrips) {
        Put(&offsets, strip, 8);
        Put(&counts, stripBytes, 4);
    }
    std::vector<FilePiece> pieces = {{0, header}, {kDirectory, directory}, {offsetsAt, offsets},
                                     {countsAt, counts}};
    for (uint32_t s = 0; s < 3; s++) {
        std::vector<uint8_t> strip;
        for (uint32_t y = s * kRowsPerStrip; y < (s + 1) * kRowsPerStrip; y++)
            for (uint32_t x = 0; x < kHugeWidth; x++)
                for (uint32_t c = 0; c < 3; c++) strip.push_back(HugeSample(x, y, c));
        pieces.push_back({kStrips[s], strip});
    }
    // Something of another image beyond the strips, as a large file has.
    pieces.push_back({kHugeFileSize - 16, std::vector<uint8_t>(16, 0x5A)});
    return pieces;
}
