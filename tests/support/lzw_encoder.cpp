#include "support/lzw_encoder.h"

#include <stddef.h>

#include <map>
#include <utility>

std::vector<uint8_t> PackLzwCodes(const std::vector<uint16_t> &codes) {
    std::vector<uint8_t> out;
    uint64_t accumulator = 0;
    uint32_t held = 0;
    uint32_t width = 9;
    uint32_t limit = 512;
    uint32_t counter = 258;
    for (uint16_t code : codes) {
        accumulator = accumulator << width | code;
        held += width;
        while (held >= 8) {
            held -= 8;
            out.push_back(static_cast<uint8_t>(accumulator >> held));
        }
        if (code == kClear) {
            width = 9;
            limit = 512;
            counter = 258;
        } else if (++counter == limit && width < 12) {
            // A stream that runs past 12 bits is refused by any decoder;
            // it is written on at 12 bits.
            width++;
            limit *= 2;
        }
    }
    if (held > 0) out.push_back(static_cast<uint8_t>(accumulator << (8 - held)));
    return out;
}

std::vector<uint16_t> EncodeLzwCodes(const std::vector<uint8_t> &data,
                                     const LzwEncoderOptions &options) {
    std::vector<uint16_t> codes{kClear};
    if (data.empty()) {
        if (options.endOfInformation) codes.push_back(kEnd);
        return codes;
    }
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
    uint32_t nextCode = 258;
    uint32_t current = data[0];
    for (size_t i = 1; i < data.size(); i++) {
        auto found = table.find({current, data[i]});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        codes.push_back(static_cast<uint16_t>(current));
        table[{current, data[i]}] = nextCode++;
        if (nextCode == options.clearAtEntries) {
            codes.push_back(kClear);
            table.clear();
            nextCode = 258;
        }
        current = data[i];
    }
    codes.push_back(static_cast<uint16_t>(current));
    if (options.endOfInformation) codes.push_back(kEnd);
    return codes;
}

std::vector<uint8_t> EncodeLzw(const std::vector<uint8_t> &data, const LzwEncoderOptions &options) {
    return PackLzwCodes(EncodeLzwCodes(data, options));
}
