// Modified Huffman rows: the two code trees against the T.4 tables, and
// DecodeFaxRow, ReadRunLength and FillBlackRun on rows written out bit by bit.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/fax.h"
#include "support/bit_strings.h"
#include "support/reference_fax.h"
#include "codecs/fax_trees.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A row of pixels given as runs of one character: "w3 b4 w3".
Bytes Pixels(uint32_t width, const std::string &runs) {
    // One bit a pixel, the leftmost pixel in the top bit, and black is 1: "w3 b4 w3" at width 10
    // takes two bytes and sets pixels 3 to 6, which gives 0x1E 0x00. Starting from zeros leaves
    // white pixels and the spare bits after the last pixel at 0.
    Bytes out((width + 7) / 8, 0);
    uint32_t at = 0;
    size_t i = 0;
    while (i < runs.size()) {
        if (runs[i] == ' ') {
            i++;
            continue;
        }
        bool black = runs[i] == 'b';
        size_t end = runs.find(' ', i);
        if (end == std::string::npos) end = runs.size();
        uint32_t n = static_cast<uint32_t>(std::stoul(runs.substr(i + 1, end - i - 1)));
        for (uint32_t k = 0; k < n; k++, at++)
            if (black) out[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
        i = end;
    }
    EXPECT_EQ(at, width) << runs;
    return out;
}

struct TreeCase {
    const char *name;
    const RunCodeTree *tree;
    const RunCode *codes;
    size_t codeCount;
    uint32_t longestPath;
};

TEST(FaxTrees, EveryBitSequenceReachesTheLeafOfTheTables) {
    const TreeCase trees[] = {
        {"white", &WhiteRunTree, WhiteRunCodes, sizeof WhiteRunCodes / sizeof WhiteRunCodes[0], 12},
        {"black", &BlackRunTree, BlackRunCodes, sizeof BlackRunCodes / sizeof BlackRunCodes[0], 13},
    };
    // These bit patterns end in a leaf that has no code: eight, nine or ten zeros and then a 1,
    // and twelve zeros. Eleven zeros and a 1 are not among them, because that is EOL and stands in
    // the tables. With the 105 codes they make up the 109 leaves.
    const std::set<std::string> invalid = {"000000001", "0000000001", "00000000001", "000000000000"};
    for (const TreeCase &t : trees) {
        SCOPED_TRACE(t.name);
        std::map<std::string, int32_t> table;
        // The key is the code word as text, so a code word listed twice would overwrite its first
        // entry and leave fewer than the 105 entries asserted below.
        for (size_t i = 0; i < t.codeCount; i++) table[t.codes[i].bits] = t.codes[i].value;
        for (const RunCode &code : SharedRunCodes) table[code.bits] = code.value;
        ASSERT_EQ(table.size(), 105u);

        // Preorder layout: 109 leaves, 108 inner nodes whose 1-branch lies
        // after their 0-branch and inside the array.
        uint32_t leaves = 0, inner = 0;
        for (uint32_t i = 0; i < RUN_CODE_TREE_NODES; i++) {
            const RunCodeNode &node = t.tree->nodes[i];
            ASSERT_TRUE(node.isLeaf == 0 || node.isLeaf == 1);
            if (node.isLeaf) {
                leaves++;
            } else {
                inner++;
                // In an inner node, value is the index of the 1-branch, and the 0-branch is the
                // next node. An index above i + 1 leaves room for a 0-branch and makes every step
                // go forward, so the walk below can neither loop nor leave the array. That is why
                // these are ASSERTs.
                ASSERT_GT(node.value, static_cast<int32_t>(i + 1));
                ASSERT_LT(node.value, static_cast<int32_t>(RUN_CODE_TREE_NODES));
            }
        }
        EXPECT_EQ(leaves, 109u);
        EXPECT_EQ(inner, 108u);

        std::set<std::string> reached;
        uint32_t longest = 0;
        // No path in either tree is longer than thirteen bits, so counting through all 8192 values
        // takes every branch. A short code turns up many times, a 4-bit one in 512 of them, and
        // the set keeps it once.
        for (uint32_t sequence = 0; sequence < (1u << 13); sequence++) {
            const RunCodeNode *node = t.tree->nodes;
            std::string path;
            while (!node->isLeaf) {
                // Besides bounding the depth, this keeps the shift below from going under zero:
                // bit 12 of the sequence is the first step and bit 0 the thirteenth.
                ASSERT_LT(path.size(), 13u) << "no leaf within 13 bits";
                bool one = (sequence >> (12 - path.size())) & 1;
                path += one ? '1' : '0';
                node = one ? t.tree->nodes + node->value : node + 1;
            }
            if (path.size() > longest) longest = static_cast<uint32_t>(path.size());
            reached.insert(path);
            if (node->value == RUN_CODE_INVALID) {
                EXPECT_EQ(invalid.count(path), 1u) << path << " is invalid in the tree";
            } else {
                auto code = table.find(path);
                ASSERT_NE(code, table.end()) << path << " is no code of the tables";
                EXPECT_EQ(node->value, code->second) << path;
            }
        }
        EXPECT_EQ(reached.size(), 109u);   // every code and every invalid pattern
        EXPECT_EQ(longest, t.longestPath);
    }
}

// ReadRunLength takes eight bits at a time through the tree's firstBits:
// from every position within a byte and over every two-byte sequence (with
// three kinds of byte after them, for codes and runs that go on), it must
// give what the reference's lookup of the T.4 code words gives, having taken
// the same bits, or run out of input at the same point; and also when the
// input ends after each of those bytes.
TEST(FaxTrees, EightBitStepsEndWhereTheBitWalkEnds) {
    for (const RunCodeTree *tree : {&WhiteRunTree, &BlackRunTree}) {
        for (uint32_t pair = 0; pair < 65536; pair++) {
            for (uint8_t third : {0x00, 0xFF, 0x5A}) {
                const uint8_t input[3] = {static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair),
                                          third};
                // The state is built as if input[0] had been fetched and partly taken: with used =
                // 3, five bits are left and sit at the top of current. length counts input[0] too,
                // so at length 1 there is no further byte to fetch. The output pointer can be null
                // because ReadRunLength moves only the input, and 3000 remaining pixels admit one
                // 2560 make-up code but not two.
                for (uint32_t used = 0; used < 8; used++) {
                    for (uint32_t length = 1; length <= 3; length++) {
                        // The first byte fetched, `used` of its bits taken.
                        FaxRowState ours = {
                            {input + 1, input + length, 8 - used, (input[0] << used) & 0xFFu},
                            nullptr, 3000, 0};
                        FaxRowState reference = ours;
                        int32_t got = ReadRunLength(&ours, tree);
                        int32_t want = ReferenceReadRunLength(&reference, tree == &BlackRunTree);
                        if (got != want || ours.bits.inputPosition != reference.bits.inputPosition ||
                            ours.bits.bitsLeft != reference.bits.bitsLeft ||
                            ours.bits.current != reference.bits.current) {
                            FAIL() << (tree == &WhiteRunTree ? "white" : "black") << " bytes "
                                   << pair << "," << int(third) << " after " << used
                                   << " bits, " << length << " bytes: " << got << " against "
                                   << want;
                        }
                    }
                }
            }
        }
    }
}

// result is the width for a completed row, 0 when the input runs out, -1 for an invalid code and
// -2 for a run past the row's end. pixels and used are compared only for a completed row.
struct RowCase {
    const char *name;
    uint32_t width;
    std::string bits;
    int32_t result;
    std::string pixels;   // runs, when the row completes
    uint32_t used;        // input bytes the row used
};

TEST(FaxRow, Cases) {
    const std::string twelveZeros = "000000000000";
    // A row begins with white and the colours alternate, so a black start needs the code for white
    // 0, 00110101. Make-up codes add up until a terminating code closes the run: 2560 + 40 gives
    // 2600. used is the row's bits rounded up to bytes: that row has 12 + 8 + 12 + 10 = 42 bits,
    // so 6 bytes.
    const RowCase cases[] = {
        {"white 3, black 4, white 3 and fill bits", 10, "1000 011 1000 00000", 10, "w3 b4 w3", 2},
        {"a row starting black: white 0 first", 8, "00110101 10 1100", 8, "b3 w5", 2},
        {"white make-up 1728, terminating 0", 1728, "010011011 00110101", 1728, "w1728", 3},
        {"white 2600 as make-up 2560 + 40, then black 400 as 384 + 16", 3000,
         "000000011111 00101001 000000110100 0000010111", 3000, "w2600 b400", 6},
        {"white make-up 2560 repeated", 6000, "000000011111 000000011111 011010010 00001011", 6000, "w6000", 6},
        {"black make-up 2560 repeated", 5200, "00110101 000000011111 000000011111 0000001111 0000010111", 5200,
         "b5200", 7},
        {"black runs inside a byte, across bytes and whole bytes", 20, "1000 11 000111 0000111 0111", 20,
         "w3 b2 w1 b12 w2", 3},
        {"EOL first: the row is white", 10, "000000000001", 10, "w10", 2},
        {"EOL as a black code: the rest of the row is black", 16, "1000 000000000001", 16, "w3 b13", 2},
        {"white make-up 64 in a row of 50", 50, "11011 00110101", -2, "", 0},
        {"white run past the row's end", 4, "1100", -2, "", 0},
        {"black run past the row's end", 4, "0111 10", -2, "", 0},
        {"make-up codes adding up past the row's end", 3000, "000000011111 000000011111", -2, "", 0},
        {"twelve zero bits for white", 10, twelveZeros + "1", -1, "", 0},
        {"twelve zero bits for black", 10, "0111" + twelveZeros + "1", -1, "", 0},
        {"EOL after fill bits is not accepted", 10, "0000" + twelveZeros.substr(0, 11) + "1", -1, "", 0},
        {"a 1 after eight zero bits", 10, "000000001 0000000", -1, "", 0},
        {"a 1 after nine zero bits", 10, "0111 0000000001 00", -1, "", 0},
        {"a 1 after ten zero bits", 10, "00000000001 00000", -1, "", 0},
        {"input ends inside a code", 10, "1000 0111", 0, "", 0},
        {"input ends between make-up codes and their terminating code", 500, "11011 10010 010111", 0, "", 0},
        {"input ends before the row is complete", 20, "1000 011 1000 00000", 0, "", 0},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The row's codes start at position 1 of an exactly sized block; the
        // output row starts at byte 1 and is surrounded by 0xCC.
        Bytes input = Bits(c.bits);
        input.insert(input.begin(), 0xEE);
        // The insertion can leave spare capacity behind the data; a fresh copy normally has none,
        // so a memory checker can notice a read past the last byte.
        Bytes block(input);
        uint32_t rowBytes = (c.width + 7) / 8;
        Bytes output(rowBytes + 2, 0xCC);
        uint32_t position = 1;
        int32_t result = DecodeFaxRow(block.data(), &position, output.data(), 1,
                                      static_cast<uint32_t>(block.size() - 1), c.width);
        EXPECT_EQ(result, c.result);
        if (c.result == static_cast<int32_t>(c.width)) {
            EXPECT_EQ(position, 1 + c.used);
            EXPECT_EQ(Bytes(output.begin() + 1, output.begin() + 1 + rowBytes), Pixels(c.width, c.pixels));
        } else {
            EXPECT_EQ(position, 1u);
        }
        EXPECT_EQ(output.front(), 0xCC);
        EXPECT_EQ(output.back(), 0xCC) << "wrote past the row";
    }
}

// 0x87 0x00 is 1000 011 1000 and five fill bits: white 3, black 4, white 3. Pixels 3 to 6 turn
// black, giving 0x1E, and the 11 bits used count as two whole bytes. The 0xFF start value shows
// that white is written too.
TEST(FaxRow, WorkedExampleBytes) {
    const uint8_t input[] = {0x87, 0x00};
    uint8_t output[2] = {0xFF, 0xFF};
    uint32_t position = 0;
    EXPECT_EQ(DecodeFaxRow(input, &position, output, 0, 2, 10), 10);
    EXPECT_EQ(output[0], 0x1E);
    EXPECT_EQ(output[1], 0x00);
    EXPECT_EQ(position, 2u);
}

TEST(FaxRow, NoInputTouchesNothing) {
    const uint8_t input[] = {0x87};
    uint8_t output[2] = {0xAA, 0xAA};
    uint32_t position = 0;
    EXPECT_EQ(DecodeFaxRow(input, &position, output, 0, 0, 10), 0);
    EXPECT_EQ(output[0], 0xAA);
    EXPECT_EQ(output[1], 0xAA);
    EXPECT_EQ(position, 0u);
}

TEST(FaxRow, RowWiderThanTheSignedResultIsInvalid) {
    // These bytes are eleven zeros, a 1 and fill bits: an EOL, which would complete a white row.
    // The -1 thus comes from the width alone, as 0x80000000 does not fit the int32_t result. The
    // output must stay untouched, since such a row takes 268435456 bytes and one is there.
    const uint8_t input[] = {0x00, 0x10};
    uint8_t output[1] = {0xAA};
    uint32_t position = 0;
    EXPECT_EQ(DecodeFaxRow(input, &position, output, 0, 2, 0x80000000u), -1);
    EXPECT_EQ(output[0], 0xAA);
}

FaxRowState StateOver(const Bytes &input, uint8_t *output, uint32_t remaining) {
    FaxRowState state;
    state.bits = StartFaxBits(input.data(), input.data() + input.size());
    state.outputPosition = output;
    state.remaining = remaining;
    state.bitPosition = 0;
    return state;
}

TEST(FaxRuns, ReadRunLength) {
    struct Case {
        const char *name;
        const RunCodeTree *tree;
        std::string bits;
        uint32_t remaining;
        int32_t result;
    };
    // The sums behind the results: 64 + 2 = 66; 64 + 0 fills a remaining of 64 exactly; 64 + 1 =
    // 65 exceeds it. With 63 remaining, the make-up code is refused before a terminating code is
    // asked for.
    const Case cases[] = {
        {"terminating code", &WhiteRunTree, "0111", 10, 2},
        {"make-up then terminating", &WhiteRunTree, "11011 0111", 100, 66},
        {"EOL after a make-up code gives remaining, not the sum", &WhiteRunTree, "11011 000000000001", 100, 100},
        {"run of exactly remaining", &BlackRunTree, "0000001111 0000110111", 64, 64},
        {"one more than remaining", &BlackRunTree, "0000001111 010", 64, RUN_TOO_LONG},
        {"make-up alone past remaining", &BlackRunTree, "0000001111", 63, RUN_TOO_LONG},
        {"out of input after a make-up code", &BlackRunTree, "0000001111", 100, RUN_OUT_OF_INPUT},
        {"invalid", &BlackRunTree, "000000001", 100, RUN_INVALID_CODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Bits pads with zeros, which complete no code within the padding.
        Bytes input = Bits(c.bits);
        uint8_t output[1] = {0};
        FaxRowState state = StateOver(input, output, c.remaining);
        EXPECT_EQ(ReadRunLength(&state, c.tree), c.result);
        EXPECT_EQ(state.remaining, c.remaining) << "only the input moves";
    }
}

TEST(FaxRuns, FillBlackRun) {
    uint8_t output[3] = {0, 0, 0};
    // 0000110111 is black 0: a valid code that paints nothing, and with 20 pixels still to go it
    // must not be reported as a complete row.
    Bytes zeroRun = Bits("0000110111");
    FaxRowState state = StateOver(zeroRun, output, 20);
    EXPECT_EQ(FillBlackRun(&state), 0);
    EXPECT_EQ(state.remaining, 20u);
    EXPECT_EQ(output[0], 0);

    // Black 13 from pixel 5 of a 18-pixel row completes it.
    Bytes thirteen = Bits("00000100");
    state = StateOver(thirteen, output, 13);
    // Starting at bit 5, the 13 pixels split into 3 in the first byte, 8 in the second and 2 in
    // the third: 0x07, 0xFF, 0xC0. The end is 5 + 13 = 18, which is byte 2, bit 2.
    state.bitPosition = 5;
    EXPECT_EQ(FillBlackRun(&state), RUN_ROW_COMPLETE);
    EXPECT_EQ(state.remaining, 0u);
    EXPECT_EQ(output[0], 0x07);
    EXPECT_EQ(output[1], 0xFF);
    EXPECT_EQ(output[2], 0xC0);
    EXPECT_EQ(state.outputPosition, output + 2);
    EXPECT_EQ(state.bitPosition, 2u);
}

}  // namespace
