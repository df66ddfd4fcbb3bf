#include "bitmap/reduce.h"

#include <assert.h>
#include <string.h>

#include "base/heap.h"
#include "base/workers.h"

namespace {

struct Band {
    const PixelRows *source;
    const PixelRows *target;
    uint32_t step;
    uint64_t fullWidth, fullHeight;
    uint32_t firstRow, endRow;   // the target rows of the band
    uint64_t *sums;              // two rows of sums: the target row's, and one source row's
    FilterResult result;
};

// Source pixel i stands, on each axis, for the full picture's pixels
// [i * step, min((i + 1) * step, full)), and target pixel x for
// [x * full / t, (x + 1) * full / t); measured in units of 1 / t of a full
// pixel the shares are whole numbers, and each target pixel's weights add up
// to fullWidth x fullHeight exactly. A band of target rows reads the source
// rows under it; a source row on the band's edge gives each side its share.
void ReduceBand(void *argument) {
    Band *band = static_cast<Band *>(argument);
    const PixelRows *source = band->source;
    const PixelRows *target = band->target;
    const uint32_t channels = source->channels;
    const uint64_t fw = band->fullWidth, fh = band->fullHeight, step = band->step;
    const uint64_t tw = target->width, th = target->height;
    const uint32_t sums = target->width * channels;
    uint64_t *rowSums = band->sums;
    uint64_t *across = band->sums + sums;
    memset(rowSums, 0, (size_t)sums * sizeof(uint64_t));
    const uint64_t total = fw * fh;
    const uint64_t bandFrom = band->firstRow * fh, bandTo = band->endRow * fh;
    uint32_t y = band->firstRow;
    uint32_t row = static_cast<uint32_t>(bandFrom / (step * th));
    for (; row < source->height && y < band->endRow; row++) {
        uint64_t from = (uint64_t)row * step * th;
        const uint64_t last = (uint64_t)(row + 1) * step;
        uint64_t to = (last < fh ? last : fh) * th;
        if (from < bandFrom) from = bandFrom;
        if (to > bandTo) to = bandTo;
        if (from >= to) continue;
        // The row across: each source pixel's share of each target pixel it touches.
        memset(across, 0, (size_t)sums * sizeof(uint64_t));
        const uint8_t *in = source->bits + (size_t)row * source->stride;
        uint32_t x = 0;
        for (uint32_t i = 0; i < source->width; i++, in += channels) {
            uint64_t left = (uint64_t)i * step * tw;
            const uint64_t lastColumn = (uint64_t)(i + 1) * step;
            const uint64_t right = (lastColumn < fw ? lastColumn : fw) * tw;
            while (left < right) {
                const uint64_t end = (x + 1) * fw < right ? (x + 1) * fw : right;
                const uint64_t share = end - left;
                for (uint32_t c = 0; c < channels; c++) across[x * channels + c] += in[c] * share;
                left = end;
                if (end == (x + 1) * fw) x++;
            }
        }
        // Its share of each target row of the band it touches.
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
    band->result = FILTER_OK;
}

}  // namespace

FilterResult ReduceScaledByAreaAverage(const PixelRows *source, uint32_t step, uint32_t fullWidth,
                                       uint32_t fullHeight, const PixelRows *target,
                                       uint32_t threads) {
    assert(source->channels == target->channels && step >= 1);
    assert(target->width != 0 && target->height != 0);
    assert(target->width <= fullWidth && target->height <= fullHeight);
    assert((uint64_t)source->width * step >= fullWidth && (uint64_t)(source->width - 1) * step < fullWidth);
    assert((uint64_t)source->height * step >= fullHeight && (uint64_t)(source->height - 1) * step < fullHeight);
    // Bands of target rows side by side, each with rows of sums of its own;
    // a band is worth a thread from a few rows on.
    uint32_t count = threads > 1 ? threads : 1;
    if (count > kMaxJobs) count = kMaxJobs;
    if (count > target->height / 4) count = target->height / 4 > 0 ? target->height / 4 : 1;
    const uint32_t sums = target->width * source->channels;
    uint64_t *blocks = static_cast<uint64_t *>(AllocateBlock(count * 2, sums * sizeof(uint64_t), 0));
    if (blocks == nullptr) return FILTER_ERR_NO_MEMORY;
    Band bands[kMaxJobs];
    void *arguments[kMaxJobs];
    for (uint32_t b = 0; b < count; b++) {
        bands[b] = {source, target, step, fullWidth, fullHeight,
                    static_cast<uint32_t>((uint64_t)target->height * b / count),
                    static_cast<uint32_t>((uint64_t)target->height * (b + 1) / count),
                    blocks + (size_t)b * 2 * sums, FILTER_ERR_NO_MEMORY};
        arguments[b] = &bands[b];
    }
    RunJobs(count, ReduceBand, arguments);
    ReleaseBlock(blocks);
    return FILTER_OK;
}

FilterResult ReduceByAreaAverage(const PixelRows *source, const PixelRows *target) {
    return ReduceScaledByAreaAverage(source, 1, source->width, source->height, target, 1);
}
