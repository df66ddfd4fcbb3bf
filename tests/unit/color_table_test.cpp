// Colour tables: which source is used, when gray is inverted, and the formulas.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "bitmap/color_table.h"
#include "filter/module.h"

namespace {

struct Sources {
    uint32_t bitsPerPixel = 8;
    uint32_t photometric = 1;
    uint32_t compression = 1;
    std::vector<uint32_t> colorMap;
    std::vector<uint32_t> curve;
    uint32_t grayResponseUnit = 2;
    bool colorMapPresent = false;   // present even when empty: a short array
    bool curvePresent = false;
};

struct Table {
    FilterResult result;
    BITMAPINFOHEADER header;
    std::vector<RGBQUAD> entries;
};

// Builds the table over a context that borrows the test's arrays; only the
// table itself is released afterwards.
Table Build(const Sources &s) {
    TiffContext context;
    memset(&context, 0, sizeof context);
    context.width = 3;
    context.height = 5;
    context.bitsPerPixel = s.bitsPerPixel;
    context.photometric = s.photometric;
    context.compression = s.compression;
    context.grayResponseUnit = s.grayResponseUnit;
    std::vector<uint32_t> map = s.colorMap, curve = s.curve;
    map.push_back(0xDEAD);   // never a null pointer, even for an empty array
    curve.push_back(0xDEAD);
    if (s.colorMapPresent || !s.colorMap.empty()) {
        context.colorMap = map.data();
        context.colorMapCount = (uint32_t)s.colorMap.size();
    }
    if (s.curvePresent || !s.curve.empty()) {
        context.grayResponseCurve = curve.data();
        context.grayResponseCurveCount = (uint32_t)s.curve.size();
    }
    Table table;
    table.result = BuildColorTable(&context);
    memset(&table.header, 0, sizeof table.header);
    if (context.colorTable != nullptr) {
        memcpy(&table.header, context.colorTable, sizeof table.header);
        uint32_t n = s.bitsPerPixel == 24 ? 0 : 1u << s.bitsPerPixel;
        const RGBQUAD *entries = ColorTableEntries(&context);
        table.entries.assign(entries, entries + n);
        ReleaseBlock(context.colorTable);
    }
    return table;
}

uint32_t Gray(const RGBQUAD &entry) {
    EXPECT_EQ(entry.rgbBlue, entry.rgbGreen);
    EXPECT_EQ(entry.rgbBlue, entry.rgbRed);
    EXPECT_EQ(entry.rgbReserved, 0);
    return entry.rgbBlue;
}

TEST(ColorTable, InversionRules) {
    struct Case {
        const char *what;
        uint32_t photometric, compression;
        bool curve, colorMap;
        uint32_t first, last;   // gray of entry 0 and entry 1 of a 1-bit table
    };
    const Case cases[] = {
        {"ramp, WhiteIsZero", 0, 1, false, false, 255, 0},
        {"ramp, WhiteIsZero, fax", 0, 2, false, false, 255, 0},
        {"ramp, BlackIsZero", 1, 1, false, false, 0, 255},
        {"ramp, BlackIsZero, LZW", 1, 5, false, false, 0, 255},
        {"ramp, BlackIsZero, PackBits", 1, 32773, false, false, 0, 255},
        {"ramp, BlackIsZero, fax", 1, 2, false, false, 255, 0},
        {"ramp, RGB", 2, 2, false, false, 0, 255},
        {"ramp, palette without map", 3, 1, false, false, 0, 255},
        {"ramp, mask value", 5, 2, false, false, 0, 255},
        {"curve, WhiteIsZero", 0, 1, true, false, 255, 0},
        {"curve, BlackIsZero", 1, 1, true, false, 0, 255},
        {"curve, BlackIsZero, fax", 1, 2, true, false, 0, 255},
        {"curve, palette", 3, 1, true, false, 0, 255},
        {"map, WhiteIsZero", 0, 1, false, true, 0, 255},
        {"map, BlackIsZero, fax", 1, 2, false, true, 0, 255},
    };
    for (const Case &c : cases) {
        Sources s;
        s.bitsPerPixel = 1;
        s.photometric = c.photometric;
        s.compression = c.compression;
        if (c.curve) s.curve = {0, 200};   // densities 0 and 2.0 at the default unit
        if (c.colorMap) s.colorMap = {0x00FF, 0xFFFF, 0x0000, 0xFF00, 0x0012, 0xFFEE};
        Table t = Build(s);
        ASSERT_EQ(t.result, FILTER_OK) << c.what;
        ASSERT_EQ(t.entries.size(), 2u) << c.what;
        EXPECT_EQ(Gray(t.entries[0]), c.first) << c.what;
        EXPECT_EQ(Gray(t.entries[1]), c.last) << c.what;
    }
}

TEST(ColorTable, RampValues) {
    Sources s;
    s.bitsPerPixel = 4;
    Table t = Build(s);
    ASSERT_EQ(t.entries.size(), 16u);
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(Gray(t.entries[i]), 17 * i) << i;

    s.bitsPerPixel = 8;
    s.photometric = 0;
    t = Build(s);
    ASSERT_EQ(t.entries.size(), 256u);
    for (uint32_t i = 0; i < 256; i++) EXPECT_EQ(Gray(t.entries[i]), 255 - i) << i;

    s.photometric = 3;
    t = Build(s);
    for (uint32_t i = 0; i < 256; i++) EXPECT_EQ(Gray(t.entries[i]), i) << i;
}

TEST(ColorTable, ColorMapTakesHighBytes) {
    Sources s;
    s.bitsPerPixel = 1;
    s.photometric = 0;   // never inverts a map
    // red 65535, 255; green 32896, 0x1234; blue 0x00FF, 0xABCD
    s.colorMap = {65535, 255, 32896, 0x1234, 0x00FF, 0xABCD};
    Table t = Build(s);
    ASSERT_EQ(t.result, FILTER_OK);
    EXPECT_EQ(t.entries[0].rgbRed, 255);
    EXPECT_EQ(t.entries[1].rgbRed, 0);
    EXPECT_EQ(t.entries[0].rgbGreen, 128);
    EXPECT_EQ(t.entries[1].rgbGreen, 0x12);
    EXPECT_EQ(t.entries[0].rgbBlue, 0);
    EXPECT_EQ(t.entries[1].rgbBlue, 0xAB);
    EXPECT_EQ(t.entries[0].rgbReserved, 0);
}

TEST(ColorTable, ColorMapPlanesFollowTheDepth) {
    Sources s;
    s.bitsPerPixel = 4;
    for (uint32_t i = 0; i < 48; i++) s.colorMap.push_back(i << 8);
    Table t = Build(s);
    ASSERT_EQ(t.result, FILTER_OK);
    EXPECT_EQ(t.entries[3].rgbRed, 3);
    EXPECT_EQ(t.entries[3].rgbGreen, 19);
    EXPECT_EQ(t.entries[3].rgbBlue, 35);
    EXPECT_EQ(t.entries[15].rgbBlue, 47);
}

TEST(ColorTable, ColorMapWinsOverCurve) {
    Sources s;
    s.bitsPerPixel = 1;
    s.colorMap = {0x1100, 0x2200, 0x3300, 0x4400, 0x5500, 0x6600};
    s.curvePresent = true;   // empty: would be refused if it were read
    Table t = Build(s);
    ASSERT_EQ(t.result, FILTER_OK);
    EXPECT_EQ(t.entries[1].rgbRed, 0x22);
    EXPECT_EQ(t.entries[1].rgbGreen, 0x44);
    EXPECT_EQ(t.entries[1].rgbBlue, 0x66);
}

TEST(ColorTable, CurveFormulaByUnit) {
    struct Case {
        uint32_t unit;
        uint32_t values[4];
        uint32_t want[4];
    };
    // Density 0, 1.0, 2.0 and a little below 1.0, in units of 10^-unit.
    const Case cases[] = {
        {0, {0, 1, 2, 0}, {0, 127, 255, 0}},
        {1, {0, 10, 20, 9}, {0, 127, 255, 114}},
        {2, {0, 100, 200, 99}, {0, 127, 255, 126}},
        {3, {0, 1000, 2000, 999}, {0, 127, 255, 127}},
    };
    for (const Case &c : cases) {
        for (uint32_t photometric : {1u, 0u}) {
            Sources s;
            s.bitsPerPixel = 4;
            s.photometric = photometric;
            s.grayResponseUnit = c.unit;
            s.curve.assign(16, 0);
            for (int k = 0; k < 4; k++) s.curve[k] = c.values[k];
            Table t = Build(s);
            ASSERT_EQ(t.result, FILTER_OK) << c.unit;
            for (int k = 0; k < 4; k++) {
                uint32_t want = photometric == 0 ? 255 - c.want[k] : c.want[k];
                EXPECT_EQ(Gray(t.entries[k]), want) << "unit " << c.unit << " value " << c.values[k];
            }
        }
    }
}

TEST(ColorTable, CurveAboveTheRangeIsClamped) {
    Sources s;
    s.bitsPerPixel = 1;
    s.curve = {201, 0xFFFFFFFFu};   // just above 2.0, and a LONG curve's largest value
    Table t = Build(s);
    ASSERT_EQ(t.result, FILTER_OK);
    EXPECT_EQ(Gray(t.entries[0]), 255u);
    EXPECT_EQ(Gray(t.entries[1]), 255u);
    s.photometric = 0;
    t = Build(s);
    EXPECT_EQ(Gray(t.entries[0]), 0u);
    EXPECT_EQ(Gray(t.entries[1]), 0u);
}

TEST(ColorTable, LargestUnitsThatFit) {
    Sources s;
    s.bitsPerPixel = 1;
    s.grayResponseUnit = 9;   // divisor 2 000 000 000
    s.curve = {0, 65535};
    Table t = Build(s);
    ASSERT_EQ(t.result, FILTER_OK);
    EXPECT_EQ(Gray(t.entries[1]), 0u);
}

TEST(ColorTable, DamagedSourcesAreRefused) {
    enum Source { kMap, kCurve };
    struct Case {
        const char *what;
        Source source;
        uint32_t bitsPerPixel;
        size_t values;
        uint32_t unit;
        FilterResult want;
    };
    const Case cases[] = {
        {"map one value short", kMap, 8, 767, 2, FILTER_ERR_BAD_DATA},
        {"map of one plane", kMap, 4, 16, 2, FILTER_ERR_BAD_DATA},
        {"map empty", kMap, 1, 0, 2, FILTER_ERR_BAD_DATA},
        {"map one value long", kMap, 4, 49, 2, FILTER_OK},
        {"curve one value short", kCurve, 8, 255, 2, FILTER_ERR_BAD_DATA},
        {"curve empty", kCurve, 1, 0, 2, FILTER_ERR_BAD_DATA},
        {"curve one value long", kCurve, 1, 3, 2, FILTER_OK},
        {"curve unit 10 would wrap", kCurve, 1, 2, 10, FILTER_ERR_BAD_DATA},
        {"curve unit 31 would divide by 0", kCurve, 1, 2, 31, FILTER_ERR_BAD_DATA},
        {"curve unit 2^32-1", kCurve, 1, 2, 0xFFFFFFFFu, FILTER_ERR_BAD_DATA},
    };
    for (const Case &c : cases) {
        Sources s;
        s.bitsPerPixel = c.bitsPerPixel;
        s.grayResponseUnit = c.unit;
        if (c.source == kMap) {
            s.colorMap.assign(c.values, 0x8000);
            s.colorMapPresent = true;
        } else {
            s.curve.assign(c.values, 100);
            s.curvePresent = true;
        }
        Table t = Build(s);
        EXPECT_EQ(t.result, c.want) << c.what;
        EXPECT_EQ(t.entries.empty(), c.want != FILTER_OK) << c.what;
    }
}

TEST(ColorTable, HeaderDescribesTheImage) {
    Sources s;
    s.bitsPerPixel = 8;
    Table t = Build(s);
    ASSERT_EQ(t.result, FILTER_OK);
    EXPECT_EQ(t.header.biSize, 40u);
    EXPECT_EQ(t.header.biWidth, 3);
    EXPECT_EQ(t.header.biHeight, 5);
    EXPECT_EQ(t.header.biPlanes, 1);
    EXPECT_EQ(t.header.biBitCount, 8);
    EXPECT_EQ(t.header.biCompression, (DWORD)BI_RGB);
    EXPECT_EQ(t.header.biSizeImage, 0u);
    EXPECT_EQ(t.header.biXPelsPerMeter, 0);
    EXPECT_EQ(t.header.biYPelsPerMeter, 0);
    EXPECT_EQ(t.header.biClrUsed, 0u);
    EXPECT_EQ(t.header.biClrImportant, 0u);
}

TEST(ColorTable, TwentyFourBitsHasNoEntries) {
    Sources s;
    s.bitsPerPixel = 24;
    s.colorMapPresent = true;   // empty: would be refused if it were read
    Table t = Build(s);
    ASSERT_EQ(t.result, FILTER_OK);
    EXPECT_EQ(t.header.biBitCount, 24);
    EXPECT_TRUE(t.entries.empty());
}

}  // namespace
