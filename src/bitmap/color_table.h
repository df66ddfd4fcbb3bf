// The colour table: the colours that 1-, 4- and 8-bit pixels are looked up in.
#ifndef TIFFFILTER_BITMAP_COLOR_TABLE_H
#define TIFFFILTER_BITMAP_COLOR_TABLE_H

#include "platform/win32.h"
#include "tifffilter.h"
#include "tiff/context.h"

// Size of the BITMAPINFOHEADER at the start of colorTable; the RGBQUAD entries
// follow it.
static const uint32_t kColorTableHeaderBytes = 40;

// Builds context->colorTable after a successful LoadTiffImage (colorTable
// null): a BITMAPINFOHEADER (biWidth = width, biHeight = height, biPlanes 1,
// biBitCount = bitsPerPixel, the rest 0) followed by 2^bitsPerPixel RGBQUAD
// entries, none for 24 bits. The entries come from the first of: the ColorMap
// (high byte of each value, never inverted), the GrayResponseCurve (inverted
// for WhiteIsZero), a linear ramp (inverted for WhiteIsZero, and for
// BlackIsZero modified Huffman).
//
// FILTER_OK with colorTable set. Otherwise colorTable is null and the result is
// FILTER_ERR_NO_MEMORY; FILTER_ERR_BAD_DATA for a ColorMap with fewer than 3 x
// 2^bitsPerPixel values, a curve with fewer than 2^bitsPerPixel, or a
// GrayResponseUnit above 9 (its divisor 2 x 10^unit would not fit in 32 bits).
// The depth is 1, 4, 8 or 24, as LoadTiffImage leaves it. No other field changes. Curve values above 2.0
// (a quotient above 255) are clamped to 255, then inverted where due.
FilterResult BuildColorTable(TiffContext *context);

// The RGBQUAD entries of a built colour table.
inline const RGBQUAD *ColorTableEntries(const TiffContext *context) {
    return context->colorTable == nullptr
               ? nullptr
               : reinterpret_cast<const RGBQUAD *>(context->colorTable + kColorTableHeaderBytes);
}

#endif
