// The DLLs as a host sees them: loaded with LoadLibrary, their thirteen exports
// found by name and by ordinal, and called through the Win32 calling
// convention; tifffilter.dll and the second DLL alike.
#ifdef _WIN32

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/edge_pages.h"
#include "support/loaded_filter.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "tifffilter.h"

namespace {

struct Export {
    const char *name;
    WORD ordinal;
};

const Export kExports[] = {
    {"GetFilterInfo", 1}, {"GetFilterPref", 2}, {"ImportGR", 3},
    {"GetImageInfo", 6},  {"ConvertBufToBmp", 7}, {"GetImageInfoEx", 8},
    {"ConvertBufToBmpEx", 9}, {"GetFilterResultText", 10}, {"GetFilterReasonText", 11},
    {"GetImageInfoEx64", 12}, {"ConvertBufToBmpEx64", 13},
    {"GetFileInfoEx", 14},    {"ConvertFileToBmpEx", 15},
};

const char *const kDllNames[] = {TIFFFILTER_DLL_NAME, TIFFFILTER_EXTENDED_DLL_NAME};

// Never mapped on Windows: the first 64 KiB of the address space.
template <typename T>
T *Unmapped() {
    return reinterpret_cast<T *>(uintptr_t(16));
}

#ifdef __i386__
// The head of this thread's exception handler chain, into which the 32-bit
// DLL links its guards while they are open.
void *HandlerChainHead() {
    void *head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}
#endif

int CursorDisplayCount() {
    int shown = ShowCursor(TRUE);
    ShowCursor(FALSE);
    return shown - 1;
}

// Where one of the loaded module's data directories lies; null when absent.
const void *DataDirectory(HMODULE module, int index) {
    const BYTE *base = reinterpret_cast<const BYTE *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[index];
    if (entry.VirtualAddress == 0) return nullptr;
    return base + entry.VirtualAddress;
}

const IMAGE_EXPORT_DIRECTORY *ExportDirectory(HMODULE module) {
    return static_cast<const IMAGE_EXPORT_DIRECTORY *>(
        DataDirectory(module, IMAGE_DIRECTORY_ENTRY_EXPORT));
}

std::vector<uint8_t> SmallGrayTiff(uint16_t version) {
    TiffBuilder tiff(ByteOrder::Little);
    AddImage(tiff, ImageSpec(5, 3), {std::vector<uint8_t>(15, 0x80)});
    tiff.Rational(kXResolution, 150, 1).Rational(kYResolution, 75, 1).Short(kResolutionUnit, {2});
    tiff.Version(version);
    return tiff.Build();
}

TEST(DllExports, EveryExportByNameAndByOrdinal) {
    for (const char *dll : kDllNames) {
        SCOPED_TRACE(dll);
        LoadedFilter filter(dll);
        ASSERT_NE(filter.module, nullptr) << "LoadLibrary failed: " << GetLastError();
        for (const Export &entry : kExports) {
            SCOPED_TRACE(entry.name);
            FARPROC byName = GetProcAddress(filter.module, entry.name);
            FARPROC byOrdinal = GetProcAddress(filter.module, MAKEINTRESOURCEA(entry.ordinal));
            EXPECT_NE(byName, nullptr);
            EXPECT_EQ(byName, byOrdinal);
        }
    }
}

TEST(DllExports, NothingElseIsExported) {
    for (const char *dll : kDllNames) {
        SCOPED_TRACE(dll);
        LoadedFilter filter(dll);
        ASSERT_NE(filter.module, nullptr);
        const IMAGE_EXPORT_DIRECTORY *exports = ExportDirectory(filter.module);
        ASSERT_NE(exports, nullptr);
        EXPECT_EQ(exports->Base, 1u);
        EXPECT_EQ(exports->NumberOfNames, 13u);
        // Ordinals 1 to 15, with 4 and 5 left empty.
        ASSERT_EQ(exports->NumberOfFunctions, 15u);
        const DWORD *addresses = reinterpret_cast<const DWORD *>(
            reinterpret_cast<const BYTE *>(filter.module) + exports->AddressOfFunctions);
        EXPECT_EQ(addresses[3], 0u);
        EXPECT_EQ(addresses[4], 0u);
        for (WORD ordinal : {4, 5, 16}) {
            EXPECT_EQ(GetProcAddress(filter.module, MAKEINTRESOURCEA(ordinal)), nullptr) << ordinal;
        }
        // Plain names only: no __stdcall decoration, no module entry point.
        for (const char *name : {"GetImageInfo@16", "_GetImageInfo@16", "ConvertBufToBmp@12",
                                 "GetImageInfoEx@16", "ConvertBufToBmpEx@16", "GetImageInfoEx64@20",
                                 "GetFilterResultText@4", "DllMain"}) {
            EXPECT_EQ(GetProcAddress(filter.module, name), nullptr) << name;
        }
    }
}

// The runtime libraries are linked in: the DLL needs nothing a host's
// machine might lack.
TEST(DllExports, ImportsOnlySystemDlls) {
    LoadedFilter filter;
    ASSERT_NE(filter.module, nullptr);
    const IMAGE_IMPORT_DESCRIPTOR *import = static_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
        DataDirectory(filter.module, IMAGE_DIRECTORY_ENTRY_IMPORT));
    ASSERT_NE(import, nullptr);
    int count = 0;
    for (; import->Name != 0; import++, count++) {
        const char *name = reinterpret_cast<const char *>(filter.module) + import->Name;
        bool system = false;
        for (const char *allowed : {"KERNEL32.dll", "USER32.dll", "GDI32.dll", "msvcrt.dll"}) {
            if (lstrcmpiA(name, allowed) == 0) system = true;
        }
        EXPECT_TRUE(system) << name;
    }
    EXPECT_GT(count, 0);
}

// Each load attaches the module afresh (a new private heap) and each unload
// detaches it; the export works every time.
TEST(DllExports, GetImageInfoThroughTheDllAcrossLoads) {
    std::vector<uint8_t> file = SmallGrayTiff(42);
    for (int load = 0; load < 3; load++) {
        SCOPED_TRACE(load);
        LoadedFilter filter;
        ASSERT_NE(filter.module, nullptr);
        GetImageInfoFunction getImageInfo = reinterpret_cast<GetImageInfoFunction>(
            reinterpret_cast<void *>(GetProcAddress(filter.module, "GetImageInfo")));
        ASSERT_NE(getImageInfo, nullptr);
        uint32_t dimensions[2] = {0, 0};
        uint32_t dpi = 0;
        EXPECT_EQ(getImageInfo(file.data(), static_cast<uint32_t>(file.size()), dimensions, &dpi),
                  FILTER_OK);
        EXPECT_EQ(dimensions[0], 5u);
        EXPECT_EQ(dimensions[1], 3u);
        EXPECT_EQ(dpi, 150u);
    }
}

TEST(DllExports, GetImageInfoThroughTheDllReportsFailures) {
    LoadedFilter filter;
    ASSERT_NE(filter.module, nullptr);
    GetImageInfoFunction getImageInfo = reinterpret_cast<GetImageInfoFunction>(
        reinterpret_cast<void *>(GetProcAddress(filter.module, MAKEINTRESOURCEA(6))));
    ASSERT_NE(getImageInfo, nullptr);
    std::vector<uint8_t> file = SmallGrayTiff(43);
    uint32_t dimensions[2] = {9, 9};
    uint32_t dpi = 9;
    EXPECT_EQ(getImageInfo(file.data(), static_cast<uint32_t>(file.size()), dimensions, &dpi),
              FILTER_ERR_VERSION);
    EXPECT_EQ(dimensions[0], 0u);
    EXPECT_EQ(dimensions[1], 0u);
    EXPECT_EQ(dpi, 0u);
    EXPECT_EQ(getImageInfo(file.data(), 8, dimensions, &dpi), FILTER_ERR_UNRECOGNIZED);
}

// The Ex calls through the DLL by ordinal, in the record layout of this width:
// the facts of a refused file with its reason, and a conversion's result told.
TEST(DllExports, ExCallsThroughTheDll) {
    LoadedFilter filter;
    ASSERT_NE(filter.module, nullptr);
    GetImageInfoExFunction getImageInfoEx =
        Find<GetImageInfoExFunction>(filter.module, MAKEINTRESOURCEA(8));
    ConvertBufToBmpExFunction convertEx =
        Find<ConvertBufToBmpExFunction>(filter.module, MAKEINTRESOURCEA(9));
    ASSERT_NE(getImageInfoEx, nullptr);
    ASSERT_NE(convertEx, nullptr);

    std::vector<uint8_t> bigTiff = SmallGrayTiff(43);
    ImageFacts facts;
    memset(&facts, 0xAB, sizeof facts);
    facts.size = sizeof facts;
    EXPECT_EQ(getImageInfoEx(bigTiff.data(), static_cast<uint32_t>(bigTiff.size()), nullptr, &facts),
              FILTER_ERR_VERSION);
    EXPECT_EQ(facts.reason, (uint32_t)FILTER_REASON_BIGTIFF);
    EXPECT_EQ(facts.bigTiff, 1u);
    EXPECT_EQ(facts.compression, 1u);

    std::vector<uint8_t> file = SmallGrayTiff(42);
    memset(&facts, 0xAB, sizeof facts);
    facts.size = sizeof facts;
    EXPECT_EQ(getImageInfoEx(file.data(), static_cast<uint32_t>(file.size()), nullptr, &facts),
              FILTER_OK);
    EXPECT_EQ(facts.width, 5u);
    EXPECT_EQ(facts.dpi, 150u);
    EXPECT_EQ(facts.yResolution[0], 75u);
    EXPECT_EQ(facts.pageCount, 1u);
    EXPECT_EQ(facts.reason, (uint32_t)FILTER_REASON_NONE);

    BitmapResult bitmap;
    memset(&bitmap, 0xAB, sizeof bitmap);
    EXPECT_EQ(convertEx(&bitmap, file.data(), static_cast<uint32_t>(file.size()), nullptr),
              FILTER_OK);
    EXPECT_NE(bitmap.bitmap, nullptr);
    EXPECT_EQ(bitmap.width, 5u);
    EXPECT_EQ(bitmap.dpi, 150u);
    if (bitmap.bitmap != nullptr) DeleteObject(bitmap.bitmap);
    EXPECT_EQ(convertEx(&bitmap, bigTiff.data(), static_cast<uint32_t>(bigTiff.size()), nullptr),
              FILTER_ERR_VERSION);
    EXPECT_EQ(bitmap.bitmap, nullptr);
    EXPECT_EQ(convertEx(&bitmap, Unmapped<const uint8_t>(), 100, nullptr), FILTER_ERR_FAULT);
    EXPECT_EQ(bitmap.bitmap, nullptr);
}

// The extended road through the DLL reads the options and the directory
// inside its fault guard: options that cannot be read, and a BigTIFF whose
// directory lies past the readable bytes of a buffer declared longer, come
// back as a caught fault.
TEST(DllExports, ExtendedReadingsThatFaultAreCaught) {
    LoadedFilter filter;
    ASSERT_NE(filter.module, nullptr);
    GetImageInfoExFunction getImageInfoEx =
        Find<GetImageInfoExFunction>(filter.module, MAKEINTRESOURCEA(8));
    ConvertBufToBmpExFunction convertEx =
        Find<ConvertBufToBmpExFunction>(filter.module, MAKEINTRESOURCEA(9));
    ASSERT_NE(getImageInfoEx, nullptr);
    ASSERT_NE(convertEx, nullptr);
    const std::vector<uint8_t> header = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    FilterOptions extended;
    memset(&extended, 0, sizeof extended);
    extended.size = sizeof extended;
    extended.flags = FILTER_OPTION_EXTENDED;
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    BitmapResult bitmap;
    memset(&bitmap, 0xAB, sizeof bitmap);
    EXPECT_EQ(convertEx(&bitmap, header.data(), static_cast<uint32_t>(header.size()),
                        Unmapped<const FilterOptions>()),
              FILTER_ERR_FAULT);
    EXPECT_EQ(bitmap.bitmap, nullptr);
    EXPECT_EQ(getImageInfoEx(header.data(), static_cast<uint32_t>(header.size()),
                             Unmapped<const FilterOptions>(), &facts),
              FILTER_ERR_FAULT);
    EdgePages pages(header);
    ASSERT_TRUE(pages.ok());
    EXPECT_EQ(convertEx(&bitmap, pages.data(), 16 + 4096, &extended), FILTER_ERR_FAULT);
    EXPECT_EQ(bitmap.bitmap, nullptr);
    EXPECT_EQ(getImageInfoEx(pages.data(), 16 + 4096, &extended, &facts), FILTER_ERR_FAULT);
}

// Real access violations inside the released DLL's guarded regions, a
// thousand of each kind in a row: the calls return what a caught fault gives,
// the cursor is as it was, the next calls convert and import as usual, and no
// trace of the guard outlives the calls or the DLL.
TEST(DllExports, FaultsInsideTheDllAreCaught) {
#ifdef __i386__
    void *chainBefore = HandlerChainHead();
#endif
    int cursorCountBefore = CursorDisplayCount();
    // A null cursor stays replaced by the wait cursor, so start from a real one.
    HCURSOR cursorBefore = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR hostCursor = SetCursor(cursorBefore);
    {
        LoadedFilter filter;
        ASSERT_NE(filter.module, nullptr);
        ImportGRFunction importGR = Find<ImportGRFunction>(filter.module, "ImportGR");
        ConvertBufToBmpFunction convert =
            Find<ConvertBufToBmpFunction>(filter.module, "ConvertBufToBmp");
        ASSERT_NE(importGR, nullptr);
        ASSERT_NE(convert, nullptr);
        int importFaults = 0;
        int convertFaults = 0;
        for (int i = 0; i < 1000; i++) {
            ImportedPicture picture;
            memset(&picture, 0, sizeof picture);
            if (importGR(reinterpret_cast<HANDLE>(1), Unmapped<ImportFileSpec>(), &picture,
                         nullptr) == FILTER_ERR_FAULT &&
                picture.metafile == nullptr) {
                importFaults++;
            }
            BitmapResult bitmap;
            memset(&bitmap, 0xAB, sizeof bitmap);
            if (convert(&bitmap, Unmapped<const uint8_t>(), 100) == 0 && bitmap.bitmap == nullptr &&
                bitmap.width == 0) {
                convertFaults++;
            }
        }
        EXPECT_EQ(importFaults, 1000);
        EXPECT_EQ(convertFaults, 1000);

        std::vector<uint8_t> file = SmallGrayTiff(42);
        BitmapResult bitmap;
        memset(&bitmap, 0, sizeof bitmap);
        EXPECT_EQ(convert(&bitmap, file.data(), static_cast<uint32_t>(file.size())), 0);
        EXPECT_NE(bitmap.bitmap, nullptr);
        EXPECT_EQ(bitmap.width, 5u);
        EXPECT_EQ(bitmap.height, 3u);
        if (bitmap.bitmap != nullptr) DeleteObject(bitmap.bitmap);
        TempFile tiff("dll_after_faults.tif", file);
        ImportFileSpec spec;
        memset(&spec, 0, sizeof spec);
        strncpy(spec.path, tiff.path.c_str(), sizeof spec.path - 1);
        ImportedPicture picture;
        memset(&picture, 0, sizeof picture);
        EXPECT_EQ(importGR(reinterpret_cast<HANDLE>(1), &spec, &picture, nullptr), FILTER_OK);
        EXPECT_NE(picture.metafile, nullptr);
        EXPECT_EQ(picture.bounds.right, 5);
        EXPECT_EQ(picture.bounds.bottom, 3);
        EXPECT_EQ(picture.unitsPerInch, 150);
        if (picture.metafile != nullptr) DeleteMetaFile(picture.metafile);

#ifdef __i386__
        EXPECT_EQ(HandlerChainHead(), chainBefore);
#endif
        EXPECT_EQ(CursorDisplayCount(), cursorCountBefore);
        EXPECT_EQ(GetCursor(), cursorBefore);
    }
    SetCursor(hostCursor);
    // With the DLL gone, exceptions are still dispatched: a probe that
    // handles its own access violation answers as usual.
    EXPECT_TRUE(IsBadReadPtr(Unmapped<void>(), 4));
#ifdef __i386__
    EXPECT_EQ(HandlerChainHead(), chainBefore);
#endif
}

}  // namespace

#endif
