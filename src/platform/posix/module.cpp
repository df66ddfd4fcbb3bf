// The loader's part on POSIX: attach the module before main, detach it at exit.
#include <stdio.h>
#include <stdlib.h>

#include "platform/win32.h"

namespace {

__attribute__((constructor)) void AttachModule() {
    if (!DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr)) {
        // A module that refuses to attach does not load: nothing may use it.
        fputs("tifffilter: module failed to attach\n", stderr);
        abort();
    }
}

__attribute__((destructor)) void DetachModule() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

}  // namespace
