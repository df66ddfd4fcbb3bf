// The released DLL as a host loads it, for the tests that run under Wine:
// loaded by name for the life of the record, exports found by name. The
// second DLL, whose calls read with the extended reader, is
// TIFFFILTER_EXTENDED_DLL_NAME.
#ifndef TIFFFILTER_TESTS_LOADED_FILTER_H
#define TIFFFILTER_TESTS_LOADED_FILTER_H

#ifdef _WIN32

#include "tifffilter.h"

typedef uint16_t(WINAPI *GetImageInfoFunction)(const uint8_t *, uint32_t, uint32_t *, uint32_t *);
typedef uint16_t(WINAPI *ImportGRFunction)(HANDLE, ImportFileSpec *, ImportedPicture *, HANDLE);
typedef uint16_t(WINAPI *ConvertBufToBmpFunction)(BitmapResult *, const uint8_t *, uint32_t);
typedef uint16_t(WINAPI *GetImageInfoExFunction)(const uint8_t *, uint32_t, const FilterOptions *,
                                                 ImageFacts *);
typedef uint16_t(WINAPI *ConvertBufToBmpExFunction)(BitmapResult *, const uint8_t *, uint32_t,
                                                    const FilterOptions *);

template <typename Function>
Function Find(HMODULE module, const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

struct LoadedFilter {
    HMODULE module;
    explicit LoadedFilter(const char *name = TIFFFILTER_DLL_NAME) : module(LoadLibraryA(name)) {}
    ~LoadedFilter() {
        if (module != nullptr) FreeLibrary(module);
    }
    LoadedFilter(const LoadedFilter &) = delete;
    LoadedFilter &operator=(const LoadedFilter &) = delete;
};

#endif

#include "tifffilter.h"

// The Ex calls as a test reaches them: through the loaded DLL under Windows,
// directly natively.
struct ExCalls {
#ifdef _WIN32
    LoadedFilter filter;
    GetImageInfoExFunction info = Find<GetImageInfoExFunction>(filter.module, "GetImageInfoEx");
    ConvertBufToBmpExFunction convert =
        Find<ConvertBufToBmpExFunction>(filter.module, "ConvertBufToBmpEx");
#else
    uint16_t(WINAPI *info)(const uint8_t *, uint32_t, const FilterOptions *, ImageFacts *) =
        GetImageInfoEx;
    uint16_t(WINAPI *convert)(BitmapResult *, const uint8_t *, uint32_t, const FilterOptions *) =
        ConvertBufToBmpEx;
#endif
};

#endif
