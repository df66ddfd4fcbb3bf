// Stand-in GDI: memory device contexts, palettes, the stock default palette
// and the metafile DC calls, which record what GDI records for them.
//
// Only what the filter draws with is supported: a memory DC holds a bitmap
// and is the source of a BitBlt; a metafile DC records into memory (no file
// name). Calls outside that fail as GDI fails them: null, 0 or FALSE.
#include <string.h>

#include <memory>
#include <new>

#include "platform/posix/gdi_objects.h"
#include "platform/posix/metafile.h"
#include "platform/posix/standin.h"

namespace standin {
namespace {

struct MemoryDc : Object {
    MemoryDc() : Object(ObjectKind::MemoryDC) {}
    uintptr_t bitmap = 0;      // the bitmap selected into it
    uintptr_t palette = 0;     // the palette selected into it
    int stretchMode = 1;       // BLACKONWHITE
    POINT windowOrigin = {0, 0};
    SIZE windowExtent = {1, 1};
};

// The system's 20 static colours, the entries of DEFAULT_PALETTE.
const PALETTEENTRY kDefaultPaletteEntries[20] = {
    {0x00, 0x00, 0x00, 0}, {0x80, 0x00, 0x00, 0}, {0x00, 0x80, 0x00, 0}, {0x80, 0x80, 0x00, 0},
    {0x00, 0x00, 0x80, 0}, {0x80, 0x00, 0x80, 0}, {0x00, 0x80, 0x80, 0}, {0xC0, 0xC0, 0xC0, 0},
    {0xC0, 0xDC, 0xC0, 0}, {0xA6, 0xCA, 0xF0, 0}, {0xFF, 0xFB, 0xF0, 0}, {0xA0, 0xA0, 0xA4, 0},
    {0x80, 0x80, 0x80, 0}, {0xFF, 0x00, 0x00, 0}, {0x00, 0xFF, 0x00, 0}, {0xFF, 0xFF, 0x00, 0},
    {0x00, 0x00, 0xFF, 0}, {0xFF, 0x00, 0xFF, 0}, {0x00, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0},
};

// Stock objects live for the whole process and are never counted or deleted.
uintptr_t DefaultPalette() {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    static uintptr_t handle = 0;
    if (handle == 0) {
        std::unique_ptr<Palette> palette(new (std::nothrow) Palette);
        if (!palette) return 0;
        palette->entries.assign(kDefaultPaletteEntries, kDefaultPaletteEntries + 20);
        handle = RegisterPermanentObject(std::move(palette));
    }
    return handle;
}

// A new memory DC holds a 1 x 1 monochrome bitmap, as on Windows, so that
// selecting a bitmap into it always returns something to select back.
uintptr_t DefaultBitmap() {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    static uintptr_t handle = 0;
    if (handle == 0) {
        std::unique_ptr<Bitmap> bitmap(new (std::nothrow) Bitmap);
        if (!bitmap) return 0;
        bitmap->bits = static_cast<uint8_t *>(AllocateZeroed(4));
        if (bitmap->bits == nullptr) return 0;
        bitmap->bitsSize = 4;
        bitmap->width = 1;
        bitmap->height = 1;
        bitmap->bitCount = 1;
        bitmap->stride = 4;
        bitmap->colors = {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0}};
        handle = RegisterPermanentObject(std::move(bitmap));
    }
    return handle;
}

MemoryDc *FindMemoryDc(HDC dc) { return FindAs<MemoryDc>(HandleValue(dc), ObjectKind::MemoryDC); }

MetafileDc *FindMetafileDc(HDC dc) {
    return FindAs<MetafileDc>(HandleValue(dc), ObjectKind::MetafileDC);
}

void Unselect(uintptr_t bitmapHandle) {
    if (Bitmap *bitmap = FindAs<Bitmap>(bitmapHandle, ObjectKind::Bitmap)) {
        if (bitmap->selectedInto > 0) bitmap->selectedInto--;
    }
}

uint16_t Word(int value) { return static_cast<uint16_t>(value); }

}  // namespace
}  // namespace standin

using namespace standin;

HGDIOBJ GetStockObject(int which) {
    if (which == DEFAULT_PALETTE) return MakeHandle<HGDIOBJ>(DefaultPalette());
    return nullptr;
}

HDC CreateCompatibleDC(HDC dc) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    if (dc != nullptr && FindMemoryDc(dc) == nullptr && FindMetafileDc(dc) == nullptr)
        return nullptr;
    if (GdiCallFails(GdiFailure::CreateCompatibleDC)) return nullptr;
    std::unique_ptr<MemoryDc> memory(new (std::nothrow) MemoryDc);
    if (!memory) return nullptr;
    memory->bitmap = DefaultBitmap();
    memory->palette = DefaultPalette();
    if (memory->bitmap == 0 || memory->palette == 0) return nullptr;
    return MakeHandle<HDC>(RegisterObject(std::move(memory)));
}

BOOL DeleteDC(HDC dc) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    if (MemoryDc *memory = FindMemoryDc(dc)) {
        // The bitmap outlives the DC; it is only no longer selected.
        Unselect(memory->bitmap);
        return RemoveObject(HandleValue(dc), ObjectKind::MemoryDC) ? TRUE : FALSE;
    }
    // Deleting a recording discards it without making a metafile.
    return RemoveObject(HandleValue(dc), ObjectKind::MetafileDC) ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    // Of the objects the stand-in knows, only bitmaps go through SelectObject,
    // and only into memory DCs: palettes take SelectPalette.
    MemoryDc *memory = FindMemoryDc(dc);
    uintptr_t handle = HandleValue(object);
    Bitmap *bitmap = FindAs<Bitmap>(handle, ObjectKind::Bitmap);
    if (memory == nullptr || bitmap == nullptr) return nullptr;
    if (GdiCallFails(GdiFailure::SelectObject)) return nullptr;
    uintptr_t previous = memory->bitmap;
    if (handle == previous) return object;
    // A bitmap can be selected into one DC at a time (the stock one into any).
    bool stock = IsPermanentObject(handle);
    if (!stock && bitmap->selectedInto != 0) return nullptr;
    Unselect(previous);
    if (!stock) bitmap->selectedInto++;
    memory->bitmap = handle;
    return MakeHandle<HGDIOBJ>(previous);
}

HPALETTE CreatePalette(const LOGPALETTE *logical) {
    if (logical == nullptr || logical->palVersion != 0x300 || logical->palNumEntries == 0)
        return nullptr;
    if (GdiCallFails(GdiFailure::CreatePalette)) return nullptr;
    std::unique_ptr<Palette> palette(new (std::nothrow) Palette);
    if (!palette) return nullptr;
    palette->version = logical->palVersion;
    palette->entries.assign(logical->palPalEntry, logical->palPalEntry + logical->palNumEntries);
    return MakeHandle<HPALETTE>(RegisterObject(std::move(palette)));
}

HPALETTE SelectPalette(HDC dc, HPALETTE paletteHandle, BOOL) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    uintptr_t handle = HandleValue(paletteHandle);
    Palette *palette = FindAs<Palette>(handle, ObjectKind::Palette);
    if (palette == nullptr) return nullptr;
    if (MetafileDc *recording = FindMetafileDc(dc)) {
        // What a recording answers is not the previous palette (callers must
        // not rely on it); the stock palette stands for "some palette".
        if (!RecordSelectPalette(recording, handle, *palette)) return nullptr;
        return MakeHandle<HPALETTE>(DefaultPalette());
    }
    if (MemoryDc *memory = FindMemoryDc(dc)) {
        uintptr_t previous = memory->palette;
        memory->palette = handle;
        return MakeHandle<HPALETTE>(previous);
    }
    return nullptr;
}

UINT RealizePalette(HDC dc) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    if (MetafileDc *recording = FindMetafileDc(dc)) {
        return RecordWords(recording, META_REALIZEPALETTE, nullptr, 0) ? 1 : 0;
    }
    // A memory DC has no system palette to map into: nothing changes.
    return 0;
}

int SetStretchBltMode(HDC dc, int mode) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    if (mode < 1 || mode > 4) return 0;
    if (MetafileDc *recording = FindMetafileDc(dc)) {
        uint16_t param = Word(mode);
        if (!RecordWords(recording, META_SETSTRETCHBLTMODE, &param, 1)) return 0;
        int previous = recording->stretchMode;
        recording->stretchMode = mode;
        return previous;
    }
    if (MemoryDc *memory = FindMemoryDc(dc)) {
        int previous = memory->stretchMode;
        memory->stretchMode = mode;
        return previous;
    }
    return 0;
}

BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT *previous) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    POINT *origin = nullptr;
    if (MetafileDc *recording = FindMetafileDc(dc)) {
        const uint16_t params[2] = {Word(y), Word(x)};
        if (!RecordWords(recording, META_SETWINDOWORG, params, 2)) return FALSE;
        origin = &recording->windowOrigin;
    } else if (MemoryDc *memory = FindMemoryDc(dc)) {
        origin = &memory->windowOrigin;
    } else {
        return FALSE;
    }
    if (previous != nullptr) *previous = *origin;
    origin->x = x;
    origin->y = y;
    return TRUE;
}

BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE *previous) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    SIZE *extent = nullptr;
    if (MetafileDc *recording = FindMetafileDc(dc)) {
        const uint16_t params[2] = {Word(y), Word(x)};
        if (!RecordWords(recording, META_SETWINDOWEXT, params, 2)) return FALSE;
        extent = &recording->windowExtent;
    } else if (MemoryDc *memory = FindMemoryDc(dc)) {
        extent = &memory->windowExtent;
    } else {
        return FALSE;
    }
    if (previous != nullptr) *previous = *extent;
    extent->cx = x;
    extent->cy = y;
    return TRUE;
}

BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    // Recorded blits from a memory DC only: the filter never blits onto a
    // memory DC, and a blit without a source has no use here.
    MetafileDc *recording = FindMetafileDc(dc);
    MemoryDc *memory = FindMemoryDc(source);
    if (recording == nullptr || memory == nullptr) return FALSE;
    Bitmap *bitmap = FindAs<Bitmap>(memory->bitmap, ObjectKind::Bitmap);
    if (bitmap == nullptr) return FALSE;
    // As when the recording cannot hold the bitmap's copy: nothing is recorded.
    if (GdiCallFails(GdiFailure::BitBlt)) return FALSE;
    return RecordDibBitBlt(recording, x, y, width, height, *bitmap, sourceX, sourceY, rop) ? TRUE
                                                                                          : FALSE;
}

HDC CreateMetaFileA(LPCSTR path) {
    // Recordings into memory only.
    if (path != nullptr) return nullptr;
    if (GdiCallFails(GdiFailure::CreateMetaFile)) return nullptr;
    MetafileDc *recording = NewMetafileDc();
    if (recording == nullptr) return nullptr;
    return MakeHandle<HDC>(RegisterObject(std::unique_ptr<Object>(recording)));
}

HMETAFILE CloseMetaFile(HDC dc) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    std::unique_ptr<Object> object = RemoveObject(HandleValue(dc), ObjectKind::MetafileDC);
    if (!object) return nullptr;
    // Either way the recording DC is gone: a close that fails loses it.
    if (GdiCallFails(GdiFailure::CloseMetaFile)) return nullptr;
    Metafile *metafile = FinishRecording(static_cast<MetafileDc *>(object.get()));
    if (metafile == nullptr) return nullptr;
    return MakeHandle<HMETAFILE>(RegisterObject(std::unique_ptr<Object>(metafile)));
}

BOOL DeleteMetaFile(HMETAFILE metafile) {
    return RemoveObject(HandleValue(metafile), ObjectKind::Metafile) ? TRUE : FALSE;
}

UINT GetMetaFileBitsEx(HMETAFILE handle, UINT bytes, LPVOID out) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Metafile *metafile = FindAs<Metafile>(HandleValue(handle), ObjectKind::Metafile);
    if (metafile == nullptr) return 0;
    UINT size = static_cast<UINT>(metafile->bytes.size);
    if (out == nullptr) return size;
    // As GDI does: as much as fits, and the count copied.
    UINT copied = bytes < size ? bytes : size;
    memcpy(out, metafile->bytes.data, copied);
    return copied;
}

UINT GetPaletteEntries(HPALETTE handle, UINT start, UINT count, PALETTEENTRY *entries) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Palette *palette = FindAs<Palette>(HandleValue(handle), ObjectKind::Palette);
    if (palette == nullptr) return 0;
    UINT size = static_cast<UINT>(palette->entries.size());
    // With no buffer GDI answers the number of entries.
    if (entries == nullptr) return size;
    if (start >= size) return 0;
    UINT copied = count < size - start ? count : size - start;
    memcpy(entries, palette->entries.data() + start, copied * sizeof(PALETTEENTRY));
    return copied;
}
