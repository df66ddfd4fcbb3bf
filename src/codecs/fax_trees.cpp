// The two run-code trees, built at compile time from the T.4 code tables so
// that the stored trees cannot drift from the tables they come from.
#include "codecs/fax_trees.h"

namespace {

// A binary trie with explicit children, the build's working form.
enum : uint32_t { TRIE_CAPACITY = 256 };
enum : int32_t { NO_CHILD = -1 };

struct Trie {
    int32_t child[TRIE_CAPACITY][2];
    int32_t value[TRIE_CAPACITY];
    bool isLeaf[TRIE_CAPACITY];
    uint32_t count;
    bool ok;   // false when a table is not a prefix code or the trie overflows
};

struct TreeBuild {
    RunCodeTree tree;
    uint32_t nodeCount;
    uint32_t leafCount;
    uint32_t invalidLeafCount;
    uint32_t longestPath;
    bool ok;
};

constexpr int32_t NewTrieNode(Trie &trie) {
    if (trie.count == TRIE_CAPACITY) {
        trie.ok = false;
        return NO_CHILD;
    }
    uint32_t node = trie.count++;
    trie.child[node][0] = NO_CHILD;
    trie.child[node][1] = NO_CHILD;
    trie.value[node] = 0;
    trie.isLeaf[node] = false;
    return static_cast<int32_t>(node);
}

constexpr void InsertCode(Trie &trie, const RunCode &code) {
    int32_t node = 0;
    for (const char *bit = code.bits; *bit != '\0'; ++bit) {
        if (trie.isLeaf[node] || (*bit != '0' && *bit != '1')) {
            trie.ok = false;   // an earlier code is a prefix of this one
            return;
        }
        int32_t branch = *bit == '1' ? 1 : 0;
        if (trie.child[node][branch] == NO_CHILD) {
            int32_t fresh = NewTrieNode(trie);
            if (fresh == NO_CHILD) return;
            trie.child[node][branch] = fresh;
        }
        node = trie.child[node][branch];
    }
    if (node == 0 || trie.isLeaf[node] || trie.child[node][0] != NO_CHILD ||
        trie.child[node][1] != NO_CHILD) {
        trie.ok = false;   // a duplicate, or this code is a prefix of another
        return;
    }
    trie.isLeaf[node] = true;
    trie.value[node] = code.value;
}

template <uint32_t N>
constexpr void InsertCodes(Trie &trie, const RunCode (&codes)[N]) {
    for (uint32_t i = 0; i < N; i++) InsertCode(trie, codes[i]);
}

// Every branch that no code takes ends at an invalid leaf.
constexpr void CloseOpenBranches(Trie &trie) {
    for (uint32_t node = 0; node < trie.count && trie.ok; node++) {
        if (trie.isLeaf[node]) continue;
        for (int32_t branch = 0; branch < 2; branch++) {
            if (trie.child[node][branch] != NO_CHILD) continue;
            int32_t leaf = NewTrieNode(trie);
            if (leaf == NO_CHILD) return;
            trie.isLeaf[leaf] = true;
            trie.value[leaf] = RUN_CODE_INVALID;
            trie.child[node][branch] = leaf;
        }
    }
}

constexpr void EmitPreorder(const Trie &trie, int32_t node, uint32_t depth, TreeBuild &build) {
    if (build.nodeCount == RUN_CODE_TREE_NODES) {
        build.ok = false;
        return;
    }
    uint32_t at = build.nodeCount++;
    if (trie.isLeaf[node]) {
        build.tree.nodes[at] = RunCodeNode{1, trie.value[node]};
        build.leafCount++;
        if (trie.value[node] == RUN_CODE_INVALID) build.invalidLeafCount++;
        if (depth > build.longestPath) build.longestPath = depth;
        return;
    }
    EmitPreorder(trie, trie.child[node][0], depth + 1, build);
    build.tree.nodes[at] = RunCodeNode{0, static_cast<int32_t>(build.nodeCount)};
    EmitPreorder(trie, trie.child[node][1], depth + 1, build);
}

// Walks every eight-bit sequence from the root, as ReadRunLength walks it bit
// by bit, and keeps where each one stops.
constexpr void FillFirstBits(RunCodeTree &tree) {
    for (uint32_t bits = 0; bits < 256; bits++) {
        int32_t node = 0;
        uint32_t taken = 0;
        while (tree.nodes[node].isLeaf == 0 && taken < 8) {
            uint32_t bit = bits >> (7 - taken) & 1;
            taken++;
            node = bit != 0 ? tree.nodes[node].value : node + 1;
        }
        tree.firstBits[bits] = static_cast<uint16_t>(node << 4 | static_cast<int32_t>(taken));
    }
}

template <uint32_t N>
constexpr TreeBuild BuildRunCodeTree(const RunCode (&colourCodes)[N]) {
    Trie trie{};
    trie.ok = true;
    NewTrieNode(trie);
    InsertCodes(trie, colourCodes);
    InsertCodes(trie, SharedRunCodes);
    CloseOpenBranches(trie);
    TreeBuild build{};
    build.ok = trie.ok;
    if (build.ok) EmitPreorder(trie, 0, 0, build);
    if (build.ok) FillFirstBits(build.tree);
    return build;
}

constexpr TreeBuild WhiteBuild = BuildRunCodeTree(WhiteRunCodes);
constexpr TreeBuild BlackBuild = BuildRunCodeTree(BlackRunCodes);

static_assert(WhiteBuild.ok && BlackBuild.ok, "code tables are prefix codes");
static_assert(WhiteBuild.nodeCount == RUN_CODE_TREE_NODES && WhiteBuild.leafCount == 109 &&
                  WhiteBuild.invalidLeafCount == 4 && WhiteBuild.longestPath == 12,
              "white tree: 105 codes, 4 invalid patterns, paths of at most 12 bits");
static_assert(BlackBuild.nodeCount == RUN_CODE_TREE_NODES && BlackBuild.leafCount == 109 &&
                  BlackBuild.invalidLeafCount == 4 && BlackBuild.longestPath == 13,
              "black tree: 105 codes, 4 invalid patterns, paths of at most 13 bits");

}  // namespace

// Constant-initialized copies of the builds (fax.h declares them extern).

const RunCodeTree WhiteRunTree = WhiteBuild.tree;
const RunCodeTree BlackRunTree = BlackBuild.tree;
