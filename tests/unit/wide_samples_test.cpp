// Signed, floating-point and CIELab samples through the sample converter,
// with the levels written out: the same bytes in every build (32- and 64-bit,
// under Wine too). The CIELab triples are ones whose light falls near the
// edge of a step, taken from libtiff's RGBA reading; the differential tests
// compare whole images with libtiff.
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "bitmap/samples.h"
#include "tiff/tags.h"

namespace {

SampleLayout Layout(uint32_t width, uint32_t photometric, uint32_t format, uint32_t bits, uint32_t samples) {
    SampleLayout layout;
    memset(&layout, 0, sizeof(layout));
    layout.width = width;
    layout.height = 1;
    layout.orientation = 1;
    layout.photometric = photometric;
    layout.bitsPerSample = bits;
    layout.samplesPerPixel = samples;
    layout.sampleFormat = format;
    layout.planarConfiguration = 1;
    layout.inkSet = 1;
    layout.subsampling[0] = layout.subsampling[1] = 1;
    layout.background = 0xFFFFFF;
    return layout;
}

// One row through the converter, measured first where a range is needed;
// blue, green, red.
std::vector<uint8_t> Convert(const SampleLayout &layout, const std::vector<uint8_t> &row) {
    SampleConverter converter;
    FilterReason reason = FILTER_REASON_NONE;
    EXPECT_EQ(PrepareSampleConverter(&layout, &converter, &reason), FILTER_OK);
    SampleBlock block;
    memset(&block, 0, sizeof(block));
    block.planes[0] = row.data();
    block.planeSize = static_cast<uint32_t>(row.size());
    block.stride = static_cast<uint32_t>(row.size());
    block.width = layout.width;
    block.rows = 1;
    if (SampleRangeNeeded(&converter)) {
        SampleRange range;
        memset(&range, 0, sizeof(range));
        EXPECT_EQ(MeasureSampleBlock(&converter, &block, &range), FILTER_OK);
        SetSampleRange(&converter, &range);
    }
    std::vector<uint8_t> dib(converter.dibStride, 0);
    EXPECT_EQ(ConvertSampleBlock(&converter, &block, dib.data()), FILTER_OK);
    ReleaseSampleConverter(&converter);
    dib.resize(3 * layout.width);
    return dib;
}

TEST(WideSamples, CieLabLevelsAreLibtiffs) {
    struct Triple {
        int lab[3];
        uint8_t rgb[3];
    };
    const Triple triples[] = {
        {{0, -91, -27}, {0, 40, 30}},   {{0, -82, 80}, {0, 33, 0}},       {{0, -72, 1}, {0, 32, 0}},
        {{0, -41, -30}, {0, 0, 37}},    {{1, 106, 14}, {109, 0, 0}},      {{128, 0, 0}, {133, 123, 107}},
        {{255, 0, 0}, {255, 252, 222}}, {{200, 20, -20}, {233, 183, 204}}, {{90, -128, 127}, {0, 114, 0}},
        {{30, 127, -128}, {81, 0, 205}},
    };
    const uint32_t count = sizeof(triples) / sizeof(triples[0]);
    std::vector<uint8_t> row;
    for (const Triple &t : triples)
        for (int k = 0; k < 3; k++) row.push_back(static_cast<uint8_t>(t.lab[k]));
    const std::vector<uint8_t> bgr = Convert(Layout(count, kPhotometricCieLab, 1, 8, 3), row);
    for (uint32_t i = 0; i < count; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bgr[3 * i + 2], triples[i].rgb[0]);
        EXPECT_EQ(bgr[3 * i + 1], triples[i].rgb[1]);
        EXPECT_EQ(bgr[3 * i], triples[i].rgb[2]);
    }
}

std::vector<uint8_t> Floats(const std::vector<float> &values) {
    std::vector<uint8_t> bytes(4 * values.size());
    memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> Grays(const std::vector<uint8_t> &bgr) {
    std::vector<uint8_t> levels;
    for (size_t i = 0; i < bgr.size(); i += 3) levels.push_back(bgr[i]);
    return levels;
}

TEST(WideSamples, LevelsOfEachRule) {
    struct Case {
        const char *name;
        std::vector<float> values;
        const char *nodata;
        std::vector<uint8_t> levels;
    };
    const float nan = NAN, inf = INFINITY;
    const Case cases[] = {
        // floor(v x 255 + 1/2) within [0, 1]
        {"unit", {0.0f, 0.5f, 1.0f, 0.25f, 0.002f}, nullptr, {0, 128, 255, 64, 1}},
        // (v - 10) x 255 / 20 + 1/2: 0, 63.75 -> 64, 127.5 -> 128, 255
        {"stretched", {10.0f, 15.0f, 20.0f, 30.0f}, nullptr, {0, 64, 128, 255}},
        // no data white and out of the range
        {"no data", {nan, -9999.0f, 0.0f, 2.0f, inf, -inf}, "-9999", {255, 255, 0, 255, 255, 255}},
        {"one value", {7.0f, 7.0f, nan}, nullptr, {128, 128, 255}},
        {"all no data", {nan, nan}, nullptr, {255, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SampleLayout layout = Layout(static_cast<uint32_t>(c.values.size()), kPhotometricBlackIsZero, 3, 32, 1);
        if (c.nodata != nullptr) {
            layout.nodataGiven = 1;
            layout.nodata = atof(c.nodata);
        }
        EXPECT_EQ(Grays(Convert(layout, Floats(c.values))), c.levels);
    }
    // Signed 16-bit: -100 .. 100, (v + 100) x 255 / 200 + 1/2.
    std::vector<uint8_t> row;
    for (int16_t v : {-100, -80, 0, 20, 100}) {
        row.push_back(static_cast<uint8_t>(v & 0xFF));
        row.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    SampleLayout layout = Layout(5, kPhotometricBlackIsZero, 2, 16, 1);
    EXPECT_EQ(Grays(Convert(layout, row)), (std::vector<uint8_t>{0, 26, 128, 153, 255}));
}

}  // namespace
