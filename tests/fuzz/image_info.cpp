// Fuzz target: GetImageInfo over arbitrary bytes (a heap copy, so that any
// read past the end is seen by the address sanitizer). A refusal answers one
// of the directory reader's codes with the outputs at 0; every block the
// reader took is released. GetImageInfoEx answers the same code and the
// same size and dpi, a refusal with a known reason, a success with none.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "filter/module.h"
#include "fuzz_input_copy.h"
#include "platform/posix/standin.h"
#include "tifffilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t *copy = CopyFuzzInput(data, size);
    if (copy == nullptr) return 0;
    uint64_t blocks = standin::LiveHeapBlocks();
    uint32_t dimensions[2] = {1, 1};
    uint32_t dpi = 1;
    FilterResult result = GetImageInfo(copy, static_cast<uint32_t>(size), dimensions, &dpi);
    if (strcmp(ResultCodeName(result), ResultCodeName(0xFFFF)) == 0) abort();
    if (result == FILTER_OK && (dimensions[0] == 0 || dimensions[1] == 0 || dpi == 0)) abort();
    if (result != FILTER_OK && size > 8 && (dimensions[0] != 0 || dimensions[1] != 0 || dpi != 0))
        abort();
    uint32_t again = 0;
    if (GetImageInfo(copy, static_cast<uint32_t>(size), nullptr, &again) != result) abort();
    if (result == FILTER_OK && again != dpi) abort();
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    if (GetImageInfoEx(copy, static_cast<uint32_t>(size), nullptr, &facts) != result) abort();
    if (result == FILTER_OK && (facts.width != dimensions[0] || facts.height != dimensions[1] ||
                                facts.dpi != dpi || facts.reason != FILTER_REASON_NONE || facts.pageCount == 0))
        abort();
    if (strcmp(ReasonName(facts.reason), ReasonName(0xFFFFFFFFu)) == 0) abort();
    if (result != FILTER_OK && size > 8 && facts.reason == FILTER_REASON_NONE) abort();
    if (standin::LiveHeapBlocks() != blocks) abort();
    free(copy);
    return 0;
}
