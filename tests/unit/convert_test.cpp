// ConvertBufToBmp: what the record holds after each outcome, and the pixels.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/convert.h"
#include "filter/test_hooks.h"
#include "support/bitmap_pixels.h"
#include "support/lzw_encoder.h"
#include "support/reference_convert.h"
#include "support/tiff_builder.h"
#include "tiff/context.h"

namespace {

const BitmapResult kGarbage = {reinterpret_cast<HBITMAP>(0x5A5A), 0xA1, 0xA2, 0xA3};

bool IsGarbage(const BitmapResult &r) {
    return r.bitmap == kGarbage.bitmap && r.width == kGarbage.width && r.height == kGarbage.height &&
           r.dpi == kGarbage.dpi;
}

bool IsAllZero(const BitmapResult &r) {
    return r.bitmap == nullptr && r.width == 0 && r.height == 0 && r.dpi == 0;
}

// 1-bit WhiteIsZero, 10 x 3: image row 0 is 0xA0 0x40 (pixels 0, 2 and 9 black).
std::vector<uint8_t> OneBitImage(ByteOrder order = ByteOrder::Little) {
    TiffBuilder tiff(order);
    AddImage(tiff, ImageSpec(10, 3).Bits(1).WhiteIsZero(), {{0xA0, 0x40, 0xFF, 0xC0, 0x00, 0x00}});
    return tiff.Build();
}

BitmapPixels ReadBack(HBITMAP bitmap) {
    BitmapPixels p = ReadBitmapPixels(bitmap);
    EXPECT_TRUE(p.answered);
    return p;
}

TEST(Convert, OneBitImageComesOutUpright) {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        std::vector<uint8_t> file = OneBitImage(order);
        BitmapResult r = kGarbage;
        EXPECT_EQ(ConvertBufToBmp(&r, file.data(), (uint32_t)file.size()), 0);
        ASSERT_NE(r.bitmap, nullptr);
        EXPECT_EQ(r.width, 10u);
        EXPECT_EQ(r.height, 3u);
        EXPECT_EQ(r.dpi, 300u);
        BitmapPixels p = ReadBack(r.bitmap);
        EXPECT_EQ(p.width, 10);
        EXPECT_EQ(p.height, 3);
        EXPECT_EQ(p.bitsPixel, 24);
        ASSERT_EQ(p.stride, 32);
        ASSERT_EQ(p.bytes.size(), 96u);
        const int row0[10] = {0, 255, 0, 255, 255, 255, 255, 255, 255, 0};
        for (int x = 0; x < 10; x++) {
            for (int c = 0; c < 3; c++) {
                EXPECT_EQ(p.bytes[3 * x + c], row0[x]) << "row 0 pixel " << x;
                EXPECT_EQ(p.bytes[32 + 3 * x + c], 0) << "row 1 pixel " << x;
                EXPECT_EQ(p.bytes[64 + 3 * x + c], 255) << "row 2 pixel " << x;
            }
        }
        EXPECT_TRUE(DeleteObject(r.bitmap));
    }
}

TEST(Convert, EveryDepthReachesTheBitmap) {
    struct Case {
        const char *what;
        uint32_t bitsPerSample, samples, photometric;
        std::vector<uint8_t> row;    // one row of two pixels as in the file
        std::vector<uint8_t> want;   // the bitmap's first 6 bytes
        bool colorMap;
    };
    const Case cases[] = {
        {"4-bit gray", 4, 1, 1, {0x3C}, {51, 51, 51, 204, 204, 204}, false},
        {"8-bit inverted gray", 8, 1, 0, {0, 200}, {255, 255, 255, 55, 55, 55}, false},
        {"8-bit palette", 8, 1, 3, {1, 0}, {0x33, 0x22, 0x11, 0, 0, 0}, true},
        {"24-bit RGB", 8, 3, 2, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}, false},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff(ByteOrder::Big);
        AddImage(tiff, ImageSpec(2, 1).Bits(c.bitsPerSample).Samples(c.samples).Photometric(c.photometric), {c.row});
        if (c.colorMap) {
            std::vector<uint32_t> map(768, 0);
            map[1] = 0x1100;         // red of entry 1
            map[256 + 1] = 0x2200;   // green
            map[512 + 1] = 0x3300;   // blue
            tiff.Short(kColorMap, map);
        }
        std::vector<uint8_t> file = tiff.Build();
        BitmapResult r = kGarbage;
        ConvertBufToBmp(&r, file.data(), (uint32_t)file.size());
        ASSERT_NE(r.bitmap, nullptr) << c.what;
        BitmapPixels p = ReadBack(r.bitmap);
        ASSERT_EQ(p.bytes.size(), 8u) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + 6), c.want) << c.what;
        DeleteObject(r.bitmap);
    }
}

TEST(Convert, ResolutionBecomesDpi) {
    struct Case {
        uint32_t numerator, denominator;
        bool present;
        uint32_t want;
    };
    const Case cases[] = {{72, 1, true, 72}, {0, 0, false, 300}, {1, 3, true, 96}, {600, 2, true, 300}};
    for (const Case &c : cases) {
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(10, 3).Bits(1).WhiteIsZero(), {std::vector<uint8_t>(6, 0)});
        if (c.present) tiff.Rational(kXResolution, c.numerator, c.denominator);
        std::vector<uint8_t> file = tiff.Build();
        BitmapResult r = kGarbage;
        ConvertBufToBmp(&r, file.data(), (uint32_t)file.size());
        ASSERT_NE(r.bitmap, nullptr);
        EXPECT_EQ(r.dpi, c.want) << c.numerator << "/" << c.denominator;
        DeleteObject(r.bitmap);
    }
}

TEST(Convert, UnusableArgumentsLeaveTheRecord) {
    std::vector<uint8_t> file = OneBitImage();
    BitmapResult r = kGarbage;
    EXPECT_EQ(ConvertBufToBmp(&r, nullptr, 100), 0);
    EXPECT_TRUE(IsGarbage(r));
    EXPECT_EQ(ConvertBufToBmp(&r, file.data(), 0), 0);
    EXPECT_TRUE(IsGarbage(r));
    EXPECT_EQ(ConvertBufToBmp(nullptr, file.data(), (uint32_t)file.size()), 0);
    EXPECT_EQ(ConvertBufferToBitmap(&r, nullptr, 100), FILTER_ERR_UNRECOGNIZED);
    EXPECT_TRUE(IsGarbage(r));
}

TEST(Convert, FailuresLeaveTheRecordZero) {
    std::vector<uint8_t> good = OneBitImage();
    std::vector<uint8_t> version = good;
    version[2] = 43;
    // The strip table names a strip past the end of the file.
    TiffBuilder damaged;
    AddImage(damaged, ImageSpec(10, 3).Bits(1).WhiteIsZero(), {std::vector<uint8_t>(6, 0)});
    damaged.Drop(kStripOffsets).Long(kStripOffsets, {0x7FFFFFF0u});
    std::vector<uint8_t> pastEnd = damaged.Build();
    // Two strips of one row listed for three rows.
    TiffBuilder shortTable;
    AddImage(shortTable, ImageSpec(10, 3).Bits(1).WhiteIsZero().RowsPerStrip(1), {{1, 2}, {3, 4}});
    std::vector<uint8_t> fewStrips = shortTable.Build();
    // Palette image whose map holds one plane only.
    TiffBuilder shortMap;
    AddImage(shortMap, ImageSpec(2, 1).Bits(4).Palette(), {{0x12}});
    shortMap.Short(kColorMap, std::vector<uint32_t>(16, 0xFFFF));
    std::vector<uint8_t> oneMapPlane = shortMap.Build();

    struct Case {
        const char *what;
        const std::vector<uint8_t> *file;
        uint32_t size;
        FilterResult want;
        FilterReason reason;
    };
    const Case cases[] = {
        {"1 byte", &good, 1, FILTER_ERR_BAD_DATA, FILTER_REASON_TOO_SHORT},
        {"8 bytes", &good, 8, FILTER_ERR_BAD_DATA, FILTER_REASON_TOO_SHORT},
        {"version 43", &version, (uint32_t)version.size(), FILTER_ERR_VERSION, FILTER_REASON_BIGTIFF},
        {"strip past the end", &pastEnd, (uint32_t)pastEnd.size(), FILTER_ERR_OUT_OF_RANGE,
         FILTER_REASON_TRUNCATED},
        {"strip table too short", &fewStrips, (uint32_t)fewStrips.size(), FILTER_ERR_BAD_DATA,
         FILTER_REASON_STRIP_TABLE},
        {"colour map too short", &oneMapPlane, (uint32_t)oneMapPlane.size(), FILTER_ERR_BAD_DATA,
         FILTER_REASON_COLOR_MAP},
    };
    for (const Case &c : cases) {
        BitmapResult r = kGarbage;
        EXPECT_EQ(ConvertBufToBmp(&r, c.file->data(), c.size), 0) << c.what;
        EXPECT_TRUE(IsAllZero(r)) << c.what;
        r = kGarbage;
        FilterReason reason = FILTER_REASON_NONE;
        EXPECT_EQ(ConvertBufferToBitmap(&r, c.file->data(), c.size, &reason), c.want) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        EXPECT_TRUE(IsAllZero(r)) << c.what;
        // The Ex call tells the same code, with the options or without.
        const FilterOptions extended = {sizeof(FilterOptions), FILTER_OPTION_EXTENDED, 0, 0, 0, nullptr, 0, 0};
        for (const FilterOptions *options : {(const FilterOptions *)nullptr, &extended}) {
            r = kGarbage;
            EXPECT_EQ(ConvertBufToBmpEx(&r, c.file->data(), c.size, options), c.want) << c.what;
            EXPECT_TRUE(IsAllZero(r)) << c.what;
        }
    }
}

// Without the extended option the Ex call is the classic conversion, byte for
// byte; its result says what ConvertBufToBmp's record alone tells.
TEST(Convert, ExCallGivesTheClassicBitmap) {
    std::vector<uint8_t> file = OneBitImage(ByteOrder::Big);
    BitmapResult classic = kGarbage;
    ConvertBufToBmp(&classic, file.data(), (uint32_t)file.size());
    ASSERT_NE(classic.bitmap, nullptr);
    const FilterOptions small = {4, FILTER_OPTION_EXTENDED, 7, 0, 0, nullptr, 0, 0};   // flags beyond its size
    for (const FilterOptions *options : {(const FilterOptions *)nullptr, &small}) {
        BitmapResult ex = kGarbage;
        EXPECT_EQ(ConvertBufToBmpEx(&ex, file.data(), (uint32_t)file.size(), options), FILTER_OK);
        ASSERT_NE(ex.bitmap, nullptr);
        EXPECT_EQ(ex.width, classic.width);
        EXPECT_EQ(ex.height, classic.height);
        EXPECT_EQ(ex.dpi, classic.dpi);
        EXPECT_EQ(ReadBack(ex.bitmap).bytes, ReadBack(classic.bitmap).bytes);
        EXPECT_TRUE(DeleteObject(ex.bitmap));
    }
    EXPECT_TRUE(DeleteObject(classic.bitmap));
    BitmapResult untouched = kGarbage;
    EXPECT_EQ(ConvertBufToBmpEx(&untouched, nullptr, 100, nullptr), FILTER_ERR_UNRECOGNIZED);
    EXPECT_TRUE(IsGarbage(untouched));
    EXPECT_EQ(ConvertBufToBmpEx(nullptr, file.data(), (uint32_t)file.size(), nullptr),
              FILTER_ERR_UNRECOGNIZED);
}

TEST(Convert, TwoCallsGiveIndependentBitmaps) {
    std::vector<uint8_t> file = OneBitImage();
    BitmapResult first = kGarbage, second = kGarbage;
    ConvertBufToBmp(&first, file.data(), (uint32_t)file.size());
    ConvertBufToBmp(&second, file.data(), (uint32_t)file.size());
    ASSERT_NE(first.bitmap, nullptr);
    ASSERT_NE(second.bitmap, nullptr);
    EXPECT_NE(first.bitmap, second.bitmap);
    BitmapPixels a = ReadBack(first.bitmap);
    EXPECT_TRUE(DeleteObject(first.bitmap));
    EXPECT_EQ(ReadBack(second.bitmap).bytes, a.bytes);
    EXPECT_TRUE(DeleteObject(second.bitmap));
}

// A fault after decoding, or while the bitmap is filled, hands out nothing:
// a half-filled bitmap would pass for the image.
TEST(Convert, CaughtFaultsLeaveTheRecordZero) {
    std::vector<uint8_t> file = OneBitImage();
    for (TestFaultSite site : {TEST_FAULT_CONVERT_DECODE, TEST_FAULT_CONVERT_FILL}) {
        BitmapResult r = kGarbage;
        ArmTestFault(site);
        EXPECT_EQ(ConvertBufferToBitmap(&r, file.data(), (uint32_t)file.size()), FILTER_ERR_FAULT)
            << site;
        EXPECT_TRUE(IsAllZero(r)) << site;
        r = kGarbage;
        ArmTestFault(site);
        EXPECT_EQ(ConvertBufToBmp(&r, file.data(), (uint32_t)file.size()), 0) << site;
        EXPECT_TRUE(IsAllZero(r)) << site;
    }
    BitmapResult r = kGarbage;
    EXPECT_EQ(ConvertBufferToBitmap(&r, file.data(), (uint32_t)file.size()), FILTER_OK);
    EXPECT_TRUE(DeleteObject(r.bitmap));
}

// The image with its last strip at the very end of the file, after the
// directory, so that the file can be cut inside that strip.
std::vector<uint8_t> LastStripAtTheEnd(const ImageSpec &spec,
                                       const std::vector<std::vector<uint8_t>> &strips,
                                       uint32_t predictor = 1) {
    std::vector<uint8_t> file;
    uint32_t lastOffset = 0;
    // The first pass learns where the file ends; the second points there.
    for (int pass = 0; pass < 2; pass++) {
        TiffBuilder tiff;
        std::vector<uint32_t> offsets, counts;
        for (size_t i = 0; i + 1 < strips.size(); i++) {
            offsets.push_back(tiff.AddBlob(strips[i]));
            counts.push_back((uint32_t)strips[i].size());
        }
        offsets.push_back(lastOffset);
        counts.push_back((uint32_t)strips.back().size());
        const uint32_t bits = spec.bitsPerSample;
        tiff.Long(kImageWidth, {spec.width}).Long(kImageLength, {spec.height});
        tiff.Short(kBitsPerSample, spec.samples == 3 ? std::vector<uint32_t>{bits, bits, bits}
                                                     : std::vector<uint32_t>{bits});
        tiff.Short(kCompression, {spec.compression}).Short(kPhotometric, {spec.photometric});
        tiff.Short(kSamplesPerPixel, {spec.samples}).Long(kRowsPerStrip, {spec.rowsPerStrip});
        tiff.Long(kStripOffsets, offsets).Long(kStripByteCounts, counts);
        if (predictor != 1) tiff.Short(kPredictor, {predictor});
        file = tiff.Build();
        lastOffset = (uint32_t)file.size();
    }
    file.insert(file.end(), strips.back().begin(), strips.back().end());
    return file;
}

// 24-bit images are decoded straight into the bitmap, the rows of 1-, 4- and
// 8-bit images expanded into it strip by strip (row-coded ones in batches of
// 64 KiB of packed rows), and uncompressed rows come straight from the file's
// bytes; the reference decodes into a raster, flips and copies. Both must
// give the same code, record and bytes, also for files cut anywhere (the last
// strip may end short, an earlier one may not), strips in any number and rows
// of any padding, a strip whose codes end early or are damaged, and rows that
// no strip reaches.
TEST(Convert, StraightIntoTheBitmapAsThroughTheRaster) {
    struct Shape {
        const char *what;
        ImageSpec spec;
        uint32_t predictor = 1;
        // The strip whose codes stand for only its first third (short) or
        // name no entry after it (damaged); none when past the strips.
        uint32_t shortStrip = UINT32_MAX;
        uint32_t damagedStrip = UINT32_MAX;
        uint32_t stripsGiven = UINT32_MAX;   // the strips the file lists
        bool stripPastTheRows = false;       // one more strip after the last row
    };
    const Shape shapes[] = {
        {"24-bit, 5 x 7, 3 rows a strip", ImageSpec(5, 7).Rgb().RowsPerStrip(3)},
        {"24-bit, 4 x 3, one strip", ImageSpec(4, 3).Rgb()},
        {"24-bit LZW, 5 x 7, 3 rows a strip", ImageSpec(5, 7).Rgb().RowsPerStrip(3).Compression(5)},
        {"24-bit PackBits, 3 x 4, 2 rows a strip",
         ImageSpec(3, 4).Rgb().RowsPerStrip(2).Compression(32773)},
        {"8-bit, 5 x 7, 2 rows a strip", ImageSpec(5, 7).RowsPerStrip(2)},
        {"1-bit, 13 x 5, 2 rows a strip", ImageSpec(13, 5).Bits(1).RowsPerStrip(2)},
        {"4-bit WhiteIsZero, 9 x 6, 4 rows a strip",
         ImageSpec(9, 6).Bits(4).WhiteIsZero().RowsPerStrip(4)},
        {"8-bit LZW with differencing, 6 x 5, 2 rows a strip",
         ImageSpec(6, 5).RowsPerStrip(2).Compression(5), 2},
        {"8-bit WhiteIsZero LZW, 7 x 9, 4 rows a strip",
         ImageSpec(7, 9).WhiteIsZero().RowsPerStrip(4).Compression(5)},
        {"1-bit LZW, 13 x 5, one strip", ImageSpec(13, 5).Bits(1).Compression(5)},
        // Strips of more rows than pass through the strip buffer: decoded at
        // the end of their own rows in the bitmap and expanded forward.
        {"8-bit LZW, 40 x 30, one strip", ImageSpec(40, 30).Compression(5)},
        {"8-bit LZW with differencing, 33 x 12, 5 rows a strip",
         ImageSpec(33, 12).RowsPerStrip(5).Compression(5), 2},
        {"1-bit WhiteIsZero LZW, 77 x 20, 9 rows a strip",
         ImageSpec(77, 20).Bits(1).WhiteIsZero().RowsPerStrip(9).Compression(5)},
        {"4-bit LZW, 13 x 16, 7 rows a strip", ImageSpec(13, 16).Bits(4).RowsPerStrip(7).Compression(5)},
        {"4-bit PackBits, 9 x 5, 2 rows a strip",
         ImageSpec(9, 5).Bits(4).RowsPerStrip(2).Compression(32773)},
        {"8-bit PackBits, 128 x 1100, 7 rows a strip: batches of 512 rows",
         ImageSpec(128, 1100).RowsPerStrip(7).Compression(32773)},
        // 24-bit LZW strips are decoded at the end of their own rows in the
        // bitmap, each row moved back by the padding of the rows before it;
        // rows of 0 to 3 bytes of padding, the last strip ending where the
        // bitmap ends.
        {"24-bit LZW, 4 x 6, one strip, no padding", ImageSpec(4, 6).Rgb().Compression(5)},
        {"24-bit LZW, 1 x 1, one strip", ImageSpec(1, 1).Rgb().Compression(5)},
        {"24-bit LZW, 8 x 9, 4 rows a strip, no padding, with differencing",
         ImageSpec(8, 9).Rgb().RowsPerStrip(4).Compression(5), 2},
        {"24-bit LZW, 5 x 7, one strip, 1 byte of padding", ImageSpec(5, 7).Rgb().Compression(5)},
        {"24-bit LZW, 1 x 12, 5 rows a strip, 1 byte of padding, with differencing",
         ImageSpec(1, 12).Rgb().RowsPerStrip(5).Compression(5), 2},
        {"24-bit LZW, 2 x 9, 2 rows a strip, 2 bytes of padding, with differencing",
         ImageSpec(2, 9).Rgb().RowsPerStrip(2).Compression(5), 2},
        {"24-bit LZW, 3 x 10, 3 rows a strip, 3 bytes of padding",
         ImageSpec(3, 10).Rgb().RowsPerStrip(3).Compression(5)},
        {"24-bit LZW, 400 x 5, one strip, no padding: long strings at the end",
         ImageSpec(400, 5).Rgb().Compression(5)},
        {"24-bit LZW, 401 x 6, 1 row a strip, 1 byte of padding, with differencing",
         ImageSpec(401, 6).Rgb().RowsPerStrip(1).Compression(5), 2},
        {"24-bit LZW, 8 x 9, 2 rows a strip, the second strip short",
         ImageSpec(8, 9).Rgb().RowsPerStrip(2).Compression(5), 1, 1},
        {"24-bit LZW, 7 x 9, 2 rows a strip, with differencing, the third strip short",
         ImageSpec(7, 9).Rgb().RowsPerStrip(2).Compression(5), 2, 2},
        {"24-bit LZW, 8 x 9, 2 rows a strip, the second strip damaged",
         ImageSpec(8, 9).Rgb().RowsPerStrip(2).Compression(5), 1, UINT32_MAX, 1},
        {"24-bit LZW, 4 x 9, 2 rows a strip, rows after the third strip never reached",
         ImageSpec(4, 9).Rgb().RowsPerStrip(2).Compression(5), 1, UINT32_MAX, UINT32_MAX, 3},
        {"24-bit LZW, 5 x 9, 4 rows a strip, with differencing, rows after the first never "
         "reached",
         ImageSpec(5, 9).Rgb().RowsPerStrip(4).Compression(5), 2, UINT32_MAX, UINT32_MAX, 1},
        // A strip after the last row has no room; its codes still give the
        // result (every cut of it, none, damaged).
        {"24-bit LZW, 4 x 6, 3 rows a strip, a strip past the rows",
         ImageSpec(4, 6).Rgb().RowsPerStrip(3).Compression(5), 1, UINT32_MAX, UINT32_MAX,
         UINT32_MAX, true},
        {"24-bit LZW, 5 x 6, one strip, a damaged strip past the rows",
         ImageSpec(5, 6).Rgb().Compression(5), 2, UINT32_MAX, 1, UINT32_MAX, true},
    };
    for (const Shape &shape : shapes) {
        const ImageSpec &spec = shape.spec;
        const uint32_t rowBytes = (spec.width * spec.bitsPerSample * spec.samples + 7) / 8;
        std::vector<std::vector<uint8_t>> strips;
        for (uint32_t row = 0; row < spec.height && strips.size() < shape.stripsGiven;
             row += spec.rowsPerStrip) {
            uint32_t rows = std::min(spec.rowsPerStrip, spec.height - row);
            std::vector<uint8_t> bytes(rows * rowBytes);
            for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (uint8_t)(row * 31 + i * 7 + 1);
            if (spec.compression == 5) {
                if (strips.size() == shape.shortStrip) bytes.resize(bytes.size() / 3);
                bytes = EncodeLzw(bytes);
                if (strips.size() == shape.damagedStrip)
                    bytes = PackLzwCodes({kClear, 65, 66, 300, kEnd});
            } else if (spec.compression == 32773) {
                // Each row one literal run.
                std::vector<uint8_t> coded;
                for (uint32_t k = 0; k < rows; k++) {
                    coded.push_back((uint8_t)(rowBytes - 1));
                    coded.insert(coded.end(), bytes.begin() + k * rowBytes,
                                 bytes.begin() + (k + 1) * rowBytes);
                }
                bytes = coded;
            }
            strips.push_back(bytes);
        }
        if (shape.stripPastTheRows)
            strips.push_back(strips.size() == shape.damagedStrip
                                 ? PackLzwCodes({kClear, 65, 66, 300, kEnd})
                                 : EncodeLzw(std::vector<uint8_t>(40, 7)));
        std::vector<uint8_t> file = LastStripAtTheEnd(spec, strips, shape.predictor);
        const size_t lastStrip = strips.back().size();
        // Cut anywhere in the last strip, or not at all.
        for (size_t cut = 0; cut <= lastStrip; cut++) {
            SCOPED_TRACE(std::string(shape.what) + ", " + std::to_string(cut) + " bytes cut");
            const uint32_t size = (uint32_t)(file.size() - cut);
            ConvertOutcome ours = FilterConvert(file.data(), size);
            ConvertOutcome reference = ReferenceConvert(file.data(), size);
            EXPECT_EQ(ours.result, reference.result);
            EXPECT_EQ(ours.bits, reference.bits);
            EXPECT_EQ(ours.width, reference.width);
            EXPECT_EQ(ours.height, reference.height);
            EXPECT_EQ(ours.dpi, reference.dpi);
        }
        // An earlier strip's offset past the end is refused the same way.
        ConvertOutcome ours = FilterConvert(file.data(), (uint32_t)(file.size() - lastStrip - 1));
        ConvertOutcome reference =
            ReferenceConvert(file.data(), (uint32_t)(file.size() - lastStrip - 1));
        EXPECT_EQ(ours.result, reference.result) << shape.what;
    }
}

// Rows that no strip reaches are rows of zero pixels: in a WhiteIsZero image
// they are white, also when the rows are expanded into the bitmap as decoded.
TEST(Convert, RowsNoStripReachesShowPixelValueZero) {
    for (uint32_t compression : {5u, 32773u}) {
        SCOPED_TRACE(compression);
        const ImageSpec spec = ImageSpec(4, 5).WhiteIsZero().RowsPerStrip(2).Compression(compression);
        // Two strips of two rows for five rows; every pixel 0x40.
        std::vector<uint8_t> rows(8, 0x40);
        std::vector<uint8_t> strip =
            compression == 5 ? EncodeLzw(rows) : std::vector<uint8_t>{0xFD, 0x40, 0xFD, 0x40};
        TiffBuilder tiff;
        std::vector<uint8_t> file = AddImage(tiff, spec, {strip, strip}).Build();
        ConvertOutcome ours = FilterConvert(file.data(), (uint32_t)file.size());
        ConvertOutcome reference = ReferenceConvert(file.data(), (uint32_t)file.size());
        ASSERT_EQ(ours.result, FILTER_OK);
        EXPECT_EQ(ours.bits, reference.bits);
        ASSERT_EQ(ours.bits.size(), 5u * 12);
        // WhiteIsZero: 0x40 shows as 0xBF, the fifth row as white.
        EXPECT_EQ(ours.bits[0], 0xBF);
        EXPECT_EQ(std::vector<uint8_t>(ours.bits.begin() + 4 * 12, ours.bits.end()),
                  std::vector<uint8_t>(12, 0xFF));
    }
}

TEST(Convert, OnlyCompressedImagesAreDispatched) {
    for (uint32_t compression : {0u, 1u, 3u, 4u, 6u, 32771u}) {
        TiffContext context;
        memset(&context, 0, sizeof context);
        context.compression = compression;
        EXPECT_EQ(DecodeCompressedImage(&context), FILTER_ERR_COMPRESSION) << compression;
        EXPECT_EQ(context.pixels, nullptr);
    }
}

}  // namespace
