/*
 * Sets up, resets and tears down the state for reading one TIFF from memory, and reads bytes
 * through its cursor. OpenTiffContext comes first, since it zeroes the pointers that the other
 * functions test or release. The file bytes stay the caller's and must outlive the context, which
 * owns its arrays, color table and raster, except a raster that lives in a DIB.
 */
#include "tiff/context.h"

#include <assert.h>
#include <string.h>

#include "base/heap.h"

void OpenTiffContext(TiffContext *context, const uint8_t *data, uint32_t size) {
    memset(context, 0, sizeof *context);
    context->fileData = data;
    context->cursor = data;
    context->fileSize = size;
}

// Pointers are dropped here, not released, so the arrays must have been freed or handed over
// before. The file cursor, pixels, pixelsInDib and colorTable keep their values.
void ResetTiffContext(TiffContext *context) {
    context->xResolution = {300, 1};
    context->yResolution = {300, 1};
    context->xPosition = {0, 1};
    context->yPosition = {0, 1};
    context->stripOffsets = nullptr;
    context->stripByteCounts = nullptr;
    context->grayResponseCurve = nullptr;
    context->colorMap = nullptr;
    context->transferFunction = nullptr;
    context->colorMapCount = 0;
    context->grayResponseCurveCount = 0;
    context->transferFunctionCount = 0;
    context->stripByteCountsCount = 0;
    context->tiled = 0;
    DirectoryFacts &facts = context->facts;
    memset(&facts, 0, sizeof facts);
    facts.bitsPerSample = 1;
    facts.compression = 1;
    facts.predictor = 1;
    facts.orientation = 1;
    facts.fillOrder = 1;
    facts.planarConfiguration = 1;
    facts.sampleFormat = 1;
    facts.xResolution = {300, 1};
    facts.yResolution = {300, 1};
    facts.resolutionUnit = 2;
    context->width = 0;
    context->height = 0;
    context->rowBytes = 0;
    context->stripCount = 0;
    context->rowsPerStrip = 0;
    context->photometric = 0;
    context->orientation = 1;
    context->compression = 1;
    context->faxOptions = 0;
    context->predictor = 1;
    context->grayResponseUnit = 2;
    context->bitsPerPixel = 1;
    context->samplesPerPixel = 1;
    context->bitsPerSample = 1;
    context->fillOrderReversed = 0;
}

// Nulls each pointer it releases, so a second call does not free the same block twice.
void FreeTiffContext(TiffContext *context) {
    if (context == nullptr) return;
    ReleaseBlock(context->stripByteCounts);
    ReleaseBlock(context->stripOffsets);
    ReleaseBlock(context->grayResponseCurve);
    ReleaseBlock(context->colorMap);
    ReleaseBlock(context->transferFunction);
    // The DIB's memory goes with its bitmap.
    if (!context->pixelsInDib) ReleaseBlock(context->pixels);
    ReleaseBlock(context->colorTable);
    context->stripByteCounts = nullptr;
    context->stripOffsets = nullptr;
    context->grayResponseCurve = nullptr;
    context->colorMap = nullptr;
    context->transferFunction = nullptr;
    context->pixels = nullptr;
    context->pixelsInDib = 0;
    context->colorTable = nullptr;
    context->colorMapCount = 0;
    context->grayResponseCurveCount = 0;
    context->transferFunctionCount = 0;
    context->stripByteCountsCount = 0;
}

bool TakeRaster(TiffContext *context, uint32_t size, DWORD flags) {
    // The DIB is there, and zero.
    if (context->pixelsInDib) return true;
    // A raster still held here would be lost by the assignment below; DropRaster gives it up
    // first.
    assert(context->pixels == nullptr);
    context->pixels = static_cast<uint8_t *>(AllocateBlock(1, size, flags));
    return context->pixels != nullptr;
}

// Forgets a DIB's memory without releasing it, and clears pixelsInDib so that the next TakeRaster
// allocates a block.
void DropRaster(TiffContext *context) {
    if (!context->pixelsInDib) ReleaseBlock(context->pixels);
    context->pixels = nullptr;
    context->pixelsInDib = 0;
}

int32_t IsCursorInFile(const TiffContext *context) {
    // A cursor before fileData gives a huge unsigned offset and counts as outside.
    uintptr_t offset = reinterpret_cast<uintptr_t>(context->cursor) -
                       reinterpret_cast<uintptr_t>(context->fileData);
    // The end itself counts as inside: in a file of 100 bytes, offset 100 gives 1 and 101 gives 0.
    return offset <= context->fileSize ? 1 : 0;
}

int32_t ReadBytes(TiffContext *context, void *destination, uint32_t length, uint32_t *copied) {
    if (context == nullptr || context->fileData == nullptr || copied == nullptr) return 0;
    uint32_t remaining =
        static_cast<uint32_t>(context->fileData + context->fileSize - context->cursor);
    // A short read still succeeds: asking for 10 bytes with 4 left yields 4, so the caller must
    // compare copied with length.
    uint32_t n = length < remaining ? length : remaining;
    // A null destination only asks how much could be read; the cursor stays put.
    if (destination != nullptr) {
        memcpy(destination, context->cursor, n);
        context->cursor += n;
    }
    *copied = n;
    return 1;
}
