// The benchmark's cases: 12-megapixel photographs in RGB, gray and palette
// and 300-dpi A4 text pages, in every compression the filter reads. Plain
// data, so that the Windows benchmark shares it without libtiff.
#ifndef TIFFFILTER_BENCH_CASES_H
#define TIFFFILTER_BENCH_CASES_H

#include <stdint.h>

#include <vector>

enum class Kind { Rgb, Gray, Palette, Page };

struct BenchCase {
    const char *name;   // also the file name, with .tif
    Kind kind;
    uint16_t compression;   // 1 none, 2 modified Huffman, 5 LZW, 32773 PackBits
    uint16_t predictor;
};

inline const std::vector<BenchCase> &BenchCases() {
    static const std::vector<BenchCase> cases = {
        {"rgb-none", Kind::Rgb, 1, 1},
        {"rgb-packbits", Kind::Rgb, 32773, 1},
        {"rgb-lzw", Kind::Rgb, 5, 1},
        {"rgb-lzw-predictor", Kind::Rgb, 5, 2},
        {"gray-none", Kind::Gray, 1, 1},
        {"gray-packbits", Kind::Gray, 32773, 1},
        {"gray-lzw", Kind::Gray, 5, 1},
        {"gray-lzw-predictor", Kind::Gray, 5, 2},
        {"palette-none", Kind::Palette, 1, 1},
        {"palette-packbits", Kind::Palette, 32773, 1},
        {"palette-lzw", Kind::Palette, 5, 1},
        {"page-none", Kind::Page, 1, 1},
        {"page-packbits", Kind::Page, 32773, 1},
        {"page-lzw", Kind::Page, 5, 1},
        {"page-mh", Kind::Page, 2, 1},
    };
    return cases;
}

#endif
