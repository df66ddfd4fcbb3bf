#include "filter/preview.h"

#include <string.h>

#include "base/limits.h"
#include "bitmap/samples.h"
#include "codecs/compressions.h"
#include "filter/extended.h"
#include "tiff/container.h"
#include "tiff/tags.h"

bool PreviewBoxOf(const FilterOptions *options, uint32_t *maxWidth, uint32_t *maxHeight) {
    *maxWidth = 0;
    *maxHeight = 0;
    if (options == nullptr ||
        options->size < offsetof(FilterOptions, maxHeight) + sizeof options->maxHeight)
        return false;
    *maxWidth = options->maxWidth;
    *maxHeight = options->maxHeight;
    return *maxWidth != 0 || *maxHeight != 0;
}

void FitInBox(uint32_t dibWidth, uint32_t dibHeight, uint32_t maxWidth, uint32_t maxHeight,
              uint32_t *width, uint32_t *height) {
    *width = dibWidth;
    *height = dibHeight;
    const bool wide = maxWidth != 0 && dibWidth > maxWidth;
    const bool tall = maxHeight != 0 && dibHeight > maxHeight;
    if (!wide && !tall) return;
    // The tighter side sets the scale: maxWidth / dibWidth against
    // maxHeight / dibHeight, compared without division.
    const bool byWidth = wide && (!tall || (uint64_t)maxWidth * dibHeight <= (uint64_t)maxHeight * dibWidth);
    if (byWidth) {
        *width = maxWidth;
        *height = static_cast<uint32_t>(((uint64_t)dibHeight * maxWidth + dibWidth / 2) / dibWidth);
    } else {
        *height = maxHeight;
        *width = static_cast<uint32_t>(((uint64_t)dibWidth * maxHeight + dibHeight / 2) / dibHeight);
    }
    if (*width == 0) *width = 1;
    if (*height == 0) *height = 1;
}

namespace {

// A candidate shows the page's picture, smaller: the same orientation, and
// sides in the page's proportion up to the rounding of each (a level of a
// pyramid rounds each side up or down on its own).
bool ShowsTheSamePicture(const ExtendedImage *page, const ExtendedImage *candidate) {
    if (candidate->orientation != page->orientation || candidate->width == 0 ||
        candidate->height == 0 || candidate->width > page->width || candidate->height > page->height)
        return false;
    const uint64_t crossA = (uint64_t)candidate->width * page->height;
    const uint64_t crossB = (uint64_t)candidate->height * page->width;
    const uint64_t difference = crossA > crossB ? crossA - crossB : crossB - crossA;
    return difference <= (uint64_t)page->width + page->height;
}

bool CanBeDecoded(const ExtendedImage *candidate) {
    SampleLayout layout;
    uint16_t colors[3 * 256];
    FilterReason reason = FILTER_REASON_NONE;
    DescribeSamples(candidate, 0xFFFFFF, colors, &layout);
    return CheckSampleLayout(&layout, &reason) == FILTER_OK;
}

// Takes *candidate when it is a better source than *best: at least the size
// wanted, and smaller than what was found so far.
void Consider(const ExtendedImage *page, const ExtendedImage *candidate, uint32_t kind,
              uint32_t width, uint32_t height, ExtendedImage *best, uint32_t *bestKind) {
    if (!ShowsTheSamePicture(page, candidate) || !CanBeDecoded(candidate)) return;
    uint32_t dibWidth = 0, dibHeight = 0;
    OrientedSize(candidate->orientation, candidate->width, candidate->height, &dibWidth, &dibHeight);
    if (dibWidth < width || dibHeight < height) return;
    if ((uint64_t)candidate->width * candidate->height >= (uint64_t)best->width * best->height) return;
    *best = *candidate;
    *bestKind = kind;
}

}  // namespace

void ChoosePreviewSource(const ExtendedImage *page, uint32_t width, uint32_t height,
                         ExtendedImage *source, uint32_t *kind) {
    *source = *page;
    *kind = PREVIEW_SOURCE_IMAGE;
    ExtendedImage candidate;
    // The directories after the page, up to the next main image.
    ChainWalk walk;
    StartChainWalk(&walk, page->file.size, page->directoryOffset);
    uint64_t next = page->nextDirectory;
    for (uint32_t n = 0; n < MAX_PREVIEW_CANDIDATES && next != 0; n++) {
        DirectorySpan span;
        FilterReason ignored = FILTER_REASON_NONE;
        if (!StepChainWalk(&walk, next) ||
            LocateDirectory(&page->file, next, &span, &ignored) != FILTER_OK ||
            !SpendChainEntries(&walk, span.entryCount) ||
            IsMainImageDirectory(&page->file, &span))
            break;
        const FilterResult read =
            ReadExtendedDirectoryAt(&page->file, next, FindCompressionRules, &candidate);
        next = candidate.nextDirectory;
        if (read == FILTER_OK && (candidate.newSubfileType & 1) != 0)
            Consider(page, &candidate, PREVIEW_SOURCE_REDUCED, width, height, source, kind);
    }
    // Its SubIFDs.
    const uint32_t subIfds = page->subIfds.count < MAX_PREVIEW_CANDIDATES ? page->subIfds.count
                                                                          : MAX_PREVIEW_CANDIDATES;
    for (uint32_t i = 0; i < subIfds; i++) {
        const uint64_t offset = ReadArrayValue(&page->file, &page->subIfds, i);
        if (ReadExtendedDirectoryAt(&page->file, offset, FindCompressionRules, &candidate) == FILTER_OK)
            Consider(page, &candidate, PREVIEW_SOURCE_SUBIFD, width, height, source, kind);
    }
}

uint32_t ScaleByDct(ExtendedImage *source, uint32_t width, uint32_t height) {
    if (source->compression != kCompressionJpeg || source->dctScale > 1) return 1;
    for (uint32_t scale = 8; scale > 1; scale /= 2) {
        const uint32_t scaledWidth = source->width / scale + (source->width % scale != 0);
        const uint32_t scaledHeight = source->height / scale + (source->height % scale != 0);
        uint32_t dibWidth = 0, dibHeight = 0;
        OrientedSize(source->orientation, scaledWidth, scaledHeight, &dibWidth, &dibHeight);
        // Segments after the first start where the scale divides their sides.
        const bool rowsDivide = source->segmentRows % scale == 0 || source->segmentsDown == 1;
        const bool columnsDivide = source->segmentWidth % scale == 0 || source->segmentsAcross == 1;
        // Turned or flipped, a last part-pixel would no longer lie last.
        const bool whole = source->width % scale == 0 && source->height % scale == 0;
        if (dibWidth < width || dibHeight < height || !rowsDivide || !columnsDivide ||
            (source->orientation != 1 && !whole))
            continue;
        source->width = scaledWidth;
        source->height = scaledHeight;
        source->segmentWidth = source->segmentWidth / scale + (source->segmentWidth % scale != 0);
        source->segmentRows = source->segmentRows / scale + (source->segmentRows % scale != 0);
        source->dctScale = scale;
        return scale;
    }
    return 1;
}
