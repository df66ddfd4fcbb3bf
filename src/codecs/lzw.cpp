#include "codecs/lzw.h"

FilterResult DecodeLzwImage(TiffContext *) { return FILTER_ERR_COMPRESSION; }
