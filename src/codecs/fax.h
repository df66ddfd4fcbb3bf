// CCITT modified Huffman rows (compression 2): the one-dimensional run-length
// coding of ITU-T T.4, each row starting on a byte boundary, no EOL between
// rows. Pixel 0 goes to the most significant bit; white is 0, black is 1,
// whatever the photometric interpretation. Bits are always taken most
// significant first, whatever the fill order.
#ifndef TIFFFILTER_CODECS_FAX_H
#define TIFFFILTER_CODECS_FAX_H

#include <stdint.h>

#include "codecs/fax_bits.h"

// A node of a run-code tree. Inner node: {0, index of the node reached by a 1
// bit}; the node reached by a 0 bit is the next one. Leaf: {1, value}.
// The trees are stored in preorder and the root is node 0.
struct RunCodeNode {
    int32_t isLeaf;
    int32_t value;
};

// Leaf values: 0..63 terminating run length; 64..2560 (multiples of 64) a
// make-up run length followed by another code of the same colour; or these.
enum : int32_t { RUN_CODE_EOL = -3, RUN_CODE_INVALID = -2 };

// 105 codes (64 terminating, 27 make-up, 13 extended make-up, EOL) and 4
// invalid patterns each: 109 leaves, 108 inner nodes. Constant, shared by all
// calls; built at compile time from the code tables (codecs/fax_trees.h).
enum : uint32_t { RUN_CODE_TREE_NODES = 217 };
// firstBits, derived from the nodes: where the next eight bits lead from the
// root, as (node << 4) | bits taken: the leaf of a code of up to eight bits
// and its length, or the inner node after eight bits of a longer one.
struct RunCodeTree {
    RunCodeNode nodes[RUN_CODE_TREE_NODES];
    uint16_t firstBits[256];
};
extern const RunCodeTree WhiteRunTree;
extern const RunCodeTree BlackRunTree;

// The working state of one row.
struct FaxRowState {
    FaxBitReader bits;              // the row's codes
    uint8_t *outputPosition;        // raster byte holding the next pixel
    uint32_t remaining;             // pixels of the row not yet produced
    uint32_t bitPosition;           // pixels of *outputPosition already placed, 0..7
};

// Outcomes of the run functions, beside run lengths of 0 or more.
enum : int32_t {
    RUN_OUT_OF_INPUT = -1,   // a bit was needed at inputEnd
    RUN_INVALID_CODE = -2,   // the walk ended at an invalid leaf
    RUN_TOO_LONG = -4,       // the run would pass the end of the row
    RUN_ROW_COMPLETE = -5,   // a run ended exactly at the end of the row
};

// Reads the codes of one run (make-up codes, then a terminating code) from
// tree: the run length (0 to remaining; EOL gives remaining), RUN_OUT_OF_INPUT,
// RUN_INVALID_CODE or RUN_TOO_LONG. Moves the input only.
int32_t ReadRunLength(FaxRowState *state, const RunCodeTree *tree);

// One code of tree for the T.4 and T.6 segments (codecs/ccitt.h), looked up
// in `window`, the next 16 bits (first in bit 15): sets *value to the leaf
// (run length, RUN_CODE_EOL or RUN_CODE_INVALID) and returns the code's
// length in bits, 1 to 13. Inline: the segment codec calls it once a run.
inline uint32_t LookUpRunCode(const RunCodeTree *tree, uint32_t window, int32_t *value) {
    uint32_t step = tree->firstBits[window >> 8 & 0xFF];
    uint32_t taken = step & 15;
    const RunCodeNode *node = tree->nodes + (step >> 4);
    while (node->isLeaf == 0) {
        uint32_t bit = window >> (15 - taken) & 1;
        taken++;
        node = bit != 0 ? tree->nodes + node->value : node + 1;
    }
    *value = node->value;
    return taken;
}

// Reads one black run and sets its pixels: the run length while the row goes
// on, 0 for an empty run, RUN_ROW_COMPLETE when it completed the row, or a
// failure of ReadRunLength.
int32_t FillBlackRun(FaxRowState *state);

// A RowDecoder (codecs/row_coded.h); wanted is the row's width in pixels.
// Clears the row, then decodes alternating white and black runs. Returns
// wanted when the row is complete, 0 when the input ran out first, -1 for an
// invalid code, -2 for a run past the end of the row. The unread bits of the
// row's last byte are dropped.
int32_t DecodeFaxRow(const uint8_t *input, uint32_t *position, uint8_t *output,
                     uint32_t outputOffset, uint32_t available, uint32_t wanted);

#endif
