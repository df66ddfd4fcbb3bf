#include "codecs/fax.h"

#include <assert.h>
#include <string.h>

namespace {

// The codes of one run, make-up codes then a terminating code, read through
// the shared bit reader.
inline int32_t ReadRunCodes(FaxBitReader *reader, const RunCodeTree *tree, uint32_t limit) {
    const RunCodeNode *nodes = tree->nodes;
    FaxBitReader bits = *reader;
    AssertFaxBits(bits);
    uint32_t sum = 0;
    int32_t result = 0;
    for (;;) {
        const RunCodeNode *node = nodes;
        // Eight bits at once through the tree's firstBits, when the input
        // holds them; the bit-by-bit walk below takes what is left of a
        // longer code, and the end of the input (docs/benchmarks.md, "Fax
        // codes a byte at a time").
        if (HasFaxByte(bits)) {
            uint32_t step = tree->firstBits[PeekFaxByte(bits)];
            SkipFaxBits(&bits, step & 15);
            node = nodes + (step >> 4);
        }
        while (node->isLeaf == 0) {
            int32_t bit = TakeFaxBit(&bits);
            if (bit < 0) {
                result = RUN_OUT_OF_INPUT;
                goto done;
            }
            node = bit != 0 ? nodes + node->value : node + 1;
        }
        int32_t value = node->value;
        if (value == RUN_CODE_EOL) {
            // EOL ends the row in the colour of the run it stands in.
            result = static_cast<int32_t>(limit);
            goto done;
        }
        if (value < 0) {
            result = RUN_INVALID_CODE;
            goto done;
        }
        // Compared against what is left so that repeated make-up codes cannot
        // wrap the sum.
        if (static_cast<uint32_t>(value) > limit - sum) {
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
    *reader = bits;
    return result;
}

}  // namespace

int32_t ReadRunLength(FaxRowState *state, const RunCodeTree *tree) {
    return ReadRunCodes(&state->bits, tree, state->remaining);
}

int32_t FillBlackRun(FaxRowState *state) {
    int32_t run = ReadRunLength(state, &BlackRunTree);
    if (run <= 0) return run;
    uint32_t r = static_cast<uint32_t>(run);
    state->remaining -= r;
    int32_t result = state->remaining == 0 ? RUN_ROW_COMPLETE : run;

    uint8_t *out = state->outputPosition;
    uint32_t bitPosition = state->bitPosition;
    if (bitPosition != 0) {
        if (r < 8 - bitPosition) {
            *out |= static_cast<uint8_t>(((0xFF00u >> r) & 0xFF) >> bitPosition);
            state->bitPosition = bitPosition + r;
            return result;
        }
        *out++ |= static_cast<uint8_t>(0xFFu >> bitPosition);
        r -= 8 - bitPosition;
        bitPosition = 0;
    }
    if (r >= 8) {
        memset(out, 0xFF, r / 8);
        out += r / 8;
        r %= 8;
    }
    // ReadRunLength never returns more than the row holds, so a partial last
    // byte is still inside the row.
    if (r != 0) *out = static_cast<uint8_t>((0xFF00u >> r) & 0xFF);
    state->outputPosition = out;
    state->bitPosition = r;
    return result;
}

int32_t DecodeFaxRow(const uint8_t *input, uint32_t *position, uint8_t *output,
                     uint32_t outputOffset, uint32_t available, uint32_t wanted) {
    if (available == 0) return 0;
    // The result wanted must stay apart from the failure values.
    if (wanted > INT32_MAX) return -1;

    FaxRowState state;
    // The first bit fetches a byte: every row starts on a byte boundary.
    state.bits = StartFaxBits(input + *position, input + *position + available);
    state.outputPosition = output + outputOffset;
    state.remaining = wanted;
    state.bitPosition = 0;

    // A retried row is rewritten from white, as on its first attempt.
    memset(state.outputPosition, 0, wanted / 8 + (wanted % 8 != 0 ? 1 : 0));

    int32_t outcome;
    for (;;) {
        int32_t r = ReadRunLength(&state, &WhiteRunTree);
        if (r < 0) {
            outcome = r;
            break;
        }
        if (r > 0) {
            // White pixels are already 0: only the position moves.
            state.remaining -= static_cast<uint32_t>(r);
            if (state.remaining == 0) {
                outcome = RUN_ROW_COMPLETE;
                break;
            }
            uint32_t bits = state.bitPosition + static_cast<uint32_t>(r);
            state.outputPosition += bits / 8;
            state.bitPosition = bits % 8;
        }
        r = FillBlackRun(&state);
        if (r < 0) {
            outcome = r;
            break;
        }
    }

    switch (outcome) {
    case RUN_ROW_COMPLETE:
        // The unread bits of the last byte are fill; the next row starts at
        // the following byte.
        *position = static_cast<uint32_t>(state.bits.inputPosition - input);
        return static_cast<int32_t>(wanted);
    case RUN_OUT_OF_INPUT:
        return 0;
    case RUN_INVALID_CODE:
        return -1;
    default:
        return -2;
    }
}
