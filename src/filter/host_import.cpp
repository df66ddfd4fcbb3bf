// The host graphics-import interface: GetFilterInfo, GetFilterPref, and the
// import behind ImportGR.
#include "filter/host_import.h"

#include <setjmp.h>
#include <string.h>

#include "base/heap.h"
#include "filter/module.h"
#include "filter/render.h"
#include "filter/test_hooks.h"
#include "platform/fault_guard.h"
#include "tiff/context.h"
#include "tiff/directory.h"

namespace {

const size_t kFilterPrefBlockBytes = 20;
const DWORD kTiffHeaderBytes = 8;

// What the import holds on to until its exit. Volatile for the same reason
// as in RenderToMetafile: the exit after a caught fault must see them.
struct ImportObjects {
    HANDLE file;     // null or INVALID_HANDLE_VALUE when not open
    void *buffer;    // the whole file, from FilterHeap
};

FilterResult ReadAndRender(HANDLE hostHandle, ImportFileSpec *fileSpec, ImportedPicture *picture,
                           const FilterOptions *options, volatile ImportObjects *objects) {
    if (hostHandle == nullptr || fileSpec == nullptr || picture == nullptr)
        return FILTER_ERR_UNRECOGNIZED;
    objects->file = CreateFileA(fileSpec->path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE file = objects->file;
    if (file == INVALID_HANDLE_VALUE) return FILTER_ERR_UNRECOGNIZED;

    // Asked with its high part: a file of 4 GiB or more would otherwise pass
    // as the low 32 bits of its size and be read in part. It cannot be held
    // in memory, which is what the caller learns.
    DWORD sizeHigh = 0;
    DWORD size = GetFileSize(file, &sizeHigh);
    if (size == INVALID_FILE_SIZE || size <= 8) return FILTER_ERR_UNRECOGNIZED;
    if (sizeHigh != 0) return FILTER_ERR_NO_MEMORY;

    objects->buffer = AllocateBlock(1, size, 0);
    uint8_t *buffer = static_cast<uint8_t *>(objects->buffer);
    if (buffer == nullptr) return FILTER_ERR_NO_MEMORY;
    // The header first: when its 8 bytes refuse the file (no TIFF byte-order
    // mark, another version, a first directory outside the file), the
    // conversion would refuse it before reading anything else, and the rest
    // is never read, however large the file. The same result, from a read
    // of 8 bytes.
    DWORD bytesRead = 0;
    if (!ReadFile(file, buffer, kTiffHeaderBytes, &bytesRead, nullptr) || bytesRead != kTiffHeaderBytes)
        return FILTER_ERR_BAD_DATA;
    TiffContext header;
    memset(&header, 0, sizeof header);
    header.fileData = buffer;
    header.fileSize = size;
    uint32_t firstOffset = 0;
    if (CheckTiffHeader(&header, &firstOffset) != FILTER_OK) {
        PassTestFaultSite(TEST_FAULT_IMPORT_READ);
        return FILTER_ERR_UNRECOGNIZED;
    }
    // The rest of the file; anything less is a damaged file.
    const DWORD rest = size - kTiffHeaderBytes;
    if (!ReadFile(file, buffer + kTiffHeaderBytes, rest, &bytesRead, nullptr) || bytesRead != rest)
        return FILTER_ERR_BAD_DATA;
    PassTestFaultSite(TEST_FAULT_IMPORT_READ);
    // The file stays open until the picture is recorded.
    return RenderToMetafileWithOptions(static_cast<const uint8_t *>(buffer), size, options, picture);
}

}  // namespace

extern "C" uint16_t WINAPI GetFilterInfo(uint32_t, char *, HANDLE *blockOut, HANDLE *) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kFilterPrefBlockBytes);
    if (block == nullptr) return 0;
    uint8_t *bytes = static_cast<uint8_t *>(GlobalLock(block));
    if (bytes == nullptr) {
        GlobalFree(block);
        return 0;
    }
    // "DBS0", 32-bit 5 at byte 4, 16-bit 1 at byte 10, little-endian; the
    // rest stays zero.
    memcpy(bytes, "DBS0", 4);
    bytes[4] = 5;
    bytes[10] = 1;
    GlobalUnlock(block);
    if (blockOut != nullptr) {
        *blockOut = block;
    } else {
        GlobalFree(block);
    }
    return 2;
}

extern "C" void WINAPI GetFilterPref(HANDLE, HANDLE, HANDLE, uint32_t) {}

FilterResult ImportPictureFile(HANDLE hostHandle, ImportFileSpec *fileSpec,
                               ImportedPicture *picture, const FilterOptions *options) {
    volatile FilterResult result = FILTER_ERR_UNRECOGNIZED;
    volatile ImportObjects objects = {nullptr, nullptr};
    HCURSOR volatile previousCursor = nullptr;
    HeapLedger ledger;
    OpenHeapLedger(&ledger);

    FaultGuard guard;
    if (setjmp(guard.jump) == 0) {
        OpenFaultGuard(&guard);
        previousCursor = OpenWaitCursor();
        result = ReadAndRender(hostHandle, fileSpec, picture, options, &objects);
    } else {
        result = FILTER_ERR_FAULT;
    }
    CloseFaultGuard(&guard);

    // The buffer goes before the file is closed.
    ReleaseBlock(objects.buffer);
    if (objects.file != nullptr && objects.file != INVALID_HANDLE_VALUE) CloseHandle(objects.file);
    CloseHeapLedger(&ledger, guard.faulted != 0);
    CloseWaitCursor(previousCursor);
    return result;
}
