// Fuzz target: PrepareSampleConverter and ConvertSampleBlock over layouts and
// blocks chosen by the input's first bytes, the rest being the samples. The
// planes, the ColorMap and the DIB are heap blocks of their exact sizes, so
// that the address sanitizer sees any read or write outside them. A block the
// target itself finds sound must convert; one that is not must be refused
// with nothing written; the DIB's row padding is never written; the fast
// conversions give the plain per-sample conversion's bytes. Samples shown
// over their range are measured over the first block before either converts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bitmap/samples.h"
#include "tiff/tags.h"

namespace {

struct Bytes {
    const uint8_t *data;
    size_t size;
    size_t at;
    uint32_t Next() { return at < size ? data[at++] : 0; }
};

const uint32_t kPhotometrics[] = {kPhotometricWhiteIsZero, kPhotometricBlackIsZero,
                                  kPhotometricRgb, kPhotometricPalette, kPhotometricSeparated,
                                  kPhotometricYCbCr, kPhotometricCieLab, kPhotometricMask};
const uint32_t kBits[] = {1, 2, 4, 8, 16, 3, 32, 0, 24, 64, 12, 10, 7, 15, 17, 5};
const uint32_t kSubsampling[] = {1, 2, 4, 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 24 || size > 200000) return 0;
    Bytes in = {data, size, 0};
    SampleLayout layout;
    memset(&layout, 0, sizeof(layout));
    layout.width = 1 + in.Next() % 48;
    layout.height = 1 + in.Next() % 48;
    layout.orientation = in.Next() % 10;
    layout.photometric = kPhotometrics[in.Next() % 8];
    layout.bitsPerSample = kBits[in.Next() % 16];
    layout.samplesPerPixel = 1 + in.Next() % 6;
    layout.alpha = in.Next() % 4;
    const uint32_t format = in.Next();
    layout.sampleFormat = 1 + format % 4;
    layout.nodataGiven = (format >> 2) & 1;
    layout.nodata = (double)(int8_t)in.Next();
    layout.planarConfiguration = 1 + in.Next() % 2;
    layout.inkSet = 1 + (in.Next() % 8 == 0);
    uint32_t pick = in.Next();
    layout.subsampling[0] = kSubsampling[pick & 3];
    layout.subsampling[1] = kSubsampling[(pick >> 2) & 3];
    if (pick & 0x10) {
        for (int i = 0; i < 3; i++) {
            layout.ycbcrCoefficients[i][0] = in.Next();
            layout.ycbcrCoefficients[i][1] = in.Next();
        }
    }
    if (pick & 0x20) {
        for (int i = 0; i < 6; i++) {
            layout.referenceBlackWhite[i][0] = in.Next();
            layout.referenceBlackWhite[i][1] = 1 + (in.Next() & 3);
        }
    }
    layout.background = in.Next() * 0x010101u ^ in.Next();
    uint32_t mapCount = layout.bitsPerSample <= 8 ? 1u << layout.bitsPerSample : 0;
    uint16_t *map = nullptr;
    if (layout.photometric == kPhotometricPalette && mapCount != 0 && (pick & 0x40) == 0) {
        map = static_cast<uint16_t *>(malloc(3 * mapCount * sizeof(uint16_t)));
        for (uint32_t i = 0; i < 3 * mapCount; i++) map[i] = (uint16_t)(in.Next() << (pick >> 7 ? 8 : 0));
        for (int c = 0; c < 3; c++) layout.colorMap[c] = map + c * mapCount;
    }

    SampleConverter converter;
    FilterReason reason = FILTER_REASON_NONE;
    FilterResult prepared = PrepareSampleConverter(&layout, &converter, &reason);
    free(map);   // the converter keeps no pointer to the ColorMap
    if (prepared != FILTER_OK) {
        if (prepared != FILTER_ERR_PIXEL_FORMAT || reason == FILTER_REASON_NONE) abort();
        if (converter.tables != nullptr) abort();
        ReleaseSampleConverter(&converter);
        return 0;
    }
    if (CheckSampleLayout(&layout, nullptr) != FILTER_OK) abort();
    size_t dibSize = (size_t)converter.dibStride * converter.dibHeight;
    uint8_t *dib = static_cast<uint8_t *>(malloc(dibSize));
    memset(dib, 0xA5, dibSize);
    uint8_t *plain = static_cast<uint8_t *>(malloc(dibSize));
    memset(plain, 0xA5, dibSize);
    SampleConverter reference = converter;
    reference.reference = 1;

    // Two blocks, each with its own position, size and slack.
    for (int b = 0; b < 2; b++) {
        SampleBlock block;
        memset(&block, 0, sizeof(block));
        block.width = 1 + in.Next() % 64;
        block.rows = in.Next() % 64;
        block.x = in.Next() % 64;
        block.y = in.Next() % 64;
        uint32_t slack = in.Next() % 8;
        uint32_t shortBy = in.Next() % 16 == 0 ? 1 + in.Next() % 4 : 0;
        uint32_t rowBytes = 0;
        if (!SampleRowBytes(&layout, block.width, &rowBytes)) abort();
        block.stride = rowBytes + slack;
        if (in.Next() % 16 == 0 && block.stride > 0) block.stride -= 1 + in.Next() % block.stride;
        uint32_t perUnit = SampleRowsPerUnit(&layout);
        uint32_t units = (block.rows + perUnit - 1) / perUnit;
        uint64_t needed = units == 0 ? 0 : (uint64_t)(units - 1) * block.stride + rowBytes;
        uint64_t held = needed >= shortBy ? needed - shortBy : 0;
        block.planeSize = (uint32_t)held;
        bool planar = layout.planarConfiguration == 2;
        uint32_t planes = planar ? converter.planesUsed : 1;
        uint8_t *blocks[kMaxSamplePlanes] = {};
        for (uint32_t p = 0; p < planes; p++) {
            blocks[p] = static_cast<uint8_t *>(malloc(held ? held : 1));
            for (uint64_t i = 0; i < held; i++) blocks[p][i] = (uint8_t)in.Next();
            block.planes[p] = blocks[p];
        }
        bool sound = block.rows == 0 || (block.stride >= rowBytes && needed <= held);
        if (b == 0 && SampleRangeNeeded(&converter)) {
            SampleRange range;
            memset(&range, 0, sizeof range);
            if ((MeasureSampleBlock(&converter, &block, &range) == FILTER_OK) != sound) abort();
            if (range.found != 0 && !(range.low <= range.high)) abort();
            SetSampleRange(&converter, &range);
            SetSampleRange(&reference, &range);
        }
        uint8_t *before = static_cast<uint8_t *>(malloc(dibSize));
        memcpy(before, dib, dibSize);
        FilterResult result = ConvertSampleBlock(&converter, &block, dib);
        if (sound != (result == FILTER_OK)) abort();
        if (ConvertSampleBlock(&reference, &block, plain) != result) abort();
        if (memcmp(dib, plain, dibSize) != 0) abort();
        if (result != FILTER_OK && (result != FILTER_ERR_OUT_OF_RANGE || memcmp(before, dib, dibSize) != 0)) abort();
        free(before);
        for (uint32_t p = 0; p < planes; p++) free(blocks[p]);
    }
    for (uint32_t row = 0; row < converter.dibHeight; row++) {
        for (uint32_t pad = 3 * converter.dibWidth; pad < converter.dibStride; pad++) {
            if (dib[(size_t)row * converter.dibStride + pad] != 0xA5) abort();
        }
    }
    free(plain);
    free(dib);
    ReleaseSampleConverter(&converter);
    if (converter.tables != nullptr) abort();
    return 0;
}
