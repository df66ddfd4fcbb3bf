// Codes written out as text for the fax tests: "1000 011" -> bytes, the
// first bit in the most significant bit, the last byte padded with zeros;
// characters other than 0 and 1 only separate the codes.
#ifndef TIFFFILTER_TESTS_BIT_STRINGS_H
#define TIFFFILTER_TESTS_BIT_STRINGS_H

#include <stdint.h>

#include <string>
#include <vector>

inline std::vector<uint8_t> Bits(const std::string &text) {
    std::vector<uint8_t> out;
    int used = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (used % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
        used++;
    }
    return out;
}

#endif
