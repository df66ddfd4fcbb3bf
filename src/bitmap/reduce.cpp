#include "bitmap/reduce.h"

#include <assert.h>
#include <string.h>

#include "base/heap.h"

// On each axis, source pixel i stands for the full picture's pixels
// [i * step, min((i + 1) * step, full)) and target pixel x for
// [x * full / t, (x + 1) * full / t); measured in units of 1 / t of a full
// pixel the shares are whole numbers, and each target pixel's weights add up
// to fullWidth x fullHeight exactly.
FilterResult ReduceScaledByAreaAverage(const PixelRows *source, uint32_t step, uint32_t fullWidth,
                                       uint32_t fullHeight, const PixelRows *target) {
    assert(source->channels == target->channels && step >= 1);
    assert(target->width != 0 && target->height != 0);
    assert(target->width <= fullWidth && target->height <= fullHeight);
    assert((uint64_t)source->width * step >= fullWidth && (uint64_t)(source->width - 1) * step < fullWidth);
    assert((uint64_t)source->height * step >= fullHeight && (uint64_t)(source->height - 1) * step < fullHeight);
    const uint32_t channels = source->channels;
    const uint64_t fw = fullWidth, fh = fullHeight;
    const uint64_t tw = target->width, th = target->height;
    // One row of column sums of the current target row, and one source row
    // reduced across.
    const uint32_t sums = target->width * channels;
    uint64_t *rowSums = static_cast<uint64_t *>(AllocateBlock(sums, 2 * sizeof(uint64_t), 0));
    if (rowSums == nullptr) return FILTER_ERR_NO_MEMORY;
    uint64_t *across = rowSums + sums;
    memset(rowSums, 0, (size_t)sums * sizeof(uint64_t));
    const uint64_t total = fw * fh;
    uint32_t y = 0;   // the target row being summed
    for (uint32_t row = 0; row < source->height; row++) {
        // The row across: each source pixel's share of each target pixel it touches.
        memset(across, 0, (size_t)sums * sizeof(uint64_t));
        const uint8_t *in = source->bits + (size_t)row * source->stride;
        uint32_t x = 0;
        for (uint32_t i = 0; i < source->width; i++, in += channels) {
            uint64_t from = (uint64_t)i * step * tw;
            const uint64_t last = (uint64_t)(i + 1) * step;
            const uint64_t to = (last < fw ? last : fw) * tw;
            while (from < to) {
                const uint64_t end = (x + 1) * fw < to ? (x + 1) * fw : to;
                const uint64_t share = end - from;
                for (uint32_t c = 0; c < channels; c++) across[x * channels + c] += in[c] * share;
                from = end;
                if (end == (x + 1) * fw) x++;
            }
        }
        // Its share of each target row it touches.
        uint64_t from = (uint64_t)row * step * th;
        const uint64_t last = (uint64_t)(row + 1) * step;
        const uint64_t to = (last < fh ? last : fh) * th;
        while (from < to) {
            const uint64_t end = (y + 1) * fh < to ? (y + 1) * fh : to;
            const uint64_t share = end - from;
            for (uint32_t k = 0; k < sums; k++) rowSums[k] += across[k] * share;
            from = end;
            if (end == (y + 1) * fh) {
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

FilterResult ReduceByAreaAverage(const PixelRows *source, const PixelRows *target) {
    return ReduceScaledByAreaAverage(source, 1, source->width, source->height, target);
}
