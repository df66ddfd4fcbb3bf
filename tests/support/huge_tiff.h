// A BigTIFF of more than 4 GiB as the pieces of a sparse file
// (support/sparse_file.h): the header at 0, the directory past the 4 GiB
// mark with its StripOffsets (LONG8) and StripByteCounts (LONG) out of line
// beyond it, three strips of 8-bit RGB further on (the last at an odd
// offset), and bytes of something else near the end, 3 MiB past 4 GiB.
#ifndef TIFFFILTER_TESTS_HUGE_TIFF_H
#define TIFFFILTER_TESTS_HUGE_TIFF_H

#include <stdint.h>

#include <vector>

#include "support/sparse_file.h"

const uint64_t kHugeFileSize = (4ull << 30) + (3 << 20);
const uint32_t kHugeWidth = 40;
const uint32_t kHugeHeight = 30;

// Sample c (0 red, 1 green, 2 blue) of pixel x, y.
uint8_t HugeSample(uint32_t x, uint32_t y, uint32_t c);

std::vector<FilePiece> HugeBigTiffPieces();

#endif
