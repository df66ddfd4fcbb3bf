// The records a host hands ImportGR, as the import tests fill them.
#ifndef TIFFFILTER_TESTS_IMPORT_RECORDS_H
#define TIFFFILTER_TESTS_IMPORT_RECORDS_H

#include <stdio.h>
#include <string.h>

#include <string>

#include "tifffilter.h"

// The path and its terminator; every other byte is one the filter must not need.
inline ImportFileSpec SpecFor(const std::string &path) {
    ImportFileSpec spec;
    memset(&spec, 0xEE, sizeof spec);
    snprintf(spec.path, sizeof spec.path, "%s", path.c_str());
    return spec;
}

// A picture record as the host leaves it before the call, so that every
// field the filter writes shows.
inline ImportedPicture UntouchedPicture() {
    ImportedPicture picture;
    memset(&picture, 0xAB, sizeof picture);
    return picture;
}

inline bool IsUntouched(const ImportedPicture &picture) {
    ImportedPicture pattern = UntouchedPicture();
    return memcmp(&picture, &pattern, sizeof picture) == 0;
}

#endif
