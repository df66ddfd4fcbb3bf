// Fuzz target: the conversion and the import with one resource failing on
// purpose, as when memory or GDI objects run out. The first byte chooses the
// heap allocation that fails (0: none), the second the kind of GDI call whose
// first call fails in the import (0: none); the rest is the TIFF. Every
// failure must end in a clean refusal: a code from the set and no caught
// fault, a bitmap or metafile exactly on success, and nothing left behind
// (call_checks.h).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/call_checks.h"
#include "fuzz/fuzz_input_file.h"
#include "platform/posix/metafile.h"
#include "platform/posix/standin.h"

namespace {

// The kinds of standin::GdiFailure after None.
const int kGdiFailureKinds = 6;

void Check(const char *what, const CheckedCall &call) {
    if (call.complaint.empty()) return;
    fprintf(stderr, "%s (result %u): %s\n", what, call.result, call.complaint.c_str());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    standin::CapAllocationSize(32u << 20);
    SetUpFuzzInputFile("failure");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size - 2 > 0xFFFFFFFFu) return 0;
    InjectedFailure failure;
    failure.heapAllocation = data[0];
    const uint8_t *tiff = data + 2;
    const uint32_t tiffSize = static_cast<uint32_t>(size - 2);

    uint8_t *copy = static_cast<uint8_t *>(malloc(tiffSize ? tiffSize : 1));
    memcpy(copy, tiff, tiffSize);
    Check("conversion", RunCheckedConversion(copy, tiffSize, failure));
    free(copy);

    failure.gdiCall = data[1] % (kGdiFailureKinds + 1);
    Check("import", RunCheckedImport(WriteFuzzInputFile(tiff, tiffSize), failure));
    return 0;
}
