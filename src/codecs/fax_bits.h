// The bit reader of the fax codecs: modified Huffman rows (codecs/fax.h) and
// T.4 and T.6 segments (codecs/ccitt.h) read their codes through it.
//
// Contract. Bytes are fetched one at a time from inputPosition, never at or
// past inputEnd; the bits of a byte are taken most significant first. The
// unread bits of the last fetched byte stand at the top of `current`
// (the next one in bit 7), with zeros below them:
//   bitsLeft <= 8, current <= 0xFF, current & (0xFF >> bitsLeft) == 0.
// A reader at a byte boundary has bitsLeft 0, so that its next bit fetches
// a byte. The functions below keep the invariant; a hot loop copies the
// record into a local and writes it back once.
#ifndef TIFFFILTER_CODECS_FAX_BITS_H
#define TIFFFILTER_CODECS_FAX_BITS_H

#include <assert.h>
#include <stdint.h>

struct FaxBitReader {
    const uint8_t *inputPosition;   // next input byte not yet fetched
    const uint8_t *inputEnd;        // just past the last byte that may be fetched
    uint32_t bitsLeft;              // unread bits of current, 0 to 8
    uint32_t current;               // the unread bits, the next one in bit 7
};

inline FaxBitReader StartFaxBits(const uint8_t *input, const uint8_t *inputEnd) {
    return FaxBitReader{input, inputEnd, 0, 0};
}

inline void AssertFaxBits(const FaxBitReader &bits) {
    assert(bits.bitsLeft <= 8 && bits.current <= 0xFF);
    assert((bits.current & (0xFFu >> bits.bitsLeft)) == 0);
    assert(bits.inputPosition <= bits.inputEnd);
    (void)bits;
}

// True when eight more bits can be looked at without passing the input.
inline bool HasFaxByte(const FaxBitReader &bits) {
    return bits.bitsLeft == 8 || bits.inputPosition != bits.inputEnd;
}

// The next eight bits, first bit in bit 7, without taking them. Only after
// HasFaxByte.
inline uint32_t PeekFaxByte(const FaxBitReader &bits) {
    uint32_t next = bits.bitsLeft == 8 ? 0 : *bits.inputPosition;
    return (bits.current | next >> bits.bitsLeft) & 0xFF;
}

// Takes `count` (at most 8) of the bits PeekFaxByte showed.
inline void SkipFaxBits(FaxBitReader *bits, uint32_t count) {
    assert(count <= 8);
    if (count <= bits->bitsLeft) {
        bits->current = (bits->current << count) & 0xFF;
        bits->bitsLeft -= count;
    } else {
        // The bits run into the next byte, which is now fetched.
        uint32_t next = *bits->inputPosition++;
        bits->current = (next << (count - bits->bitsLeft)) & 0xFF;
        bits->bitsLeft = 8 - (count - bits->bitsLeft);
    }
}

// The bits that remain: up to 8 of them in *window (first in bit 7, zeros
// past the end of the input), and how many of those are real.
inline uint32_t PeekFaxBits(const FaxBitReader &bits, uint32_t *window) {
    if (bits.inputPosition == bits.inputEnd) {
        *window = bits.current;
        return bits.bitsLeft;
    }
    *window = PeekFaxByte(bits);
    return 8;
}

// Takes one bit: 0 or 1, or -1 when the input has none left (nothing moves).
inline int32_t TakeFaxBit(FaxBitReader *bits) {
    if (bits->bitsLeft == 0) {
        if (bits->inputPosition == bits->inputEnd) return -1;
        bits->current = *bits->inputPosition++;
        bits->bitsLeft = 8;
    }
    int32_t bit = static_cast<int32_t>(bits->current >> 7 & 1);
    bits->current = (bits->current << 1) & 0xFF;
    bits->bitsLeft--;
    return bit;
}

// Drops the unread bits of the current byte: the next bit starts a byte.
inline void AlignFaxBits(FaxBitReader *bits) {
    bits->bitsLeft = 0;
    bits->current = 0;
}

// Bits not yet taken, the unread ones of current included.
inline uint64_t FaxBitsRemaining(const FaxBitReader &bits) {
    return bits.bitsLeft + 8ull * static_cast<uint64_t>(bits.inputEnd - bits.inputPosition);
}

// The next sixteen bits, first bit in bit 15, zeros past the end of the
// input, without taking them; reads at most the two bytes after current.
inline uint32_t PeekFaxBits16(const FaxBitReader &bits) {
    uint32_t ahead = 0;
    const uint8_t *at = bits.inputPosition;
    if (at != bits.inputEnd) ahead = static_cast<uint32_t>(*at++) << 16;
    if (at != bits.inputEnd) ahead |= static_cast<uint32_t>(*at) << 8;
    return (bits.current << 8 | ahead >> (8 + bits.bitsLeft)) & 0xFFFF;
}

// Takes `count` bits (at most 16), no more than FaxBitsRemaining.
inline void TakeFaxBits(FaxBitReader *bits, uint32_t count) {
    assert(count <= 16 && count <= FaxBitsRemaining(*bits));
    if (count <= bits->bitsLeft) {
        bits->current = (bits->current << count) & 0xFF;
        bits->bitsLeft -= count;
        return;
    }
    // Past the byte in hand: a whole byte passed over when more than eight
    // bits are still wanted, then the byte the last of them come from.
    uint32_t beyond = count - bits->bitsLeft;
    uint32_t passed = beyond > 8 ? 1 : 0;
    bits->inputPosition += passed;
    uint32_t used = beyond - 8 * passed;
    bits->current = (static_cast<uint32_t>(*bits->inputPosition++) << used) & 0xFF;
    bits->bitsLeft = 8 - used;
}

// True when no bit is left to take.
inline bool FaxBitsExhausted(const FaxBitReader &bits) {
    return bits.bitsLeft == 0 && bits.inputPosition == bits.inputEnd;
}

#endif
