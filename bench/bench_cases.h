// The benchmark's cases: 12-megapixel photographs in RGB, gray and palette
// and 300-dpi A4 text pages, in every compression the filter reads; and the
// extended reader's everyday files (fax pages in Group 4 and Group 3 2-D, a
// JPEG and a Deflate photograph, 16-bit RGB, tiles, RGBA, CMYK). Plain data,
// so that the Windows benchmark shares it without libtiff.
#ifndef TIFFFILTER_BENCH_CASES_H
#define TIFFFILTER_BENCH_CASES_H

#include <stdint.h>

#include <vector>

enum class Kind { Rgb, Gray, Palette, Page, Rgb16, Rgba, Cmyk, Float, Lab };

struct BenchCase {
    const char *name;   // also the file name, with .tif
    Kind kind;
    uint16_t compression;   // 1 none, 2 modified Huffman, 3 T.4 (2-D), 4 T.6, 5 LZW,
                            // 7 JPEG, 8 Deflate, 32773 PackBits
    uint16_t predictor;
    uint32_t tile = 0;      // tile width and length; 0 for strips
};

// True for the cases only the extended reader reads: they are converted with
// FILTER_OPTION_EXTENDED (the tool's -x), and libtiff's peer is its RGBA
// reading composited onto white.
inline bool IsExtendedCase(const BenchCase &c) {
    return c.kind == Kind::Rgb16 || c.kind == Kind::Rgba || c.kind == Kind::Cmyk || c.kind == Kind::Float ||
           c.kind == Kind::Lab || c.tile != 0 ||
           c.compression == 3 || c.compression == 4 || c.compression == 7 || c.compression == 8;
}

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
        {"page-g4", Kind::Page, 4, 1},
        {"page-g3-2d", Kind::Page, 3, 1},
        {"rgb-jpeg", Kind::Rgb, 7, 1},
        {"rgb-deflate-predictor", Kind::Rgb, 8, 2},
        {"rgb16-none", Kind::Rgb16, 1, 1},
        {"rgb-lzw-tiles", Kind::Rgb, 5, 1, 256},
        {"rgba-lzw", Kind::Rgba, 5, 1},
        {"cmyk-lzw", Kind::Cmyk, 5, 1},
        {"float-deflate-predictor3", Kind::Float, 8, 3},
        {"lab-lzw", Kind::Lab, 5, 1},
    };
    return cases;
}

#endif
