// ParseDirectory as first described: every occurrence of an array tag reads
// its values at once, releasing the array read before it. The filter's reader
// reads only the occurrence that counts; for every input that no allocation
// fails, both must give the same result and leave the same context (the
// arrays of a directory to be skipped aside, which the filter does not read).
#ifndef TIFFFILTER_TESTS_REFERENCE_DIRECTORY_H
#define TIFFFILTER_TESTS_REFERENCE_DIRECTORY_H

#include <stdint.h>

#include "tifffilter.h"
#include "tiff/context.h"

FilterResult ReferenceParseDirectory(TiffContext *context, uint32_t entryCount, int32_t *skip);

#endif
