#include "codecs/row_coded.h"

FilterResult DecodeRowCodedImage(TiffContext *) { return FILTER_ERR_COMPRESSION; }
