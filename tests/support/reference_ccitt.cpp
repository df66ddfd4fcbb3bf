#include "support/reference_ccitt.h"

#include <string>

#include "support/reference_fax.h"

namespace {

// The data as a string of bits, in the order the fill order gives.
struct BitSource {
    const uint8_t *data;
    uint64_t size;   // in bits
    uint64_t at;
    bool lsbFirst;

    bool Next(char *bit) {
        if (at == size) return false;
        uint8_t byte = data[at / 8];
        int shift = lsbFirst ? static_cast<int>(at % 8) : 7 - static_cast<int>(at % 8);
        *bit = (byte >> shift & 1) ? '1' : '0';
        at++;
        return true;
    }
};

// The code words a run of one colour may be made of: terminating (0-63) and
// make-up (64-2560).
struct RunWords {
    std::string text[64 + 40];
    int32_t length[64 + 40];
    int count = 0;

    explicit RunWords(bool black) {
        for (int32_t n = 0; n < 64; n++) Add(black, n);
        for (int32_t n = 64; n <= 2560; n += 64) Add(black, n);
    }
    void Add(bool black, int32_t n) {
        text[count] = ReferenceRunCodeWord(black, n);
        length[count++] = n;
    }
};

// One code word of `words`: its run length, or -1 when the bits are no word.
int32_t ReadWord(BitSource *bits, const RunWords &words) {
    std::string read;
    char bit;
    while (read.size() < 14 && bits->Next(&bit)) {
        read += bit;
        for (int i = 0; i < words.count; i++)
            if (words.text[i] == read) return words.length[i];
    }
    return -1;
}

// A run: make-up words then a terminating one; -1 when not clean.
int64_t ReadRunOf(BitSource *bits, const RunWords &words) {
    int64_t run = 0;
    for (;;) {
        int32_t n = ReadWord(bits, words);
        if (n < 0) return -1;
        run += n;
        if (n < 64) return run;
        if (run > (1 << 24)) return -1;
    }
}

struct Row {
    std::vector<uint8_t> black;   // one entry a pixel
};

void Paint(Row *row, int64_t from, int64_t to, bool black) {
    for (int64_t x = from < 0 ? 0 : from; x < to; x++) row->black[static_cast<size_t>(x)] = black;
}

bool OneDimensionalRow(BitSource *bits, const RunWords &white, const RunWords &black, uint32_t width,
                       uint32_t mostRuns, Row *row) {
    int64_t x = 0;
    uint32_t runs = 0;
    for (bool isBlack = false;; isBlack = !isBlack) {
        int64_t run = ReadRunOf(bits, isBlack ? black : white);
        if (run < 0 || (run == 0 && (x != 0 || isBlack)) || x + run > width) return false;
        if (++runs > mostRuns) return false;
        Paint(row, x, x + run, isBlack);
        x += run;
        if (x == width) return true;
    }
}

// The first changing element of `above` right of a0 whose colour is not
// `colour`, or the width.
int64_t FindB1(const Row &above, int64_t a0, bool colour, uint32_t width) {
    for (int64_t x = a0 + 1; x < width; x++) {
        bool here = above.black[static_cast<size_t>(x)] != 0;
        bool before = x > 0 && above.black[static_cast<size_t>(x - 1)] != 0;
        if (here != before && here != colour) return x;
    }
    return width;
}

int64_t NextChange(const Row &above, int64_t from, uint32_t width) {
    for (int64_t x = from + 1; x < width; x++)
        if (above.black[static_cast<size_t>(x)] != above.black[static_cast<size_t>(x - 1)]) return x;
    return width;
}

bool TwoDimensionalRow(BitSource *bits, const RunWords &white, const RunWords &black, uint32_t width,
                       const Row &above, Row *row) {
    struct Mode {
        const char *text;
        int kind;   // 0 pass, 1 horizontal, 2 vertical
        int offset;
    };
    static const Mode modes[] = {{"1", 2, 0},       {"011", 2, 1},       {"000011", 2, 2}, {"0000011", 2, 3},
                                 {"010", 2, -1},    {"000010", 2, -2},   {"0000010", 2, -3},
                                 {"001", 1, 0},     {"0001", 0, 0}};
    int64_t a0 = -1;
    bool colour = false;
    while (a0 < width) {
        std::string read;
        const Mode *mode = nullptr;
        char bit;
        while (mode == nullptr && read.size() < 7 && bits->Next(&bit)) {
            read += bit;
            for (const Mode &m : modes)
                if (read == m.text) mode = &m;
        }
        if (mode == nullptr) return false;
        int64_t b1 = FindB1(above, a0, colour, width);
        if (mode->kind == 0) {
            // b1 must be a change of the line above: past its end no b2 stands.
            if (b1 == width) return false;
            int64_t b2 = NextChange(above, b1, width);
            Paint(row, a0, b2, colour);
            a0 = b2;
        } else if (mode->kind == 2) {
            int64_t a1 = b1 + mode->offset;
            if (a1 <= a0 || a1 > width || (a0 < 0 && a1 < 0)) return false;
            if (a1 == 0 && a0 >= 0) return false;
            Paint(row, a0, a1, colour);
            a0 = a1;
            colour = !colour;
        } else {
            int64_t start = a0 < 0 ? 0 : a0;
            int64_t first = ReadRunOf(bits, colour ? black : white);
            int64_t second = first < 0 ? -1 : ReadRunOf(bits, colour ? white : black);
            if (first < 0 || second < 0 || start + first + second > width) return false;
            if (first == 0 && a0 >= 0) return false;
            if (second == 0 && start + first != width) return false;
            Paint(row, start, start + first, colour);
            Paint(row, start + first, start + first + second, !colour);
            a0 = start + first + second;
        }
    }
    return a0 == width;
}

// Fill zeros, then an EOL's eleven zeros (or more) and its one.
bool ReadEol(BitSource *bits) {
    int zeros = 0;
    char bit;
    while (bits->Next(&bit)) {
        if (bit == '1') return zeros >= 11;
        zeros++;
    }
    return false;
}

}  // namespace

bool ReferenceDecodeCleanFax(const uint8_t *data, uint32_t size, uint32_t compression, uint32_t options,
                             bool lsbFirst, uint32_t width, uint32_t rows, std::vector<uint8_t> *pixels) {
    static const RunWords white(false), black(true);
    BitSource bits = {data, 8ull * size, 0, lsbFirst};
    Row above, row;
    above.black.assign(width, 0);
    const uint32_t rowBytes = (width + 7) / 8;
    pixels->assign(static_cast<size_t>(rows) * rowBytes, 0);
    // libtiff holds the width rounded up to 32 runs a row, twice that where
    // rows may be coded two-dimensionally.
    uint32_t mostRuns = (width + 31) / 32 * 32;
    if (compression == 3 && (options & 1) != 0) mostRuns *= 2;
    for (uint32_t y = 0; y < rows; y++) {
        row.black.assign(width, 0);
        bool clean;
        if (compression == 3) {
            bool twoDimensional = false;
            clean = ReadEol(&bits);
            if (clean && (options & 1) != 0) {
                char tag;
                clean = bits.Next(&tag);
                twoDimensional = tag == '0';
            }
            if (clean)
                clean = twoDimensional ? TwoDimensionalRow(&bits, white, black, width, above, &row)
                                       : OneDimensionalRow(&bits, white, black, width, mostRuns, &row);
        } else {
            clean = TwoDimensionalRow(&bits, white, black, width, above, &row);
        }
        if (!clean) return false;
        for (uint32_t x = 0; x < width; x++)
            if (row.black[x]) (*pixels)[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        above = row;
    }
    return true;
}
