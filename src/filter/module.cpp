/*
 * Gives the DLL its own heap while it is loaded, and brackets slow work with the wait cursor: each
 * OpenWaitCursor needs one CloseWaitCursor, which undoes its ShowCursor count and restores the
 * previous cursor.
 */
#include "filter/module.h"

HANDLE FilterHeap = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Serialised (options 0) and growable (maximum 0).
        FilterHeap = HeapCreate(0, 1, 0);
        return FilterHeap != nullptr ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH && FilterHeap != nullptr) {
        HeapDestroy(FilterHeap);
        FilterHeap = nullptr;
    }
    return TRUE;
}

HCURSOR OpenWaitCursor() {
    HCURSOR previousCursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    ShowCursor(TRUE);
    return previousCursor;
}

void CloseWaitCursor(HCURSOR previousCursor) {
    ShowCursor(FALSE);
    if (previousCursor != nullptr) SetCursor(previousCursor);
}
