// The converted bitmap written as a BMP or a PNG file, straight from the DIB
// section's rows (tools/bmp_output.cpp, tools/png_output.cpp).
#ifndef TIFFFILTER_TOOLS_PICTURE_OUTPUT_H
#define TIFFFILTER_TOOLS_PICTURE_OUTPUT_H

#include <stdint.h>

#include <functional>
#include <string>

#include "filter/straight.h"
#include "tifffilter.h"
#include "tool_io.h"

// A 24-bit top-down section's pixels: blue, green, red.
struct PictureRows {
    const uint8_t *top;   // the image's first row
    uint32_t stride;      // bytes from one row to the next, padding included
    uint32_t width;
    uint32_t height;
};

// The file's own resolution in pixels per metre, rounded; as the file gives
// it, nothing made up.
struct PictureResolution {
    bool given;       // XResolution or YResolution is present and usable
    bool absolute;    // per inch or centimetre; false: only their ratio means anything
    uint32_t xPerMetre;   // for a ratio: the resolution values themselves, rounded
    uint32_t yPerMetre;
};

// From GetImageInfoEx's facts. A missing YResolution takes XResolution's value
// and the other way round; a zero denominator or a value that rounds to 0
// gives none.
PictureResolution ResolutionFromFacts(const ImageFacts &facts);

// A 24-bit bottom-up BMP; pixels per metre from the resolution, 0 without one.
bool WriteBmp(const PictureRows &rows, const PictureResolution &resolution, OutputFile *output,
              std::string *reason);

// What a PNG of the pixels needs at the least.
enum class PngKind { Bilevel, Gray, Palette, Rgb };
struct PngLayout {
    PngKind kind;
    uint32_t colours;          // Palette: entries used
    uint32_t palette[256];     // Palette: 0x00RRGGBB, in order of first appearance
};
// One pass over the pixels: 1-bit gray when every pixel is black or white,
// 8-bit gray when every pixel is gray, a palette for up to 256 colours, RGB
// otherwise.
void ChoosePngLayout(const PictureRows &rows, PngLayout *layout);

// zlib's levels, 0 (none) to 9 (smallest); kDefaultPngLevel is zlib's default.
const int kDefaultPngLevel = -1;
// Writes a PNG of the pixels in the layout ChoosePngLayout gives, or with
// `wide` the same kind in 16 bits a sample (gray, or RGB for a palette or RGB:
// each 8-bit value v as v x 257); pHYs from the resolution, none without
// one. False with *reason when it cannot (also in a build without libpng).
bool WritePng(const PictureRows &rows, const PictureResolution &resolution, int level, bool wide,
              OutputFile *output, std::string *reason);

// A conversion that hands its rows, from the top down, to sink(context, ...)
// and returns its result (ConvertExtendedStraight).
typedef std::function<FilterResult(StraightRowSink sink, void *context)> StraightConversion;
// Writes the rows the conversion hands over as a PNG of their kind (gray,
// gray and alpha, RGB, RGBA; 8 or 16 bits), as they come: nothing of the
// picture is held here. *result is the conversion's; true when it succeeded
// and the PNG is written; false with *reason empty when the conversion
// failed, with *reason saying why when the writing did.
bool WriteStraightPng(const StraightConversion &convert, const PictureResolution &resolution,
                      int level, OutputFile *output, FilterResult *result, std::string *reason);

#endif
