// Recording a TIFF held in memory as a metafile picture.
#ifndef TIFFFILTER_FILTER_RENDER_H
#define TIFFFILTER_FILTER_RENDER_H

#include "platform/win32.h"
#include "tifffilter.h"

// Converts the TIFF with ConvertBufToBmp and records one BitBlt of the bitmap,
// under the halftone palette, into a memory metafile whose window is the image
// size in pixels. Fills picture's bounds and unitsPerInch once the image is
// converted, and its metafile last (null when closing the recording failed);
// the metafile then belongs to the caller. Every other object is released.
// FILTER_ERR_UNRECOGNIZED: no data, no picture, an image wider or taller than
// 32767 pixels (a metafile's coordinates are 16-bit; refused before it is
// decoded, picture untouched), no bitmap from the conversion (whatever the
// reason) or no recording; FILTER_ERR_NO_MEMORY: no memory DC, the bitmap
// could not be selected or blitted into the recording (the recording is
// deleted, the metafile field untouched), or closing yielded no metafile;
// FILTER_ERR_FAULT: a fault was caught.
FilterResult RenderToMetafile(const uint8_t *data, uint32_t size, ImportedPicture *picture);

// RenderToMetafile with ConvertBufToBmpEx's reading for the given options
// (the size check on GetImageInfoEx's width and height); a null options is
// RenderToMetafile itself, which takes 32-bit sizes (larger data:
// FILTER_ERR_UNRECOGNIZED). The recording of the bitmap is the same.
FilterResult RenderToMetafileWithOptions(const uint8_t *data, uint64_t size,
                                         const FilterOptions *options, ImportedPicture *picture);

// The fixed 256-entry palette of the recording: a 20-step gray ramp (entries
// 0 to 19), a 6 x 6 x 6 colour cube with red slowest (20 to 235), black
// (236 to 255). Null when memory or the palette cannot be had.
HPALETTE CreateHalftonePalette();

#endif
