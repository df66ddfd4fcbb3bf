#include <string.h>

#include <gtest/gtest.h>

#include "filter/module.h"
#include "support/context_fixture.h"
#include "tiff/context.h"

namespace {

TEST(Cursor, AtEndIsInsideAndReadsNothing) {
    uint8_t data[10] = {0};
    TiffContext context = ContextOver(data, sizeof data);
    context.cursor = data + 10;
    EXPECT_EQ(IsCursorInFile(&context), 1);
    uint8_t out[4];
    uint32_t copied = 99;
    EXPECT_EQ(ReadBytes(&context, out, 4, &copied), 1);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(context.cursor, data + 10);
}

TEST(Cursor, PastEndOrBeforeStartIsOutside) {
    uint8_t data[10] = {0};
    TiffContext context = ContextOver(data, sizeof data);
    context.cursor = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(data) + 11);
    EXPECT_EQ(IsCursorInFile(&context), 0);
    context.cursor = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(data) + 0x80000000u);
    EXPECT_EQ(IsCursorInFile(&context), 0);
    context.cursor = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(data) - 1);
    EXPECT_EQ(IsCursorInFile(&context), 0);
}

TEST(Cursor, ShortReadCopiesWhatIsLeft) {
    uint8_t data[100];
    for (int i = 0; i < 100; i++) data[i] = static_cast<uint8_t>(i);
    TiffContext context = ContextOver(data, sizeof data);
    context.cursor = data + 60;
    uint8_t out[100] = {0};
    uint32_t copied = 0;
    EXPECT_EQ(ReadBytes(&context, out, 100, &copied), 1);
    EXPECT_EQ(copied, 40u);
    EXPECT_EQ(context.cursor, data + 100);
    EXPECT_EQ(out[0], 60);
    EXPECT_EQ(out[39], 99);
    EXPECT_EQ(out[40], 0);
}

TEST(Cursor, NullDestinationOnlyCounts) {
    uint8_t data[50] = {0};
    TiffContext context = ContextOver(data, sizeof data);
    context.cursor = data + 20;
    uint32_t copied = 0;
    EXPECT_EQ(ReadBytes(&context, nullptr, 100, &copied), 1);
    EXPECT_EQ(copied, 30u);
    EXPECT_EQ(context.cursor, data + 20);
}

TEST(Cursor, MissingPiecesFail) {
    uint8_t data[50] = {0};
    uint8_t out[4];
    TiffContext context = ContextOver(data, sizeof data);
    EXPECT_EQ(ReadBytes(&context, out, 4, nullptr), 0);
    EXPECT_EQ(context.cursor, data);
    uint32_t copied = 7;
    EXPECT_EQ(ReadBytes(nullptr, out, 4, &copied), 0);
    context.fileData = nullptr;
    EXPECT_EQ(ReadBytes(&context, out, 4, &copied), 0);
    EXPECT_EQ(copied, 7u);
}

void *Block() { return AllocateBlock(1, 8, HEAP_ZERO_MEMORY); }

TEST(Context, FreeReleasesEveryBlockOnceAndKeepsScalars) {
    TiffContext context;
    memset(&context, 0, sizeof context);
    context.stripOffsets = static_cast<uint32_t *>(Block());
    context.stripByteCounts = static_cast<uint32_t *>(Block());
    context.grayResponseCurve = static_cast<uint32_t *>(Block());
    context.colorMap = static_cast<uint32_t *>(Block());
    context.transferFunction = static_cast<uint32_t *>(Block());
    context.pixels = static_cast<uint8_t *>(Block());
    context.colorTable = static_cast<uint8_t *>(Block());
    context.width = 10;
    context.height = 3;
    context.stripCount = 2;
    FreeTiffContext(&context);
    EXPECT_EQ(context.stripOffsets, nullptr);
    EXPECT_EQ(context.stripByteCounts, nullptr);
    EXPECT_EQ(context.grayResponseCurve, nullptr);
    EXPECT_EQ(context.colorMap, nullptr);
    EXPECT_EQ(context.transferFunction, nullptr);
    EXPECT_EQ(context.pixels, nullptr);
    EXPECT_EQ(context.colorTable, nullptr);
    EXPECT_EQ(context.width, 10u);
    EXPECT_EQ(context.height, 3u);
    EXPECT_EQ(context.stripCount, 2u);
    FreeTiffContext(&context);
    FreeTiffContext(nullptr);
}

TEST(Context, ResetKeepsRasterPositionAndResolutionResults) {
    uint8_t data[16] = {0};
    uint8_t raster[4];
    TiffContext context = ContextOver(data, sizeof data);
    context.cursor = data + 5;
    context.swapBytes = 1;
    context.pixels = raster;
    context.colorTable = raster + 1;
    context.xDpi = 72;
    context.yDpi = 73;
    context.xResolution = {5, 7};
    context.compression = 5;
    ResetTiffContext(&context);
    EXPECT_EQ(context.pixels, raster);
    EXPECT_EQ(context.colorTable, raster + 1);
    EXPECT_EQ(context.swapBytes, 1);
    EXPECT_EQ(context.cursor, data + 5);
    EXPECT_EQ(context.xDpi, 72u);
    EXPECT_EQ(context.yDpi, 73u);
    EXPECT_EQ(context.xResolution.numerator, 300u);
    EXPECT_EQ(context.xResolution.denominator, 1u);
    EXPECT_EQ(context.yPosition.denominator, 1u);
    EXPECT_EQ(context.compression, 1u);
    EXPECT_EQ(context.grayResponseUnit, 2u);
    EXPECT_EQ(context.bitsPerPixel, 1u);
    EXPECT_EQ(context.orientation, 1u);
}

}  // namespace
