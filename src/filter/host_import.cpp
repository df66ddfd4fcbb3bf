// The host graphics-import interface (placeholders until the import lands).
#include "filter/module.h"

extern "C" uint16_t WINAPI GetFilterInfo(uint32_t, char *, HANDLE *, HANDLE *) { return 0; }

extern "C" void WINAPI GetFilterPref(HANDLE, HANDLE, HANDLE, uint32_t) {}

extern "C" uint16_t WINAPI ImportGR(HANDLE, ImportFileSpec *, ImportedPicture *, HANDLE) {
    return FILTER_ERR_UNRECOGNIZED;
}
