// Module frame: the private heap, the result-code table and the wait cursor.
#ifndef TIFFFILTER_FILTER_MODULE_H
#define TIFFFILTER_FILTER_MODULE_H

#include "tifffilter.h"

// The module's private heap: created at process attach, destroyed at detach.
// Every buffer of the filter is taken from it.
extern HANDLE FilterHeap;

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
#endif

// Name ("FILTER_ERR_BAD_DATA") and meaning of a result code; "unknown result
// code" for a value outside the set.
const char *ResultCodeName(FilterResult result);
const char *ResultCodeMeaning(FilterResult result);

// Wait-cursor bracket: shows the wait cursor and returns the cursor that was
// current before (possibly null); CloseWaitCursor puts it back.
HCURSOR OpenWaitCursor();
void CloseWaitCursor(HCURSOR previousCursor);

#endif
