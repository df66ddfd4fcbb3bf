// Fuzz target: ReadRunLength, which takes eight bits at a time through the
// trees' firstBits, against the reference's lookup of the T.4 code words on
// the same bytes: the same result and the same input state afterwards, or
// abort. The
// first three bytes choose the tree, the bits of the first byte already
// taken and the pixels the row has left; the rest is the input, in an
// exactly sized heap block, so that any read past it is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codecs/fax.h"
#include "support/reference_fax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > 100000) return 0;
    const RunCodeTree *tree = (data[0] & 1) ? &BlackRunTree : &WhiteRunTree;
    uint32_t used = data[0] >> 1 & 7;
    uint32_t remaining = (static_cast<uint32_t>(data[1]) << 8 | data[2]) & 0x3FFF;
    size_t length = size - 3;
    uint8_t *input = static_cast<uint8_t *>(malloc(length));
    memcpy(input, data + 3, length);
    // The first byte fetched already, `used` of its bits taken.
    FaxRowState ours = {{input + 1, input + length, 8 - used, (input[0] << used) & 0xFFu},
                        nullptr, remaining, 0};
    FaxRowState reference = ours;
    int32_t got = ReadRunLength(&ours, tree);
    int32_t want = ReferenceReadRunLength(&reference, tree == &BlackRunTree);
    if (got != want || ours.bits.inputPosition != reference.bits.inputPosition ||
        ours.bits.bitsLeft != reference.bits.bitsLeft || ours.bits.current != reference.bits.current)
        abort();
    free(input);
    return 0;
}
