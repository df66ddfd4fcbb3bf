// An independent reader of one directory, for differential checks of
// ParseDirectory: a plain table of tags, each occurrence of an array tag read
// at once in file order, its own byte reads and bounds, nothing shared with
// src/tiff/directory.cpp but the context record and the heap. For every input
// that no allocation fails, both must give the same result, reason and skip
// flag and leave the same context (the arrays of a directory to be skipped
// aside, which the filter checks but does not read).
#ifndef TIFFFILTER_TESTS_REFERENCE_DIRECTORY_H
#define TIFFFILTER_TESTS_REFERENCE_DIRECTORY_H

#include <stdint.h>

#include "tifffilter.h"
#include "tiff/context.h"

// The cursor on the first of entryCount entries (at least 1); leaves it after
// the last entry acted on, or on the first one that passes the end.
FilterResult ReferenceParseDirectory(TiffContext *context, uint32_t entryCount, int32_t *skip);

#endif
