// The stand-in hands out DIB sections and large heap blocks as Windows does:
// demand-zero pages that cost nothing until touched, never cleared by a
// write of ours (which would make every page resident at once).
#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

// Resident bytes of this process.
uint64_t ResidentBytes() {
    FILE *statm = fopen("/proc/self/statm", "r");
    unsigned long long size = 0, resident = 0;
    if (statm == nullptr) return 0;
    if (fscanf(statm, "%llu %llu", &size, &resident) != 2) resident = 0;
    fclose(statm);
    return resident * 4096;
}

const uint32_t kSide = 4096;   // a 48 MiB 24-bit section
const uint64_t kLittle = 8u << 20;

TEST(StandinPages, SectionsAreZeroAndCostNothingUntilTouched) {
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kSide;
    info.bmiHeader.biHeight = -(int32_t)kSide;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    uint64_t before = ResidentBytes();
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    EXPECT_LT(ResidentBytes() - before, kLittle);
    const uint8_t *bytes = static_cast<const uint8_t *>(bits);
    const size_t size = (size_t)kSide * kSide * 3;
    // Reading touches every page, which must read as zero.
    size_t nonZero = 0;
    for (size_t i = 0; i < size; i += 4096) nonZero += bytes[i] != 0;
    nonZero += bytes[size - 1] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(StandinPages, LargeHeapBlocksAreZeroAndCostNothingUntilTouched) {
    HANDLE heap = HeapCreate(0, 0, 0);
    ASSERT_NE(heap, nullptr);
    const size_t size = 48u << 20;
    uint64_t before = ResidentBytes();
    uint8_t *block = static_cast<uint8_t *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
    ASSERT_NE(block, nullptr);
    EXPECT_LT(ResidentBytes() - before, kLittle);
    EXPECT_EQ(block[0] | block[size / 2] | block[size - 1], 0);
    // Grown and shrunk across the size at which blocks become pages of their
    // own, the contents travel and the grown part reads as zero.
    block[size - 1] = 7;
    block = static_cast<uint8_t *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, size + 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[size - 1], 7);
    EXPECT_EQ(block[size + 4095], 0);
    block[100] = 9;
    block = static_cast<uint8_t *>(HeapReAlloc(heap, 0, block, 1000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[100], 9);
    block = static_cast<uint8_t *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[100], 9);
    EXPECT_EQ(block[5000] | block[size - 1], 0);
    EXPECT_TRUE(HeapFree(heap, 0, block));
    EXPECT_TRUE(HeapDestroy(heap));
}

}  // namespace
