// Test-only fault trigger. In builds with TIFFFILTER_TEST_HOOKS a test can arm
// a site; the next time the filter passes that site it makes a real access
// violation, which the surrounding fault guard must catch. In released builds
// the sites compile to nothing.
#ifndef TIFFFILTER_FILTER_TEST_HOOKS_H
#define TIFFFILTER_FILTER_TEST_HOOKS_H

#ifdef TIFFFILTER_NO_TEST_HOOKS
#error "the objects built once for both builds of the core must not pass test fault sites"
#endif

enum TestFaultSite {
    TEST_FAULT_NONE = 0,
    TEST_FAULT_CONVERT_DECODE,    // ConvertBufToBmp, after the strips are decoded
    TEST_FAULT_CONVERT_FILL,      // ConvertBufToBmp, after the bitmap is created
    TEST_FAULT_IMPORT_READ,       // ImportGR, after the file is read
    TEST_FAULT_RENDER_RECORD,     // RenderToMetafile, while recording
    TEST_FAULT_RENDER_RELEASE,    // RenderToMetafile, in the release stage
};

#ifdef TIFFFILTER_TEST_HOOKS
// Arms one site for the given number of passes (each pass faults once).
void ArmTestFault(TestFaultSite site, int passes = 1);
void PassTestFaultSite(TestFaultSite site);
#else
inline void PassTestFaultSite(TestFaultSite) {}
#endif

#endif
