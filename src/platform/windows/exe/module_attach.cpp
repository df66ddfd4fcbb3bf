// The loader's part for executables that link the filter's objects directly
// (the command-line tool, the cross-compiled tests): the loader calls DllMain
// only for a DLL, so attach before main and detach at exit.
#include <stdio.h>
#include <stdlib.h>

#include "platform/win32.h"

namespace {

__attribute__((constructor)) void AttachModule() {
    if (!DllMain(GetModuleHandleA(nullptr), DLL_PROCESS_ATTACH, nullptr)) {
        // A module that refuses to attach does not load: nothing may use it.
        fputs("tifffilter: module failed to attach\n", stderr);
        abort();
    }
}

__attribute__((destructor)) void DetachModule() {
    DllMain(GetModuleHandleA(nullptr), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
