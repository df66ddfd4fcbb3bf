// RenderToMetafile and the halftone palette it records under.
#include "filter/render.h"

#include <setjmp.h>
#include <string.h>

#include "base/heap.h"
#include "base/limits.h"
#include "filter/convert.h"
#include "filter/image_info.h"
#include "filter/module.h"
#include "filter/test_hooks.h"
#include "platform/fault_guard.h"

namespace {

// The largest extent a metafile's 16-bit signed coordinates can hold.
const uint32_t kMaxMetafileCoordinate = METAFILE_MAX_COORDINATE;

// What the recording holds on to; the release stage frees whatever is set.
// Kept volatile: a fault returns through longjmp, and the release stage must
// see every handle stored before it.
struct RenderObjects {
    HBITMAP bitmap;
    HDC memoryDc;
    HGDIOBJ previousObject;   // what the memory DC held before the bitmap
    HDC recording;            // open until closed into a metafile
    HPALETTE palette;         // until deleted
};

// The recording of a converted bitmap, already in objects->bitmap: one
// BitBlt under the halftone palette, up to and including CloseMetaFile.
FilterResult RecordBitmap(const BitmapResult &converted, ImportedPicture *picture,
                          volatile RenderObjects *objects) {
    const int width = static_cast<int>(converted.width);
    const int height = static_cast<int>(converted.height);

    picture->bounds.left = 0;
    picture->bounds.top = 0;
    picture->bounds.right = width;
    picture->bounds.bottom = height;
    picture->unitsPerInch = static_cast<int32_t>(converted.dpi);

    objects->recording = CreateMetaFileA(nullptr);
    if (objects->recording == nullptr) return FILTER_ERR_UNRECOGNIZED;
    objects->memoryDc = CreateCompatibleDC(nullptr);
    if (objects->memoryDc == nullptr) return FILTER_ERR_NO_MEMORY;

    // Without the bitmap selected and blitted nothing is recorded, and an
    // empty metafile must not pass for the picture: the release stage then
    // closes the recording and deletes what it yields. The other calls'
    // results are not examined: one that fails leaves a picture that draws
    // less, never a missing one.
    objects->previousObject = SelectObject(objects->memoryDc, converted.bitmap);
    if (objects->previousObject == nullptr) return FILTER_ERR_NO_MEMORY;
    HDC recording = objects->recording;
    SetStretchBltMode(recording, COLORONCOLOR);
    objects->palette = CreateHalftonePalette();
    HPALETTE palette = objects->palette;
    if (palette != nullptr) {
        // The value SelectPalette returns on a recording is not the previous
        // palette on every system, so nothing here uses it.
        SelectPalette(recording, palette, TRUE);
        RealizePalette(recording);
    }
    // Logical units are the image's pixels.
    SetWindowOrgEx(recording, 0, 0, nullptr);
    SetWindowExtEx(recording, width, height, nullptr);
    // Fails when the recording cannot hold the bitmap's copy, which can
    // happen to a bitmap that itself fitted in memory.
    if (!BitBlt(recording, 0, 0, width, height, objects->memoryDc, 0, 0, SRCCOPY))
        return FILTER_ERR_NO_MEMORY;
    PassTestFaultSite(TEST_FAULT_RENDER_RECORD);
    if (palette != nullptr) {
        SelectPalette(recording, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), TRUE);
        DeleteObject(palette);
        objects->palette = nullptr;
    }

    HMETAFILE metafile = CloseMetaFile(recording);
    objects->recording = nullptr;
    picture->metafile = metafile;
    return metafile != nullptr ? FILTER_OK : FILTER_ERR_NO_MEMORY;
}

// Steps of the recording up to and including CloseMetaFile. Without options
// the classic reader; with them ConvertBufToBmpEx's reading.
FilterResult RecordPicture(const uint8_t *data, uint64_t size, const FilterOptions *options,
                           ImportedPicture *picture, volatile RenderObjects *objects) {
    // A null picture cannot come from ImportGR; it is refused like missing data.
    if (data == nullptr || size == 0 || picture == nullptr) return FILTER_ERR_UNRECOGNIZED;
    // The classic reader's sizes are 32-bit.
    if (options == nullptr && size > UINT32_MAX) return FILTER_ERR_UNRECOGNIZED;

    // A metafile's coordinates are 16-bit: a wider or taller picture would be
    // recorded with extents that wrap (40000 becomes -25536). The directory
    // alone tells, so such an image is refused before it is decoded. A
    // directory refused here is refused by the conversion too, whose reason
    // would not reach the host either.
    uint32_t dimensions[2] = {0, 0};
    FilterResult known = FILTER_ERR_UNRECOGNIZED;
    if (options == nullptr) {
        known = ReadImageInfo(data, static_cast<uint32_t>(size), dimensions, nullptr);
    } else {
        ImageFacts facts;
        memset(&facts, 0, sizeof facts);
        facts.size = sizeof facts;
        known = ReadImageFacts(data, size, options, &facts, nullptr);
        dimensions[0] = facts.width;
        dimensions[1] = facts.height;
    }
    if (known != FILTER_OK || dimensions[0] > kMaxMetafileCoordinate ||
        dimensions[1] > kMaxMetafileCoordinate)
        return FILTER_ERR_UNRECOGNIZED;

    // The conversion reports failure only by a missing bitmap, so its reason
    // cannot reach the host.
    BitmapResult converted = {nullptr, 0, 0, 0};
    if (options == nullptr) ConvertBufferToBitmap(&converted, data, static_cast<uint32_t>(size));
    else ConvertBufferWithOptions(&converted, data, size, options, nullptr);
    objects->bitmap = converted.bitmap;
    if (converted.bitmap == nullptr) return FILTER_ERR_UNRECOGNIZED;
    return RecordBitmap(converted, picture, objects);
}

void ReleaseRenderObjects(volatile RenderObjects *objects) {
    if (objects->memoryDc != nullptr) {
        if (objects->previousObject != nullptr)
            SelectObject(objects->memoryDc, objects->previousObject);
        DeleteDC(objects->memoryDc);
    }
    // Deselected above, so the bitmap can go.
    if (objects->bitmap != nullptr) DeleteObject(objects->bitmap);
    if (objects->recording != nullptr) {
        HMETAFILE discarded = CloseMetaFile(objects->recording);
        if (discarded != nullptr) DeleteMetaFile(discarded);
    }
    if (objects->palette != nullptr) DeleteObject(objects->palette);
    PassTestFaultSite(TEST_FAULT_RENDER_RELEASE);
}

}  // namespace

FilterResult RenderToMetafile(const uint8_t *data, uint32_t size, ImportedPicture *picture) {
    return RenderToMetafileWithOptions(data, size, nullptr, picture);
}

FilterResult RenderToMetafileWithOptions(const uint8_t *data, uint64_t size,
                                         const FilterOptions *options, ImportedPicture *picture) {
    volatile FilterResult result = FILTER_ERR_UNRECOGNIZED;
    volatile RenderObjects objects = {nullptr, nullptr, nullptr, nullptr, nullptr};
    HCURSOR volatile previousCursor = nullptr;
    HeapLedger ledger;
    OpenHeapLedger(&ledger);

    FaultGuard workGuard;
    if (setjmp(workGuard.jump) == 0) {
        OpenFaultGuard(&workGuard);
        previousCursor = OpenWaitCursor();
        result = RecordPicture(data, size, options, picture, &objects);
    } else {
        result = FILTER_ERR_FAULT;
    }
    CloseFaultGuard(&workGuard);

    // A fault while releasing ends the release but keeps the result: the
    // picture may already be complete.
    FaultGuard releaseGuard;
    if (setjmp(releaseGuard.jump) == 0) {
        OpenFaultGuard(&releaseGuard);
        ReleaseRenderObjects(&objects);
    }
    CloseFaultGuard(&releaseGuard);

    CloseWaitCursor(previousCursor);
    // What a fault left unreleased goes now.
    CloseHeapLedger(&ledger, workGuard.faulted || releaseGuard.faulted);
    return result;
}

HPALETTE CreateHalftonePalette() {
    // The header and 257 entries: one more than palNumEntries.
    const size_t kLogPaletteBytes = 4 + 257 * sizeof(PALETTEENTRY);
    static_assert(kLogPaletteBytes == 1032, "LOGPALETTE of 257 entries");
    LOGPALETTE *logical =
        static_cast<LOGPALETTE *>(AllocateBlock(1, kLogPaletteBytes, HEAP_ZERO_MEMORY));
    if (logical == nullptr) return nullptr;
    logical->palVersion = 0x300;
    logical->palNumEntries = 256;
    PALETTEENTRY *entries = logical->palPalEntry;
    for (int i = 0; i < 20; i++) {
        BYTE level = static_cast<BYTE>(i * 255 / 19);
        entries[i].peRed = level;
        entries[i].peGreen = level;
        entries[i].peBlue = level;
    }
    for (int r = 0; r < 6; r++) {
        for (int g = 0; g < 6; g++) {
            for (int b = 0; b < 6; b++) {
                PALETTEENTRY &entry = entries[20 + 36 * r + 6 * g + b];
                entry.peRed = static_cast<BYTE>(51 * r);
                entry.peGreen = static_cast<BYTE>(51 * g);
                entry.peBlue = static_cast<BYTE>(51 * b);
            }
        }
    }
    // Entries 236 to 255 stay black, flags 0, from the zero fill.
    HPALETTE palette = CreatePalette(logical);
    ReleaseBlock(logical);
    return palette;
}
