// Stand-in GDI: DIB sections, object deletion and the live-object count.
#include <string.h>

#include <atomic>
#include <new>

#include "platform/posix/gdi_objects.h"
#include "platform/posix/standin.h"

namespace standin {

bool IsGdiKind(ObjectKind kind) {
    return kind == ObjectKind::Bitmap || kind == ObjectKind::Palette ||
           kind == ObjectKind::MemoryDC || kind == ObjectKind::MetafileDC ||
           kind == ObjectKind::Metafile;
}

uint64_t LiveGdiObjects() { return CountLiveObjects(IsGdiKind); }

namespace {
std::atomic<bool> withholdNextBits{false};
}  // namespace

void WithholdNextDibBits() { withholdNextBits = true; }

bool IsTopDownDib(HBITMAP bitmap) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Bitmap *found = FindAs<Bitmap>(HandleValue(bitmap), ObjectKind::Bitmap);
    return found != nullptr && found->topDown;
}

}  // namespace standin

using namespace standin;

HBITMAP CreateDIBSection(HDC, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section,
                         DWORD) {
    if (bits != nullptr) *bits = nullptr;
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr) return nullptr;
    const BITMAPINFOHEADER &header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 ||
        header.biCompression != BI_RGB || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biHeight == INT32_MIN)
        return nullptr;
    uint16_t bitCount = header.biBitCount;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return nullptr;
    uint64_t stride = ((uint64_t)header.biWidth * bitCount + 31) / 32 * 4;
    uint64_t rows = header.biHeight < 0 ? -(int64_t)header.biHeight : header.biHeight;
    uint64_t size = stride * rows;
    // Windows refuses sections whose size does not fit in 32 bits.
    if (size > 0x7FFFFFFFu || ExceedsAllocationCap(size)) return nullptr;

    std::unique_ptr<Bitmap> bitmap(new (std::nothrow) Bitmap);
    if (!bitmap) return nullptr;
    bitmap->bits = static_cast<uint8_t *>(AllocateZeroed(static_cast<size_t>(size)));
    if (bitmap->bits == nullptr) return nullptr;
    bitmap->bitsSize = static_cast<size_t>(size);
    bitmap->width = header.biWidth;
    bitmap->height = static_cast<int32_t>(rows);
    bitmap->topDown = header.biHeight < 0;
    bitmap->bitCount = bitCount;
    bitmap->stride = static_cast<uint32_t>(stride);
    if (bitCount <= 8) {
        uint32_t colorCount = header.biClrUsed != 0 && header.biClrUsed < (1u << bitCount)
                                  ? header.biClrUsed
                                  : 1u << bitCount;
        bitmap->colors.assign(info->bmiColors, info->bmiColors + colorCount);
    }
    void *memory = bitmap->bits;
    uintptr_t handle = RegisterObject(std::move(bitmap));
    if (bits != nullptr && !withholdNextBits.exchange(false)) *bits = memory;
    return MakeHandle<HBITMAP>(handle);
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    uintptr_t handle = HandleValue(object);
    Object *found = FindAnyObject(handle);
    if (found == nullptr) return FALSE;
    // Stock objects survive DeleteObject, which reports success all the same.
    if (IsPermanentObject(handle)) return TRUE;
    if (found->kind == ObjectKind::Bitmap) {
        // A bitmap selected into a device context cannot be deleted.
        if (static_cast<Bitmap *>(found)->selectedInto != 0) return FALSE;
    } else if (found->kind != ObjectKind::Palette) {
        return FALSE;
    }
    return RemoveObject(handle, found->kind) ? TRUE : FALSE;
}

int GetObjectA(HGDIOBJ object, int bytes, LPVOID out) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    uintptr_t handle = HandleValue(object);
    if (Bitmap *bitmap = FindAs<Bitmap>(handle, ObjectKind::Bitmap)) {
        if (out == nullptr) return sizeof(BITMAP);
        if (bytes < (int)sizeof(BITMAP)) return 0;
        BITMAP info;
        memset(&info, 0, sizeof info);
        info.bmWidth = bitmap->width;
        info.bmHeight = bitmap->height;
        info.bmWidthBytes = static_cast<LONG>(bitmap->stride);
        info.bmPlanes = 1;
        info.bmBitsPixel = bitmap->bitCount;
        info.bmBits = bitmap->bits;
        memcpy(out, &info, sizeof info);
        return sizeof(BITMAP);
    }
    if (Palette *palette = FindAs<Palette>(handle, ObjectKind::Palette)) {
        // For a palette GDI answers its number of entries as a WORD.
        if (out == nullptr) return sizeof(WORD);
        if (bytes < (int)sizeof(WORD)) return 0;
        WORD count = static_cast<WORD>(palette->entries.size());
        memcpy(out, &count, sizeof count);
        return sizeof(WORD);
    }
    return 0;
}
