// Row-coded strips: the driver shared by PackBits and modified Huffman.
#ifndef TIFFFILTER_CODECS_ROW_CODED_H
#define TIFFFILTER_CODECS_ROW_CODED_H

#include "tifffilter.h"
#include "tiff/context.h"

// Decodes compression 2 or 32773 into context->pixels. FILTER_OK,
// FILTER_ERR_BAD_DATA or FILTER_ERR_CODEC_MEMORY; pixels null on failure.
FilterResult DecodeRowCodedImage(TiffContext *context);

#endif
