#include "filter/test_hooks.h"

#ifdef TIFFFILTER_TEST_HOOKS

namespace {
thread_local TestFaultSite armedSite = TEST_FAULT_NONE;
thread_local int armedPasses = 0;
}  // namespace

void ArmTestFault(TestFaultSite site, int passes) {
    armedSite = site;
    armedPasses = passes;
}

void PassTestFaultSite(TestFaultSite site) {
    if (site != armedSite || armedPasses <= 0) return;
    if (--armedPasses == 0) armedSite = TEST_FAULT_NONE;
    // Through a volatile pointer, so that the compiler can neither see the
    // null nor delete the store.
    volatile int *volatile target = nullptr;
    *target = 1;
}

#endif
