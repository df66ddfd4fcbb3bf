#include "support/reference_fax.h"

int32_t ReferenceReadRunLength(FaxRowState *state, const RunCodeTree *tree) {
    const RunCodeNode *nodes = tree->nodes;
    const uint8_t *in = state->inputPosition;
    const uint8_t *inEnd = state->inputEnd;
    uint32_t bitsLeft = state->bitsLeft;
    uint32_t current = state->currentByte;
    uint32_t remaining = state->remaining;
    uint32_t sum = 0;
    int32_t result = 0;
    for (;;) {
        const RunCodeNode *node = nodes;
        while (node->isLeaf == 0) {
            if (bitsLeft == 0) {
                if (in == inEnd) {
                    result = RUN_OUT_OF_INPUT;
                    goto done;
                }
                current = *in++;
                bitsLeft = 8;
            }
            uint32_t bit = (current >> 7) & 1;
            current = (current << 1) & 0xFF;
            bitsLeft--;
            node = bit != 0 ? nodes + node->value : node + 1;
        }
        int32_t value = node->value;
        if (value == RUN_CODE_EOL) {
            // EOL ends the row in the colour of the run it stands in.
            result = static_cast<int32_t>(remaining);
            goto done;
        }
        if (value < 0) {
            result = RUN_INVALID_CODE;
            goto done;
        }
        // Compared against what is left so that repeated make-up codes cannot
        // wrap the sum.
        if (static_cast<uint32_t>(value) > remaining - sum) {
            result = RUN_TOO_LONG;
            goto done;
        }
        sum += static_cast<uint32_t>(value);
        if (value < 64) {
            result = static_cast<int32_t>(sum);
            goto done;
        }
    }
done:
    state->inputPosition = in;
    state->bitsLeft = bitsLeft;
    state->currentByte = static_cast<uint8_t>(current);
    return result;
}
