// Reading an input that has no size to ask for (a pipe, a device), for both
// platforms: the bytes are gathered under the filter's size limit.
#include <algorithm>

#include "tool_io.h"

const char *const kInputTooLarge = sizeof(size_t) >= 8 ? "larger than 64 PiB" : "larger than 4 GiB";

namespace {

// A TIFF's first 9 bytes decide some failures whatever follows: more than 8
// bytes whose byte-order mark or version is wrong are refused for that alone,
// so a stream that is plainly no TIFF (/dev/zero, say) is not read on.
bool FirstBytesDecide(const uint8_t *bytes) {
    bool little = bytes[0] == 'I' && bytes[1] == 'I';
    bool big = bytes[0] == 'M' && bytes[1] == 'M';
    if (!little && !big) return true;
    unsigned version = little ? bytes[2] | (bytes[3] << 8) : (bytes[2] << 8) | bytes[3];
    return version != 42;
}

}  // namespace

bool GatherStream(const StreamReader &readSome, InputBytes *input, std::string *reason) {
    std::vector<uint8_t> &bytes = input->stream;
    size_t used = 0;
    for (;;) {
        if (bytes.size() - used < 65536) {
            size_t grown = std::max<size_t>(bytes.size() * 2, 1 << 20);
            bytes.resize(static_cast<size_t>(std::min<uint64_t>(grown, kInputLimit + 1)));
        }
        size_t got = 0;
        if (!readSome(bytes.data() + used, bytes.size() - used, &got, reason)) return false;
        if (got == 0) break;
        used += got;
        if (used > kInputLimit) {
            *reason = kInputTooLarge;
            return false;
        }
        if (used >= 9 && used - got < 9 && FirstBytesDecide(bytes.data())) {
            used = 9;
            break;
        }
    }
    bytes.resize(used);
    bytes.shrink_to_fit();
    input->data = bytes.data();
    input->size = used;
    return true;
}
