// LZW strips with horizontal differencing.
#ifndef TIFFFILTER_CODECS_LZW_H
#define TIFFFILTER_CODECS_LZW_H

#include "tifffilter.h"
#include "tiff/context.h"

// Decodes compression 5 into context->pixels. On failure after the raster was
// allocated, pixels keeps it for FreeTiffContext.
FilterResult DecodeLzwImage(TiffContext *context);

#endif
