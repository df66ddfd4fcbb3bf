// The row-coded strip driver as first described: the window is loaded again
// at the start of every strip, and the colours of 24-bit rows are turned once
// all rows are decoded. The filter's driver must give the same result and
// raster for every input; tests and a fuzz target hold the two side by side.
#ifndef TIFFFILTER_TESTS_REFERENCE_ROW_CODED_H
#define TIFFFILTER_TESTS_REFERENCE_ROW_CODED_H

#include "tifffilter.h"
#include "tiff/context.h"

// DecodeRowCodedImage's contract: context->pixels null on entry; on FILTER_OK
// it holds the raster, on failure it is null.
FilterResult ReferenceDecodeRowCodedImage(TiffContext *context);

#endif
