// Fuzz target: the directory reader and the row-coded driver against the
// references they replace (tests/support/reference_*.cpp) on the same bytes;
// any difference in result, context or raster is a finding. Image-size
// allocations above a cap fail, in both alike.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_input_copy.h"
#include "platform/posix/standin.h"
#include "support/reference_checks.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    standin::CapAllocationSize(32u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t *copy = CopyFuzzInput(data, size);
    if (copy == nullptr) return 0;
    uint32_t length = static_cast<uint32_t>(size);
    std::string differs = CompareParseDirectory(copy, length);
    if (differs.empty()) differs = CompareRowCodedDecoding(copy, length);
    if (!differs.empty()) {
        fprintf(stderr, "differs from the reference: %s\n", differs.c_str());
        abort();
    }
    free(copy);
    return 0;
}
