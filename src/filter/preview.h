// Previews: a picture that fits the box FilterOptions' maxWidth and
// maxHeight give, its aspect kept, read from the smallest source that is at
// least that large: a reduced-resolution directory that follows the page in
// the chain, or one of its SubIFDs, else the page itself; a JPEG source read
// at 1/2, 1/4 or 1/8 by libjpeg's DCT scaling where that is still large
// enough; then reduced by area averaging to the box.
#ifndef TIFFFILTER_FILTER_PREVIEW_H
#define TIFFFILTER_FILTER_PREVIEW_H

#include <stdint.h>

#include "tifffilter.h"
#include "tiff/extended_directory.h"

// The box of the options: false when it sets no bound (both 0, or a record
// too small to hold them). A 0 leaves that side unbounded.
bool PreviewBoxOf(const FilterOptions *options, uint32_t *maxWidth, uint32_t *maxHeight);

// The size of a dibWidth x dibHeight picture fitted into the box: itself
// when it fits; else scaled by the tighter side's ratio, rounded, at least 1.
void FitInBox(uint32_t dibWidth, uint32_t dibHeight, uint32_t maxWidth, uint32_t maxHeight,
              uint32_t *width, uint32_t *height);

// Where a preview is read from (ImageFacts::previewSource).
enum : uint32_t {
    PREVIEW_SOURCE_IMAGE = 0,      // the page itself
    PREVIEW_SOURCE_REDUCED = 1,    // a reduced-resolution directory after it in the chain
    PREVIEW_SOURCE_SUBIFD = 2,     // one of its SubIFDs
};

// The smallest reduced-resolution version of *page (the directories after it
// in the chain up to the next main image, and its SubIFDs, at most
// MAX_PREVIEW_CANDIDATES of each) that shows the same picture (the same
// orientation and aspect, within rounding), can be decoded and is at least
// width x height once oriented; *source is then that directory and *kind
// says which. Else *source is *page and *kind PREVIEW_SOURCE_IMAGE. Reads
// directories only.
void ChoosePreviewSource(const ExtendedImage *page, uint32_t width, uint32_t height,
                         ExtendedImage *source, uint32_t *kind);

// Where a JPEG source (compression 7) is larger than needed: the largest
// DCT scale of 8, 4 or 2 at which it is still at least width x height once
// oriented, and whose segments' sides it divides (a single row or column of
// segments need not), made the source's own: its sizes become the scaled ones and
// dctScale says the scale. Returns the scale, 1 when none applies.
uint32_t ScaleByDct(ExtendedImage *source, uint32_t width, uint32_t height);

#endif
