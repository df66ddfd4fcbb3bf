#include "codecs/thunderscan.h"

#include <assert.h>
#include <string.h>

namespace {

// The 2-bit and 3-bit deltas; kNone marks the code that gives no pixel.
const int kNone = 99;
const int kTwoBitDeltas[4] = {0, 1, kNone, -1};
const int kThreeBitDeltas[8] = {0, 1, 2, 3, kNone, -3, -2, -1};

// One row's pixels, written a nibble at a time.
struct RowWriter {
    uint8_t *row;
    uint32_t count;
    uint32_t width;
    uint32_t last;
};

inline void Put(RowWriter *writer, uint32_t value) {
    writer->last = value & 15;
    if (writer->count == writer->width) return;
    uint8_t *byte = writer->row + writer->count / 2;
    if (writer->count & 1) *byte = static_cast<uint8_t>(*byte | writer->last);
    else *byte = static_cast<uint8_t>(writer->last << 4);
    writer->count++;
}

inline void PutDelta(RowWriter *writer, int delta) {
    if (delta != kNone) Put(writer, static_cast<uint32_t>(static_cast<int>(writer->last) + delta));
}

}  // namespace

uint32_t DecodeThunderScanRows(const uint8_t *data, uint32_t size, uint8_t *out,
                               uint32_t rowBytes, uint32_t width, uint32_t rows) {
    assert(rowBytes >= (width + 1) / 2);
    assert(data != nullptr || size == 0);
    memset(out, 0, static_cast<size_t>(rowBytes) * rows);
    uint32_t position = 0;
    for (uint32_t r = 0; r < rows && position < size; r++) {
        RowWriter writer = {out + static_cast<size_t>(r) * rowBytes, 0, width, 0};
        while (writer.count < width && position < size) {
            const uint32_t code = data[position++];
            switch (code >> 6) {
            case 0: {
                // A run is cut at the row's end: at most `width` pixels.
                uint32_t run = code & 63;
                const uint32_t room = width - writer.count;
                if (run > room) run = room;
                for (uint32_t i = 0; i < run; i++) Put(&writer, writer.last);
                break;
            }
            case 1:
                PutDelta(&writer, kTwoBitDeltas[(code >> 4) & 3]);
                PutDelta(&writer, kTwoBitDeltas[(code >> 2) & 3]);
                PutDelta(&writer, kTwoBitDeltas[code & 3]);
                break;
            case 2:
                PutDelta(&writer, kThreeBitDeltas[(code >> 3) & 7]);
                PutDelta(&writer, kThreeBitDeltas[code & 7]);
                break;
            default:
                Put(&writer, code);
                break;
            }
        }
    }
    return position;
}
