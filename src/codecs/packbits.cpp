#include "codecs/packbits.h"

#include <string.h>

int32_t DecodePackBitsRow(const uint8_t *input, uint32_t *position, uint8_t *output,
                          uint32_t outputOffset, uint32_t available, uint32_t wanted) {
    if (available < 2) return 0;
    const uint8_t *p = input + *position;
    uint32_t n = available;   // input bytes from p on
    uint8_t *out = output + outputOffset;
    uint32_t remaining = wanted;
    while (remaining > 0) {
        // A header with nothing behind it asks for more input, whatever its
        // value. Tested before the header is taken, since a run may have used
        // the input up exactly.
        if (n < 2) return 0;
        n -= 1;
        int32_t header = static_cast<int8_t>(*p++);
        if (header >= 0) {
            uint32_t count = static_cast<uint32_t>(header) + 1;
            // Missing input is reported before overflow of the row, so that a
            // literal cut by the end of a load is retried from a fresh one.
            if (count > n) return 0;
            if (count > remaining) return -1;
            memcpy(out, p, count);
            p += count;
            n -= count;
            out += count;
            remaining -= count;
        } else if (header != -128) {
            uint32_t count = static_cast<uint32_t>(1 - header);
            if (count > remaining) return -1;
            memset(out, *p, count);
            p += 1;
            n -= 1;
            out += count;
            remaining -= count;
        }
        // -128 is no operation: the header alone is consumed.
    }
    *position = static_cast<uint32_t>(p - input);
    return static_cast<int32_t>(wanted);
}
