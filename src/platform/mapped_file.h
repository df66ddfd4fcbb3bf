// A file mapped whole for reading, for the exports that take a path: the one
// place that opens a file by a path in the platform's own characters
// (FilterPathChar: UTF-16 on Windows, bytes elsewhere). The mapping is
// read-only and private to the call; it holds the file's handles until
// UnmapWholeFile. A file that shrinks while it is mapped makes its missing
// pages fault, which the calls' fault guard catches.
#ifndef TIFFFILTER_PLATFORM_MAPPED_FILE_H
#define TIFFFILTER_PLATFORM_MAPPED_FILE_H

#include <stdint.h>

#include "tifffilter.h"

struct MappedFile {
    const uint8_t *data;   // null when nothing is mapped
    uint64_t size;         // the file's size, once it is known
    void *handles[2];      // the platform's own
};

enum MapOutcome {
    MAP_DONE,              // data and size set
    MAP_CANNOT_OPEN,       // no path, no such file, no access, no regular file, no size
    MAP_EMPTY,             // size 0: nothing to map
    MAP_TOO_LARGE,         // size above `mostBytes`: not mapped
    MAP_NOT_MAPPED,        // the system refused the mapping (address space, memory)
};

// Opens the file at `path` for reading (shared for reading and writing) and
// maps all of it when its size is at most `mostBytes`. *file is zeroed
// first; release it with UnmapWholeFile whatever the outcome.
MapOutcome MapWholeFile(const FilterPathChar *path, uint64_t mostBytes, MappedFile *file);
void UnmapWholeFile(MappedFile *file);

#endif
