// The sample converter's contract: what it refuses and why, the bounds of a
// block, the crop at the image's edges, and where each orientation puts a
// pixel. The pixels themselves are checked against libtiff in
// tests/differential/samples_differential_test.cpp.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "bitmap/samples.h"
#include "tiff/tags.h"

namespace {

SampleLayout Rgb8(uint32_t width, uint32_t height) {
    SampleLayout layout;
    memset(&layout, 0, sizeof(layout));
    layout.width = width;
    layout.height = height;
    layout.orientation = 1;
    layout.photometric = kPhotometricRgb;
    layout.bitsPerSample = 8;
    layout.samplesPerPixel = 3;
    layout.sampleFormat = 1;
    layout.planarConfiguration = 1;
    layout.inkSet = 1;
    layout.subsampling[0] = layout.subsampling[1] = 1;
    layout.background = 0xFFFFFF;
    return layout;
}

const uint16_t kMap[3][256] = {};

TEST(SampleLayoutCheck, RefusesWhatIsNotReadWithItsReason) {
    struct Case {
        const char *name;
        void (*change)(SampleLayout *);
        FilterReason reason;
    };
    const Case cases[] = {
        {"width 0", [](SampleLayout *l) { l->width = 0; }, FILTER_REASON_NO_SIZE},
        {"height 0", [](SampleLayout *l) { l->height = 0; }, FILTER_REASON_NO_SIZE},
        {"orientation 0", [](SampleLayout *l) { l->orientation = 0; }, FILTER_REASON_ORIENTATION},
        {"orientation 9", [](SampleLayout *l) { l->orientation = 9; }, FILTER_REASON_ORIENTATION},
        {"void samples", [](SampleLayout *l) { l->sampleFormat = 4; }, FILTER_REASON_SAMPLE_FORMAT},
        {"signed CMYK", [](SampleLayout *l) {
             l->photometric = kPhotometricSeparated;
             l->samplesPerPixel = 4;
             l->sampleFormat = 2;
         }, FILTER_REASON_SAMPLE_FORMAT},
        {"floating-point palette", [](SampleLayout *l) {
             l->photometric = kPhotometricPalette;
             l->samplesPerPixel = 1;
             l->bitsPerSample = 16;
             l->sampleFormat = 3;
         }, FILTER_REASON_SAMPLE_FORMAT},
        {"floating point of 8 bits", [](SampleLayout *l) { l->sampleFormat = 3; }, FILTER_REASON_BITS_PER_SAMPLE},
        {"signed of 64 bits", [](SampleLayout *l) {
             l->sampleFormat = 2;
             l->bitsPerSample = 64;
         }, FILTER_REASON_BITS_PER_SAMPLE},
        {"17 bits", [](SampleLayout *l) { l->bitsPerSample = 17; }, FILTER_REASON_BITS_PER_SAMPLE},
        {"64-bit unsigned", [](SampleLayout *l) { l->bitsPerSample = 64; }, FILTER_REASON_BITS_PER_SAMPLE},
        {"32-bit CMYK", [](SampleLayout *l) {
             l->photometric = kPhotometricSeparated;
             l->samplesPerPixel = 4;
             l->bitsPerSample = 32;
         }, FILTER_REASON_BITS_PER_SAMPLE},
        {"CIELab of 32 bits", [](SampleLayout *l) {
             l->photometric = kPhotometricCieLab;
             l->bitsPerSample = 32;
         }, FILTER_REASON_BITS_PER_SAMPLE},
        {"ICC Lab", [](SampleLayout *l) { l->photometric = kPhotometricIccLab; },
         FILTER_REASON_COLOR_SPACE},
        {"CIELab white point at y 0", [](SampleLayout *l) {
             l->photometric = kPhotometricCieLab;
             const uint32_t values[2][2] = {{1, 3}, {0, 1}};
             memcpy(l->whitePoint, values, sizeof(values));
         }, FILTER_REASON_COLOR_SPACE},
        {"YCbCr of 4 bits", [](SampleLayout *l) {
             l->photometric = kPhotometricYCbCr;
             l->bitsPerSample = 4;
         }, FILTER_REASON_BITS_PER_SAMPLE},
        {"palette 3", [](SampleLayout *l) {
             l->photometric = kPhotometricPalette;
             l->samplesPerPixel = 1;
             l->bitsPerSample = 3;
             for (int c = 0; c < 3; c++) l->colorMap[c] = kMap[c];
         }, FILTER_REASON_BITS_PER_SAMPLE},
        {"planar 3", [](SampleLayout *l) { l->planarConfiguration = 3; }, FILTER_REASON_PLANAR},
        {"alpha kind 3", [](SampleLayout *l) { l->alpha = 3; }, FILTER_REASON_EXTRA_SAMPLES},
        {"rgb of 2 samples", [](SampleLayout *l) { l->samplesPerPixel = 2; },
         FILTER_REASON_SAMPLES_PER_PIXEL},
        {"rgba of 3 samples", [](SampleLayout *l) { l->alpha = kAlphaUnassociated; },
         FILTER_REASON_SAMPLES_PER_PIXEL},
        {"mask", [](SampleLayout *l) { l->photometric = kPhotometricMask; }, FILTER_REASON_COLOR_SPACE},
        {"ITU Lab", [](SampleLayout *l) { l->photometric = kPhotometricItuLab; },
         FILTER_REASON_COLOR_SPACE},
        {"palette 16", [](SampleLayout *l) {
             l->photometric = kPhotometricPalette;
             l->samplesPerPixel = 1;
             l->bitsPerSample = 16;
             for (int c = 0; c < 3; c++) l->colorMap[c] = kMap[c];
         }, FILTER_REASON_BITS_PER_SAMPLE},
        {"palette without ColorMap", [](SampleLayout *l) {
             l->photometric = kPhotometricPalette;
             l->samplesPerPixel = 1;
         }, FILTER_REASON_COLOR_MAP},
        {"gray 20 and alpha", [](SampleLayout *l) {
             l->photometric = kPhotometricBlackIsZero;
             l->samplesPerPixel = 2;
             l->bitsPerSample = 20;
             l->alpha = kAlphaAssociated;
         }, FILTER_REASON_BITS_PER_SAMPLE},
        {"ink set 2", [](SampleLayout *l) {
             l->photometric = kPhotometricSeparated;
             l->samplesPerPixel = 4;
             l->inkSet = 2;
         }, FILTER_REASON_INK_SET},
        {"cmyk of 3 samples", [](SampleLayout *l) { l->photometric = kPhotometricSeparated; },
         FILTER_REASON_SAMPLES_PER_PIXEL},
        {"ycbcr 16", [](SampleLayout *l) {
             l->photometric = kPhotometricYCbCr;
             l->bitsPerSample = 16;
         }, FILTER_REASON_BITS_PER_SAMPLE},
        {"ycbcr 2x4", [](SampleLayout *l) {
             l->photometric = kPhotometricYCbCr;
             l->subsampling[0] = 2;
             l->subsampling[1] = 4;
         }, FILTER_REASON_COLOR_SPACE},
        {"ycbcr 3x1", [](SampleLayout *l) {
             l->photometric = kPhotometricYCbCr;
             l->subsampling[0] = 3;
         }, FILTER_REASON_COLOR_SPACE},
        {"ycbcr 2x2 planar", [](SampleLayout *l) {
             l->photometric = kPhotometricYCbCr;
             l->subsampling[0] = l->subsampling[1] = 2;
             l->planarConfiguration = 2;
         }, FILTER_REASON_COLOR_SPACE},
        {"ycbcr 2x2 and alpha", [](SampleLayout *l) {
             l->photometric = kPhotometricYCbCr;
             l->subsampling[0] = l->subsampling[1] = 2;
             l->samplesPerPixel = 4;
             l->alpha = kAlphaUnassociated;
         }, FILTER_REASON_EXTRA_SAMPLES},
        {"ycbcr of 4 samples", [](SampleLayout *l) {
             l->photometric = kPhotometricYCbCr;
             l->samplesPerPixel = 4;
         }, FILTER_REASON_SAMPLES_PER_PIXEL},
        {"ycbcr green coefficient 0", [](SampleLayout *l) {
             l->photometric = kPhotometricYCbCr;
             const uint32_t values[3][2] = {{1, 2}, {0, 1}, {1, 2}};
             memcpy(l->ycbcrCoefficients, values, sizeof(values));
         }, FILTER_REASON_COLOR_SPACE},
        {"ycbcr coefficient above 1", [](SampleLayout *l) {
             l->photometric = kPhotometricYCbCr;
             const uint32_t values[3][2] = {{3, 1}, {1, 2}, {1, 2}};
             memcpy(l->ycbcrCoefficients, values, sizeof(values));
         }, FILTER_REASON_COLOR_SPACE},
        {"ycbcr white at black", [](SampleLayout *l) {
             l->photometric = kPhotometricYCbCr;
             const uint32_t values[6][2] = {{0, 1}, {255, 1}, {128, 1}, {128, 1}, {128, 1}, {255, 1}};
             memcpy(l->referenceBlackWhite, values, sizeof(values));
         }, FILTER_REASON_COLOR_SPACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SampleLayout layout = Rgb8(4, 4);
        c.change(&layout);
        FilterReason reason = FILTER_REASON_NONE;
        EXPECT_EQ(CheckSampleLayout(&layout, &reason), FILTER_ERR_PIXEL_FORMAT);
        EXPECT_EQ(reason, c.reason);
        SampleConverter converter;
        reason = FILTER_REASON_NONE;
        EXPECT_EQ(PrepareSampleConverter(&layout, &converter, &reason), FILTER_ERR_PIXEL_FORMAT);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(converter.tables, nullptr);
        uint32_t rowBytes = 7;
        EXPECT_FALSE(SampleRowBytes(&layout, 4, &rowBytes));
        EXPECT_EQ(rowBytes, 7u);
        ReleaseSampleConverter(&converter);
    }
}

TEST(SampleLayoutCheck, AlphaOfExtraSamples) {
    struct Case {
        uint32_t photometric, samples, extraCount, firstExtra, alpha;
    };
    const Case cases[] = {
        {kPhotometricRgb, 3, 0, 0, kAlphaNone},
        {kPhotometricRgb, 4, 1, 1, kAlphaAssociated},
        {kPhotometricRgb, 4, 1, 2, kAlphaUnassociated},
        {kPhotometricRgb, 4, 1, 0, kAlphaAssociated},     // an unspecified fourth sample
        {kPhotometricRgb, 5, 2, 0, kAlphaAssociated},
        {kPhotometricRgb, 4, 1, 7, kAlphaNone},           // a kind TIFF does not name
        {kPhotometricBlackIsZero, 2, 1, 0, kAlphaNone},   // gray's unspecified extra
        {kPhotometricBlackIsZero, 2, 1, 2, kAlphaUnassociated},
        {kPhotometricSeparated, 5, 1, 0, kAlphaNone},
        {kPhotometricSeparated, 5, 1, 1, kAlphaAssociated},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AlphaOfExtraSamples(c.photometric, c.samples, c.extraCount, c.firstExtra), c.alpha)
            << c.photometric << " " << c.samples << " " << c.extraCount << " " << c.firstExtra;
    }
}

TEST(SampleLayoutCheck, RowBytesOfEachLayout) {
    SampleLayout layout = Rgb8(5, 1);
    uint32_t bytes = 0;
    EXPECT_TRUE(SampleRowBytes(&layout, 5, &bytes));
    EXPECT_EQ(bytes, 15u);
    layout.planarConfiguration = 2;
    EXPECT_TRUE(SampleRowBytes(&layout, 5, &bytes));
    EXPECT_EQ(bytes, 5u);
    layout = Rgb8(5, 1);
    layout.photometric = kPhotometricBlackIsZero;
    layout.samplesPerPixel = 1;
    layout.bitsPerSample = 1;
    EXPECT_TRUE(SampleRowBytes(&layout, 9, &bytes));
    EXPECT_EQ(bytes, 2u);
    layout.bitsPerSample = 2;
    EXPECT_TRUE(SampleRowBytes(&layout, 5, &bytes));
    EXPECT_EQ(bytes, 2u);
    layout = Rgb8(5, 1);
    layout.bitsPerSample = 16;
    layout.samplesPerPixel = 4;
    layout.alpha = kAlphaUnassociated;
    EXPECT_TRUE(SampleRowBytes(&layout, 5, &bytes));
    EXPECT_EQ(bytes, 40u);
    EXPECT_FALSE(SampleRowBytes(&layout, 0x20000000, &bytes));   // 2^32 bytes
    layout = Rgb8(5, 1);
    layout.photometric = kPhotometricYCbCr;
    layout.subsampling[0] = 4;
    layout.subsampling[1] = 2;
    EXPECT_TRUE(SampleRowBytes(&layout, 5, &bytes));
    EXPECT_EQ(bytes, 2u * 10);                                   // two blocks of 8 + 2
    EXPECT_EQ(SampleRowsPerUnit(&layout), 2u);
    layout.subsampling[0] = layout.subsampling[1] = 1;
    EXPECT_EQ(SampleRowsPerUnit(&layout), 1u);
}

// A DIB filled with a marker, the size the converter asks for.
struct Dib {
    SampleConverter converter;
    std::vector<uint8_t> bits;
};

void PrepareDib(const SampleLayout &layout, Dib *dib) {
    FilterReason reason = FILTER_REASON_NONE;
    ASSERT_EQ(PrepareSampleConverter(&layout, &dib->converter, &reason), FILTER_OK);
    dib->bits.assign((size_t)dib->converter.dibStride * dib->converter.dibHeight, 0xCD);
}

TEST(SampleBlockBounds, PlanesThatDoNotHoldTheRowsAreRefusedAndNothingIsWritten) {
    SampleLayout layout = Rgb8(4, 3);
    Dib dib;
    PrepareDib(layout, &dib);
    std::vector<uint8_t> data(4 * 3 * 3, 0x11);
    SampleBlock good;
    memset(&good, 0, sizeof(good));
    good.planes[0] = data.data();
    good.planeSize = (uint32_t)data.size();
    good.stride = 12;
    good.width = 4;
    good.rows = 3;

    SampleBlock block = good;
    block.planeSize -= 1;
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_ERR_OUT_OF_RANGE);
    block = good;
    block.stride = 11;
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_ERR_OUT_OF_RANGE);
    block = good;
    block.planes[0] = nullptr;
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_ERR_OUT_OF_RANGE);
    block = good;
    block.stride = 0x80000000u;   // the last row's end would wrap in 32 bits
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &good, nullptr), FILTER_ERR_OUT_OF_RANGE);
    for (uint8_t byte : dib.bits) ASSERT_EQ(byte, 0xCD);

    // The last row needs only its own bytes, not a whole stride.
    block = good;
    block.stride = 20;
    block.planeSize = 2 * 20 + 12;
    std::vector<uint8_t> wide(block.planeSize, 0x22);
    block.planes[0] = wide.data();
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_OK);
    ReleaseSampleConverter(&dib.converter);
    EXPECT_EQ(dib.converter.tables, nullptr);
}

TEST(SampleBlockBounds, PlanarBlocksNeedEveryPlaneTheyUse) {
    SampleLayout layout = Rgb8(4, 1);
    layout.planarConfiguration = 2;
    layout.samplesPerPixel = 5;   // RGBA and one more, which is not read
    layout.alpha = kAlphaUnassociated;
    Dib dib;
    PrepareDib(layout, &dib);
    EXPECT_EQ(dib.converter.planesUsed, 4u);
    std::vector<uint8_t> data(4, 0x80);
    SampleBlock block;
    memset(&block, 0, sizeof(block));
    for (int p = 0; p < 3; p++) block.planes[p] = data.data();
    block.planeSize = 4;
    block.stride = 4;
    block.width = 4;
    block.rows = 1;
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_ERR_OUT_OF_RANGE);
    block.planes[3] = data.data();
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_OK);
    ReleaseSampleConverter(&dib.converter);
}

// Every pixel of a 5 x 3 image, red = 10 x + 1, green = 10 y + 1, blue 7, sent
// as one 8 x 8 tile at 0, 0: each orientation puts each pixel where EXIF (and,
// for 2-4, libtiff) says, writes every pixel of the DIB and no padding byte.
TEST(SampleBlockBounds, EdgeTilesAreCroppedInEveryOrientation) {
    const uint32_t width = 5, height = 3, tile = 8;
    std::vector<uint8_t> data(tile * tile * 3, 0xEE);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            uint8_t *p = &data[(y * tile + x) * 3];
            p[0] = (uint8_t)(10 * x + 1);
            p[1] = (uint8_t)(10 * y + 1);
            p[2] = 7;
        }
    }
    for (uint32_t orientation = 1; orientation <= 8; orientation++) {
        SCOPED_TRACE(orientation);
        SampleLayout layout = Rgb8(width, height);
        layout.orientation = orientation;
        Dib dib;
        PrepareDib(layout, &dib);
        bool turned = orientation >= 5;
        uint32_t dibWidth = turned ? height : width, dibHeight = turned ? width : height;
        ASSERT_EQ(dib.converter.dibWidth, dibWidth);
        ASSERT_EQ(dib.converter.dibHeight, dibHeight);
        SampleBlock block;
        memset(&block, 0, sizeof(block));
        block.planes[0] = data.data();
        block.planeSize = (uint32_t)data.size();
        block.stride = tile * 3;
        block.width = tile;
        block.rows = tile;
        ASSERT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_OK);
        for (uint32_t row = 0; row < dibHeight; row++) {
            const uint8_t *line = &dib.bits[(size_t)row * dib.converter.dibStride];
            for (uint32_t column = 0; column < dibWidth; column++) {
                // The stored pixel that belongs at (column, row).
                uint32_t x = column, y = row;
                switch (orientation) {
                case 2: x = width - 1 - column; break;
                case 3: x = width - 1 - column; y = height - 1 - row; break;
                case 4: y = height - 1 - row; break;
                case 5: x = row; y = column; break;
                case 6: x = row; y = height - 1 - column; break;
                case 7: x = width - 1 - row; y = height - 1 - column; break;
                case 8: x = width - 1 - row; y = column; break;
                }
                const uint8_t *pixel = line + 3 * column;
                EXPECT_EQ(pixel[2], 10 * x + 1) << column << "," << row;
                EXPECT_EQ(pixel[1], 10 * y + 1) << column << "," << row;
                EXPECT_EQ(pixel[0], 7);
            }
            for (uint32_t pad = 3 * dibWidth; pad < dib.converter.dibStride; pad++) {
                EXPECT_EQ(line[pad], 0xCD);
            }
        }
        ReleaseSampleConverter(&dib.converter);
    }
}

TEST(SampleBlockBounds, BlocksBeyondTheImageWriteNothing) {
    SampleLayout layout = Rgb8(4, 4);
    Dib dib;
    PrepareDib(layout, &dib);
    std::vector<uint8_t> data(12 * 4, 0);
    SampleBlock block;
    memset(&block, 0, sizeof(block));
    block.planes[0] = data.data();
    block.planeSize = (uint32_t)data.size();
    block.stride = 12;
    block.width = 4;
    block.rows = 4;
    block.x = 4;
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_OK);
    block.x = 0;
    block.y = 0xFFFFFFFFu;
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_OK);
    block.y = 3;   // one row left in the image
    EXPECT_EQ(ConvertSampleBlock(&dib.converter, &block, dib.bits.data()), FILTER_OK);
    for (size_t i = 0; i < dib.bits.size(); i++) {
        bool lastRow = i >= 3 * (size_t)dib.converter.dibStride;
        EXPECT_EQ(dib.bits[i], lastRow && i % dib.converter.dibStride < 12 ? 0 : 0xCD) << i;
    }
    ReleaseSampleConverter(&dib.converter);
}

}  // namespace

namespace {

// The fast rows against the plain per-sample ones, on every platform the
// tests run on (the 32- and 64-bit DLLs' builds take other fast paths than
// the native one): layouts of every kind, contiguous and planar, in every
// orientation, over pseudo-random samples.
TEST(SampleRows, FastRowsGiveThePlainRowsBytes) {
    struct Kind {
        uint32_t photometric, bits, samples, alpha, subsampling;
    };
    const Kind kinds[] = {
        {kPhotometricWhiteIsZero, 1, 1, kAlphaNone, 1}, {kPhotometricBlackIsZero, 2, 1, kAlphaNone, 1},
        {kPhotometricBlackIsZero, 4, 1, kAlphaNone, 1}, {kPhotometricWhiteIsZero, 8, 1, kAlphaNone, 1},
        {kPhotometricBlackIsZero, 16, 1, kAlphaNone, 1}, {kPhotometricBlackIsZero, 8, 2, kAlphaUnassociated, 1},
        {kPhotometricWhiteIsZero, 16, 2, kAlphaAssociated, 1}, {kPhotometricPalette, 1, 1, kAlphaNone, 1},
        {kPhotometricPalette, 8, 1, kAlphaNone, 1}, {kPhotometricRgb, 8, 3, kAlphaNone, 1},
        {kPhotometricRgb, 8, 4, kAlphaAssociated, 1}, {kPhotometricRgb, 8, 4, kAlphaUnassociated, 1},
        {kPhotometricRgb, 8, 5, kAlphaUnassociated, 1}, {kPhotometricRgb, 16, 3, kAlphaNone, 1},
        {kPhotometricRgb, 16, 4, kAlphaAssociated, 1}, {kPhotometricRgb, 16, 4, kAlphaUnassociated, 1},
        {kPhotometricSeparated, 8, 4, kAlphaNone, 1}, {kPhotometricSeparated, 16, 4, kAlphaNone, 1},
        {kPhotometricSeparated, 8, 5, kAlphaUnassociated, 1}, {kPhotometricYCbCr, 8, 3, kAlphaNone, 1},
        {kPhotometricYCbCr, 8, 3, kAlphaNone, 2},
    };
    uint16_t map[3][256];
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (auto &channel : map) {
        for (auto &value : channel) value = (uint16_t)next();
    }
    const uint32_t width = 23, height = 9;
    for (const Kind &kind : kinds) {
        for (uint32_t planar = 1; planar <= 2; planar++) {
            if (planar == 2 && kind.subsampling != 1) continue;
            for (uint32_t orientation = 1; orientation <= 8; orientation++) {
                SCOPED_TRACE(testing::Message() << "photometric " << kind.photometric << " bits "
                                                << kind.bits << " samples " << kind.samples
                                                << " planar " << planar << " orientation " << orientation);
                SampleLayout layout = Rgb8(width, height);
                layout.photometric = kind.photometric;
                layout.bitsPerSample = kind.bits;
                layout.samplesPerPixel = kind.samples;
                layout.alpha = kind.alpha;
                layout.planarConfiguration = planar;
                layout.orientation = orientation;
                layout.subsampling[0] = layout.subsampling[1] = kind.subsampling;
                layout.background = 0x3070B0;
                for (int c = 0; c < 3; c++) layout.colorMap[c] = map[c];
                Dib fast;
                PrepareDib(layout, &fast);
                SampleConverter plainConverter = fast.converter;
                plainConverter.reference = 1;
                std::vector<uint8_t> plain(fast.bits);
                uint32_t rowBytes = 0;
                ASSERT_TRUE(SampleRowBytes(&layout, width, &rowBytes));
                uint32_t units = (height + SampleRowsPerUnit(&layout) - 1) / SampleRowsPerUnit(&layout);
                std::vector<uint8_t> planes[kMaxSamplePlanes];
                SampleBlock block;
                memset(&block, 0, sizeof(block));
                for (uint32_t p = 0; p < (planar == 2 ? fast.converter.planesUsed : 1); p++) {
                    planes[p].resize((size_t)rowBytes * units);
                    for (auto &byte : planes[p]) byte = (uint8_t)next();
                    block.planes[p] = planes[p].data();
                }
                block.planeSize = rowBytes * units;
                block.stride = rowBytes;
                block.width = width;
                block.rows = height;
                ASSERT_EQ(ConvertSampleBlock(&fast.converter, &block, fast.bits.data()), FILTER_OK);
                ASSERT_EQ(ConvertSampleBlock(&plainConverter, &block, plain.data()), FILTER_OK);
                EXPECT_TRUE(fast.bits == plain);
                ReleaseSampleConverter(&fast.converter);
            }
        }
    }
}

}  // namespace
