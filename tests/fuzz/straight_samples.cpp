// Fuzz target: the extended reader's straight samples over arbitrary bytes.
//
// The rows must come once each from the top, as many as the picture has,
// each of its row size; the conversion must catch no fault and leave no heap
// block behind. Where the picture has no alpha, its rows narrowed to 8 bits
// must be the 24-bit bitmap's pixels exactly: the two roads share the
// directory, the decoders and the arithmetic of narrowing.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "filter/extended.h"
#include "filter/straight.h"
#include "fuzz_input_copy.h"
#include "platform/posix/standin.h"

namespace {

void Fail(const char *what, FilterResult result) {
    fprintf(stderr, "straight samples (result %u): %s\n", result, what);
    abort();
}

struct Rows {
    StraightPicture picture;
    uint32_t next;
    bool disorder;
    std::vector<uint8_t> pixels;   // the rows as handed over
};

bool Take(void *context, const StraightPicture *picture, uint32_t y, const uint8_t *row) {
    Rows *rows = static_cast<Rows *>(context);
    if (y != rows->next++ || picture->rowBytes != rows->picture.rowBytes) rows->disorder = true;
    rows->pixels.insert(rows->pixels.end(), row, row + picture->rowBytes);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    standin::CapAllocationSize(32u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > UINT32_MAX) return 0;
    uint8_t *copy = CopyFuzzInput(data, size);
    if (copy == nullptr) return 0;
    const uint32_t length = static_cast<uint32_t>(size);
    const uint64_t blocks = standin::LiveHeapBlocks();
    const FilterOptions options = {sizeof(FilterOptions), FILTER_OPTION_EXTENDED,
                                   data[size - 1] % 2u, 0, 0, nullptr, 0, 0};
    const uint32_t depth = (data[0] & 1) ? 8 : 0;
    Rows rows;
    rows.next = 0;
    rows.disorder = false;
    FilterResult described = DescribeExtendedStraight(copy, length, &options, depth, &rows.picture,
                                                      nullptr);
    // A picture too large to gather here is only described.
    const uint64_t bytes = (uint64_t)rows.picture.rowBytes * rows.picture.height;
    if (described == FILTER_OK && rows.picture.channels != 0 && bytes <= (64u << 20)) {
        FilterReason reason = FILTER_REASON_NONE;
        FilterResult result =
            ConvertExtendedStraight(copy, length, &options, depth, Take, &rows, &reason);
        if (result == FILTER_ERR_FAULT) Fail("a fault was caught", result);
        if (rows.disorder) Fail("rows out of order, or of another size", result);
        if (result == FILTER_OK && rows.next != rows.picture.height)
            Fail("not every row was handed over", result);
        if (result != FILTER_OK && reason == FILTER_REASON_NONE && result != FILTER_ERR_UNRECOGNIZED)
            Fail("a failure without its reason", result);

        // Without alpha, in 8 bits: the bitmap's pixels.
        if (result == FILTER_OK && rows.picture.bits == 8 && rows.picture.channels % 2 == 1) {
            BitmapResult bitmap = {nullptr, 0, 0, 0};
            if (ConvertExtended(&bitmap, copy, length, &options) == FILTER_OK) {
                BITMAP section;
                if (GetObjectA(bitmap.bitmap, sizeof section, &section) != (int)sizeof section)
                    Fail("the bitmap cannot be read", result);
                const uint8_t *bits = static_cast<const uint8_t *>(section.bmBits);
                const uint32_t channels = rows.picture.channels;
                for (uint32_t y = 0; y < rows.picture.height; y++) {
                    for (uint32_t x = 0; x < rows.picture.width; x++) {
                        const uint8_t *pixel = bits + (size_t)y * section.bmWidthBytes + 3 * x;
                        const uint8_t *sample =
                            rows.pixels.data() + (size_t)y * rows.picture.rowBytes + channels * x;
                        const uint8_t red = sample[0];
                        const uint8_t green = channels == 1 ? sample[0] : sample[1];
                        const uint8_t blue = channels == 1 ? sample[0] : sample[2];
                        if (pixel[0] != blue || pixel[1] != green || pixel[2] != red)
                            Fail("a sample differs from the bitmap's pixel", result);
                    }
                }
                DeleteObject(bitmap.bitmap);
            }
        }
    }
    if (standin::LiveHeapBlocks() != blocks) Fail("heap blocks left behind", described);
    free(copy);
    return 0;
}
