/*
 * Decodes one run by matching input bits against code words held as text. Words puts one colour's
 * codes and EOL into a single table, used both for decoding and for looking up a length's code
 * word. ReferenceReadRunLength narrows that table bit by bit, adding up make-up codes until a
 * terminating code closes the run. Meanwhile the FaxBitReader stays still: Bit peeks at positions
 * counted from its starting state, and Consume moves it once, just before the return.
 */
#include "support/reference_fax.h"

#include <string.h>

namespace {

// Terminating code words by run length, 0 to 63 (ITU-T T.4, table 2).
const char *const kWhiteTerminating[64] = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011", "10100", "00111",
    "01000", "001000", "000011", "110100", "110101", "101010", "101011", "0100111", "0001100",
    "0001000", "0010111", "0000011", "0000100", "0101000", "0101011", "0010011", "0100100",
    "0011000", "00000010", "00000011", "00011010", "00011011", "00010010", "00010011", "00010100",
    "00010101", "00010110", "00010111", "00101000", "00101001", "00101010", "00101011", "00101100",
    "00101101", "00000100", "00000101", "00001010", "00001011", "01010010", "01010011", "01010100",
    "01010101", "00100100", "00100101", "01011000", "01011001", "01011010", "01011011", "01001010",
    "01001011", "00110010", "00110011", "00110100",
};
const char *const kBlackTerminating[64] = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011", "000101", "000100", "0000100",
    "0000101", "0000111", "00000100", "00000111", "000011000", "0000010111", "0000011000",
    "0000001000", "00001100111", "00001101000", "00001101100", "00000110111", "00000101000",
    "00000010111", "00000011000", "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};
// Make-up code words by run length / 64 - 1: 64 to 1728 per colour (table 3),
// then 1792 to 2560 for both colours (table 3a).
const char *const kWhiteMakeUp[27] = {
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101",
    "01101000", "01100111", "011001100", "011001101", "011010010", "011010011", "011010100",
    "011010101", "011010110", "011010111", "011011000", "011011001", "011011010", "011011011",
    "010011000", "010011001", "010011010", "011000", "010011011",
};
const char *const kBlackMakeUp[27] = {
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011",
    "0000001001100", "0000001001101", "0000001110010", "0000001110011", "0000001110100",
    "0000001110101", "0000001110110", "0000001110111", "0000001010010", "0000001010011",
    "0000001010100", "0000001010101", "0000001011010", "0000001011011", "0000001100100",
    "0000001100101",
};
const char *const kExtendedMakeUp[13] = {
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111",
};
// Once eight zeros are read, only this word still matches, so a twelfth zero in place of its final
// 1 is an invalid code; extra fill zeros are not skipped.
const char kEndOfLine[] = "000000000001";

// Every code word of one colour with what it stands for; -1 is EOL.
struct Word {
    const char *text;
    int32_t length;
};

// Fills exactly 64 + 27 + 13 + 1 = 105 entries, the size callers must provide. No length occurs
// twice, so a search by length has at most one match.
uint32_t Words(bool black, Word *words) {
    uint32_t n = 0;
    for (int32_t i = 0; i < 64; i++) words[n++] = {black ? kBlackTerminating[i] : kWhiteTerminating[i], i};
    for (int32_t i = 0; i < 27; i++) words[n++] = {black ? kBlackMakeUp[i] : kWhiteMakeUp[i], 64 * (i + 1)};
    for (int32_t i = 0; i < 13; i++) words[n++] = {kExtendedMakeUp[i], 1792 + 64 * i};
    words[n++] = {kEndOfLine, -1};
    return n;
}

// The unread bits of a bit reader seen as one string: the bits of `current`
// still unread, then every byte up to inputEnd.
struct BitString {
    const FaxBitReader *reader;
    // Fixed when the string is set up; taken may reach it but not pass it.
    uint64_t size;
    uint64_t taken;
};

// The caller keeps index below size, as nothing here checks it. Unread bits sit at the top of
// current, so index 0 is its bit 7.
int Bit(const BitString &s, uint64_t index) {
    const FaxBitReader &r = *s.reader;
    if (index < r.bitsLeft) return (r.current >> (7 - index)) & 1;
    uint64_t at = index - r.bitsLeft;
    return (r.inputPosition[at / 8] >> (7 - at % 8)) & 1;
}

// Moves the reader past the first `count` bits of the string.
void Consume(FaxBitReader *r, uint64_t count) {
    if (count <= r->bitsLeft) {
        // The next unread bit must end up at bit 7, and the mask drops the bits already used.
        r->current = (r->current << count) & 0xFF;
        r->bitsLeft -= static_cast<uint32_t>(count);
        return;
    }
    uint64_t beyond = count - r->bitsLeft;     // bits taken from fetched bytes
    // Rounded up, since a partly used byte counts as fetched. With 3 bits left and count 13,
    // beyond is 10, fetched is 2 and 6 bits stay unread.
    uint64_t fetched = (beyond + 7) / 8;
    r->inputPosition += fetched;
    uint32_t unread = static_cast<uint32_t>(fetched * 8 - beyond);
    r->bitsLeft = unread;
    // The last fetched byte's unread low bits move to the top, as Bit expects.
    r->current = unread == 0 ? 0 : (static_cast<uint32_t>(r->inputPosition[-1]) << (8 - unread)) & 0xFF;
}

}  // namespace

// A length with no single code word, such as 100, matches nothing and gives null.
const char *ReferenceRunCodeWord(bool black, int32_t length) {
    Word words[105];
    uint32_t n = Words(black, words);
    for (uint32_t i = 0; i < n; i++)
        if (words[i].length == length) return words[i].text;
    return nullptr;
}

// A white run of 200 is 010111 (192) followed by 10011 (8).
int32_t ReferenceReadRunLength(FaxRowState *state, bool black) {
    Word words[105];
    const uint32_t wordCount = Words(black, words);
    BitString s = {&state->bits,
                   state->bits.bitsLeft + 8ull * static_cast<uint64_t>(state->bits.inputEnd -
                                                                       state->bits.inputPosition),
                   0};
    uint64_t total = 0;   // pixels of the make-up codes read so far
    int32_t result;
    for (;;) {
        // Take bits one by one, keeping the code words that begin with the
        // bits taken, until one of them is complete or none is left.
        Word candidates[105];
        uint32_t count = wordCount;
        memcpy(candidates, words, sizeof candidates);
        int32_t found = -2;   // -2: no complete word yet
        bool invalid = false;
        for (uint32_t size = 0; found == -2 && !invalid; size++) {
            // Tested before each bit, so a word ending on the last bit still counts. After a
            // make-up code there, the next round stops here and the total is dropped.
            if (s.taken == s.size) {
                Consume(&state->bits, s.taken);
                return RUN_OUT_OF_INPUT;
            }
            char bit = Bit(s, s.taken++) ? '1' : '0';
            uint32_t kept = 0;
            for (uint32_t i = 0; i < count; i++) {
                // The index stays within the text: a kept word that ends at this bit sets found,
                // which ends the loop.
                if (candidates[i].text[size] != bit) continue;
                if (candidates[i].text[size + 1] == '\0') found = candidates[i].length;
                candidates[kept++] = candidates[i];
            }
            count = kept;
            invalid = count == 0;
        }
        if (invalid) {
            result = RUN_INVALID_CODE;
            break;
        }
        // EOL gives the whole remaining width, whatever make-up codes came before it.
        if (found == -1) {
            result = static_cast<int32_t>(state->remaining);
            break;
        }
        total += static_cast<uint64_t>(found);
        // Checked after every code, so a make-up code that is too long fails before its
        // terminating code is read.
        if (total > state->remaining) {
            result = RUN_TOO_LONG;
            break;
        }
        // Only a terminating code ends the run, so exactly 64 pixels need the make-up code and
        // then the code for 0.
        if (found < 64) {
            result = static_cast<int32_t>(total);
            break;
        }
    }
    // Invalid and too-long runs also move the reader, past the bit or code that decided the
    // result.
    Consume(&state->bits, s.taken);
    return result;
}
