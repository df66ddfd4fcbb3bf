// Reading Windows metafiles in tests, and the recording that GDI makes for the
// filter's drawing calls, written out record by record.
//
// The expected recording is what the real GDI (under Wine) writes for
//   SetStretchBltMode(COLORONCOLOR); SelectPalette(halftone); RealizePalette;
//   SetWindowOrgEx(0, 0); SetWindowExtEx(w, h); BitBlt(w x h, SRCCOPY) of a
//   memory DC holding a 24-bit bitmap; SelectPalette(DEFAULT_PALETTE);
//   DeleteObject(halftone); CloseMetaFile
// and is checked against it by the unit tests when they run under Wine.
#ifndef TIFFFILTER_TESTS_WMF_RECORDS_H
#define TIFFFILTER_TESTS_WMF_RECORDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"

struct WmfRecord {
    uint16_t function;
    std::vector<uint16_t> params;
};

struct Wmf {
    uint16_t type = 0;
    uint16_t headerWords = 0;
    uint16_t version = 0;
    uint32_t sizeWords = 0;
    uint16_t objects = 0;
    uint32_t largestRecord = 0;
    uint16_t parameters = 0;
    std::vector<WmfRecord> records;
};

inline uint16_t WmfWord(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t WmfLong(const uint8_t *p) { return WmfWord(p) | (static_cast<uint32_t>(WmfWord(p + 2)) << 16); }

// Parses the bytes of a memory metafile (no placeable header). Returns "" or
// what is wrong with them.
inline std::string ParseWmf(const std::vector<uint8_t> &bytes, Wmf *out) {
    *out = Wmf();
    if (bytes.size() < 18 || bytes.size() % 2 != 0) return "not a whole header";
    const uint8_t *p = bytes.data();
    out->type = WmfWord(p);
    out->headerWords = WmfWord(p + 2);
    out->version = WmfWord(p + 4);
    out->sizeWords = WmfLong(p + 6);
    out->objects = WmfWord(p + 10);
    out->largestRecord = WmfLong(p + 12);
    out->parameters = WmfWord(p + 16);
    size_t at = 18;
    while (at < bytes.size()) {
        if (bytes.size() - at < 6) return "record header cut off";
        uint32_t words = WmfLong(p + at);
        if (words < 3 || words > (bytes.size() - at) / 2) return "record size beyond the data";
        WmfRecord record;
        record.function = WmfWord(p + at + 4);
        for (uint32_t i = 3; i < words; i++) record.params.push_back(WmfWord(p + at + 2 * i));
        out->records.push_back(record);
        at += 2 * static_cast<size_t>(words);
        if (record.function == 0) break;
    }
    if (at != bytes.size()) return "bytes after META_EOF";
    if (out->records.empty() || out->records.back().function != 0) return "no META_EOF";
    return "";
}

inline std::vector<uint8_t> MetafileBytes(HMETAFILE metafile) {
    std::vector<uint8_t> bytes(GetMetaFileBitsEx(metafile, 0, nullptr));
    if (!bytes.empty()) bytes.resize(GetMetaFileBitsEx(metafile, (UINT)bytes.size(), bytes.data()));
    return bytes;
}

inline std::vector<PALETTEENTRY> HalftoneEntries() {
    std::vector<PALETTEENTRY> entries(256, PALETTEENTRY{0, 0, 0, 0});
    const uint8_t ramp[20] = {0, 13, 26, 40, 53, 67, 80, 93, 107, 120,
                              134, 147, 161, 174, 187, 201, 214, 228, 241, 255};
    for (int i = 0; i < 20; i++) entries[i] = PALETTEENTRY{ramp[i], ramp[i], ramp[i], 0};
    for (int r = 0; r < 6; r++)
        for (int g = 0; g < 6; g++)
            for (int b = 0; b < 6; b++)
                entries[20 + 36 * r + 6 * g + b] =
                    PALETTEENTRY{(BYTE)(51 * r), (BYTE)(51 * g), (BYTE)(51 * b), 0};
    return entries;
}

// DEFAULT_PALETTE: the 20 static colours.
inline std::vector<PALETTEENTRY> DefaultPaletteEntries() {
    return {{0x00, 0x00, 0x00, 0}, {0x80, 0x00, 0x00, 0}, {0x00, 0x80, 0x00, 0}, {0x80, 0x80, 0x00, 0},
            {0x00, 0x00, 0x80, 0}, {0x80, 0x00, 0x80, 0}, {0x00, 0x80, 0x80, 0}, {0xC0, 0xC0, 0xC0, 0},
            {0xC0, 0xDC, 0xC0, 0}, {0xA6, 0xCA, 0xF0, 0}, {0xFF, 0xFB, 0xF0, 0}, {0xA0, 0xA0, 0xA4, 0},
            {0x80, 0x80, 0x80, 0}, {0xFF, 0x00, 0x00, 0}, {0x00, 0xFF, 0x00, 0}, {0xFF, 0xFF, 0x00, 0},
            {0x00, 0x00, 0xFF, 0}, {0xFF, 0x00, 0xFF, 0}, {0x00, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0}};
}

inline WmfRecord PaletteRecord(const std::vector<PALETTEENTRY> &entries) {
    WmfRecord record{0x00F7, {0x0300, (uint16_t)entries.size()}};
    for (const PALETTEENTRY &e : entries) {
        record.params.push_back((uint16_t)(e.peRed | (e.peGreen << 8)));
        record.params.push_back((uint16_t)(e.peBlue | (e.peFlags << 8)));
    }
    return record;
}

// The 24-bit DIB a recording carries: rows bottom-up, each padded to 4 bytes.
// topDownRows holds the bitmap's rows from the top, `stride` bytes each.
inline std::vector<uint16_t> PackedDib(int width, int height, const std::vector<uint8_t> &topDownRows) {
    uint32_t stride = ((uint32_t)width * 3 + 3) & ~3u;
    uint32_t image = stride * (uint32_t)height;
    std::vector<uint8_t> bytes(40, 0);
    auto put32 = [&bytes](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) bytes[at + i] = (uint8_t)(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, (uint32_t)width);
    put32(8, (uint32_t)height);   // positive: bottom-up
    bytes[12] = 1;                // planes
    bytes[14] = 24;               // bit count
    put32(20, image);             // biSizeImage
    for (int row = height - 1; row >= 0; row--)
        bytes.insert(bytes.end(), topDownRows.begin() + (size_t)row * stride,
                     topDownRows.begin() + (size_t)(row + 1) * stride);
    std::vector<uint16_t> words;
    for (size_t i = 0; i < bytes.size(); i += 2) words.push_back(WmfWord(&bytes[i]));
    return words;
}

inline Wmf ExpectedFilterRecording(int width, int height, const std::vector<uint8_t> &topDownRows) {
    Wmf want;
    want.type = 1;
    want.headerWords = 9;
    want.version = 0x0300;
    want.objects = 2;   // the halftone palette, then the default palette
    want.records.push_back({0x0107, {3}});                      // META_SETSTRETCHBLTMODE COLORONCOLOR
    want.records.push_back(PaletteRecord(HalftoneEntries()));    // META_CREATEPALETTE -> slot 0
    want.records.push_back({0x0234, {0}});                      // META_SELECTPALETTE 0
    want.records.push_back({0x0035, {}});                       // META_REALIZEPALETTE
    want.records.push_back({0x020B, {0, 0}});                   // META_SETWINDOWORG y, x
    want.records.push_back({0x020C, {(uint16_t)height, (uint16_t)width}});  // META_SETWINDOWEXT y, x
    // META_DIBBITBLT: SRCCOPY, source y, x, height, width, destination y, x, DIB.
    WmfRecord blit{0x0940, {0x0020, 0x00CC, 0, 0, (uint16_t)height, (uint16_t)width, 0, 0}};
    std::vector<uint16_t> dib = PackedDib(width, height, topDownRows);
    blit.params.insert(blit.params.end(), dib.begin(), dib.end());
    want.records.push_back(blit);
    want.records.push_back(PaletteRecord(DefaultPaletteEntries()));  // -> slot 1
    want.records.push_back({0x0234, {1}});
    want.records.push_back({0x0000, {}});                       // META_EOF
    uint32_t words = 9;
    for (const WmfRecord &r : want.records) {
        uint32_t size = 3 + (uint32_t)r.params.size();
        words += size;
        if (size > want.largestRecord) want.largestRecord = size;
    }
    want.sizeWords = words;
    return want;
}

// Header field by field, then record by record: function and parameters.
inline void ExpectSameRecording(const Wmf &have, const Wmf &want) {
    EXPECT_EQ(have.type, want.type);
    EXPECT_EQ(have.headerWords, want.headerWords);
    EXPECT_EQ(have.version, want.version);
    EXPECT_EQ(have.sizeWords, want.sizeWords);
    EXPECT_EQ(have.objects, want.objects);
    EXPECT_EQ(have.largestRecord, want.largestRecord);
    EXPECT_EQ(have.parameters, want.parameters);
    ASSERT_EQ(have.records.size(), want.records.size());
    for (size_t i = 0; i < want.records.size(); i++) {
        EXPECT_EQ(have.records[i].function, want.records[i].function) << "record " << i;
        EXPECT_TRUE(have.records[i].params == want.records[i].params)
            << "record " << i << " (function 0x" << std::hex << want.records[i].function
            << "): parameters differ";
    }
}

#endif
