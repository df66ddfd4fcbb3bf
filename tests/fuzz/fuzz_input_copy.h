// The input as a heap block of exactly its size, so that a read one byte past
// the data is a finding, and as the 32-bit size the filter's calls take.
#ifndef TIFFFILTER_TESTS_FUZZ_INPUT_COPY_H
#define TIFFFILTER_TESTS_FUZZ_INPUT_COPY_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Null for an input larger than 32 bits can describe (nothing to run); the
// caller frees the copy.
inline uint8_t *CopyFuzzInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) return nullptr;
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (copy == nullptr) abort();
    memcpy(copy, data, size);
    return copy;
}

#endif
