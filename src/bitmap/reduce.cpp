#include "bitmap/reduce.h"

#include <assert.h>
#include <string.h>

#include "base/heap.h"

// Source pixel i covers [i * tw, (i + 1) * tw) and target pixel x covers
// [x * sw, (x + 1) * sw) on one axis measured in units of 1 / (sw * tw) of the
// picture: the shares are whole numbers, and each target pixel's weights add
// up to sw x sh exactly.
FilterResult ReduceByAreaAverage(const PixelRows *source, const PixelRows *target) {
    assert(source->channels == target->channels);
    assert(target->width != 0 && target->height != 0);
    assert(target->width <= source->width && target->height <= source->height);
    const uint32_t channels = source->channels;
    const uint64_t sw = source->width, sh = source->height;
    const uint64_t tw = target->width, th = target->height;
    // One row of column sums of the current target row, and one source row
    // reduced across.
    const uint32_t sums = target->width * channels;
    uint64_t *rowSums = static_cast<uint64_t *>(AllocateBlock(sums, 2 * sizeof(uint64_t), 0));
    if (rowSums == nullptr) return FILTER_ERR_NO_MEMORY;
    uint64_t *across = rowSums + sums;
    memset(rowSums, 0, (size_t)sums * sizeof(uint64_t));
    const uint64_t total = sw * sh;
    uint32_t y = 0;   // the target row being summed
    for (uint32_t row = 0; row < source->height; row++) {
        // The row across: each source pixel's share of each target pixel it touches.
        memset(across, 0, (size_t)sums * sizeof(uint64_t));
        const uint8_t *in = source->bits + (size_t)row * source->stride;
        uint32_t x = 0;
        for (uint32_t i = 0; i < source->width; i++, in += channels) {
            uint64_t from = i * tw;
            const uint64_t to = from + tw;
            while (from < to) {
                const uint64_t end = (x + 1) * sw < to ? (x + 1) * sw : to;
                const uint64_t share = end - from;
                for (uint32_t c = 0; c < channels; c++) across[x * channels + c] += in[c] * share;
                from = end;
                if (end == (x + 1) * sw) x++;
            }
        }
        // Its share of each target row it touches.
        uint64_t from = row * th;
        const uint64_t to = from + th;
        while (from < to) {
            const uint64_t end = (y + 1) * sh < to ? (y + 1) * sh : to;
            const uint64_t share = end - from;
            for (uint32_t k = 0; k < sums; k++) rowSums[k] += across[k] * share;
            from = end;
            if (end == (y + 1) * sh) {
                uint8_t *out = target->bits + (size_t)y * target->stride;
                for (uint32_t k = 0; k < sums; k++)
                    out[k] = static_cast<uint8_t>((rowSums[k] + total / 2) / total);
                memset(rowSums, 0, (size_t)sums * sizeof(uint64_t));
                y++;
            }
        }
    }
    ReleaseBlock(rowSums);
    return FILTER_OK;
}
