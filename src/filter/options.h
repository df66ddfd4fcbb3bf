// The options record of the Ex exports, read once at the call's start.
#ifndef TIFFFILTER_FILTER_OPTIONS_H
#define TIFFFILTER_FILTER_OPTIONS_H

#include <stddef.h>
#include <string.h>

#include "tifffilter.h"

// The caller's options with every field beyond its size (or all of them, for
// a null record) at its default: the classic reader, page 0, white; the
// background white without FILTER_OPTION_BACKGROUND, its top byte cleared
// with it. Read once, at the start of an Ex call, inside its fault guard.
inline FilterOptions TakeOptions(const FilterOptions *options) {
    FilterOptions taken;
    memset(&taken, 0, sizeof taken);
    taken.background = 0xFFFFFFu;
    if (options != nullptr) {
        uint32_t bytes = options->size < sizeof taken ? options->size : sizeof taken;
        memcpy(&taken, options, bytes);
        // A size that ends inside the outcome pointer gives none.
        if (bytes < offsetof(FilterOptions, outcome) + sizeof taken.outcome) taken.outcome = nullptr;
    }
    taken.size = sizeof taken;
    taken.background = (taken.flags & FILTER_OPTION_BACKGROUND) != 0 ? taken.background & 0xFFFFFFu
                                                                     : 0xFFFFFFu;
    return taken;
}

#endif
