// The host import interface: the preference block, ImportGR's results and
// what it leaves in the host's record, the halftone palette, and the recorded
// metafile record by record. Run natively against the stand-in and, under
// Wine, against the real GDI: the same expected recording must hold for both.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/dib.h"
#include "filter/render.h"
#include "filter/test_hooks.h"
#include "support/bitmap_pixels.h"
#include "support/import_records.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "support/wmf_records.h"

namespace {

const HANDLE kHost = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x10));

// 8-bit BlackIsZero, 2 x 3, rows 10 20 / 30 40 / 50 60.
std::vector<uint8_t> GrayImage(int xNumerator = 72, int xDenominator = 1) {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(2, 3), {{10, 20, 30, 40, 50, 60}});
    if (xNumerator != 0) tiff.Rational(kXResolution, xNumerator, xDenominator);
    return tiff.Build();
}

// One image of each depth, with colours that make every row and column differ.
std::vector<uint8_t> ImageOfDepth(int bits) {
    TiffBuilder tiff(ByteOrder::Big);
    switch (bits) {
    case 1:   // MinIsBlack, 10 x 3
        AddImage(tiff, ImageSpec(10, 3).Bits(1), {{0xA0, 0x40, 0x5F, 0xC0, 0x01, 0x80}});
        break;
    case 4: {  // palette, 3 x 2
        AddImage(tiff, ImageSpec(3, 2).Bits(4).Palette(), {{0x01, 0x20, 0xF3, 0x40}});
        std::vector<uint32_t> map(48);
        for (int i = 0; i < 16; i++) {
            map[i] = (uint32_t)(i * 4096);
            map[16 + i] = (uint32_t)(65535 - i * 4096);
            map[32 + i] = (uint32_t)((i * 7 % 16) * 4096);
        }
        tiff.Short(kColorMap, map);
        break;
    }
    case 8:   // BlackIsZero, 5 x 2
        AddImage(tiff, ImageSpec(5, 2), {{0, 1, 127, 128, 255, 9, 99, 199, 250, 3}});
        break;
    default:  // RGB, 3 x 2
        AddImage(tiff, ImageSpec(3, 2).Rgb(),
                 {{255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 250, 128, 7, 60, 70, 80}});
        break;
    }
    return tiff.Build();
}

// The bitmap ConvertBufToBmp makes of the data: size and top-down rows.
struct Converted {
    int width = 0, height = 0;
    std::vector<uint8_t> rows;
};

Converted Convert(const std::vector<uint8_t> &file) {
    Converted out;
    BitmapResult result;
    memset(&result, 0, sizeof result);
    ConvertBufToBmp(&result, file.data(), (uint32_t)file.size());
    EXPECT_NE(result.bitmap, nullptr);
    if (result.bitmap == nullptr) return out;
    BitmapPixels pixels = ReadBitmapPixels(result.bitmap);
    EXPECT_TRUE(pixels.answered);
    out.width = pixels.width;
    out.height = pixels.height;
    EXPECT_EQ(pixels.bitsPixel, 24);
    out.rows = pixels.bytes;
    DeleteObject(result.bitmap);
    return out;
}

Wmf Recording(HMETAFILE metafile) {
    Wmf wmf;
    std::string problem = ParseWmf(MetafileBytes(metafile), &wmf);
    EXPECT_EQ(problem, "");
    return wmf;
}

TEST(FilterInfo, BlockHoldsThePreferences) {
    HANDLE block = nullptr;
    ASSERT_EQ(GetFilterInfo(0, nullptr, &block, nullptr), 2);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(GlobalSize(block), 20u);
    const uint8_t *bytes = static_cast<const uint8_t *>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    const uint8_t want[20] = {'D', 'B', 'S', '0', 5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(bytes, want, sizeof want), 0);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(FilterInfo, NullBlockOutStillAnswersTwo) {
    EXPECT_EQ(GetFilterInfo(0, nullptr, nullptr, nullptr), 2);
}

TEST(Halftone, Entries) {
    struct Case {
        int index;
        BYTE red, green, blue;
    };
    const Case cases[] = {
        {0, 0, 0, 0},       {19, 255, 255, 255}, {20, 0, 0, 0},     {21, 0, 0, 51},
        {26, 0, 51, 0},     {235, 255, 255, 255}, {236, 0, 0, 0},   {255, 0, 0, 0},
        {1, 13, 13, 13},    {56, 51, 0, 0},       {164, 204, 0, 0},
    };
    HPALETTE palette = CreateHalftonePalette();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 256u);
    PALETTEENTRY entries[256];
    memset(entries, 0x77, sizeof entries);
    ASSERT_EQ(GetPaletteEntries(palette, 0, 256, entries), 256u);
    for (const Case &c : cases) {
        const PALETTEENTRY &e = entries[c.index];
        EXPECT_EQ(e.peRed, c.red) << "entry " << c.index;
        EXPECT_EQ(e.peGreen, c.green) << "entry " << c.index;
        EXPECT_EQ(e.peBlue, c.blue) << "entry " << c.index;
    }
    std::vector<PALETTEENTRY> want = HalftoneEntries();
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(memcmp(&entries[i], &want[i], sizeof entries[i]), 0) << "entry " << i;
    }
    EXPECT_TRUE(DeleteObject(palette));
}

// Every way ImportGR refuses before a picture exists: the record is not touched.
TEST(ImportGR, RefusalsLeaveThePictureUntouched) {
    enum Input { kNone, kMissing, kDirectory, kFile };
    struct Case {
        const char *name;
        bool host, spec, picture;
        Input input;
        std::vector<uint8_t> bytes;
        FilterResult want;
    };
    std::vector<uint8_t> valid = GrayImage();
    std::vector<uint8_t> notTiff(100, 'x');
    std::vector<uint8_t> version43 = valid;
    version43[2] = 43;
    std::vector<uint8_t> damaged = valid;
    damaged[4] = 0xF0;   // the first directory beyond the end
    damaged[5] = 0xFF;
    const Case cases[] = {
        {"zero host handle", false, true, true, kFile, valid, FILTER_ERR_UNRECOGNIZED},
        {"no file spec", true, false, true, kFile, valid, FILTER_ERR_UNRECOGNIZED},
        {"no picture", true, true, false, kFile, valid, FILTER_ERR_UNRECOGNIZED},
        {"missing file", true, true, true, kMissing, {}, FILTER_ERR_UNRECOGNIZED},
        {"a directory", true, true, true, kDirectory, {}, FILTER_ERR_UNRECOGNIZED},
        {"empty file", true, true, true, kFile, {}, FILTER_ERR_UNRECOGNIZED},
        {"8-byte header", true, true, true, kFile, {'I', 'I', 42, 0, 8, 0, 0, 0},
         FILTER_ERR_UNRECOGNIZED},
        {"not a TIFF", true, true, true, kFile, notTiff, FILTER_ERR_UNRECOGNIZED},
        {"version 43", true, true, true, kFile, version43, FILTER_ERR_UNRECOGNIZED},
        {"damaged directory", true, true, true, kFile, damaged, FILTER_ERR_UNRECOGNIZED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file("import_test_refusal.tif", c.bytes);
        std::string path = c.input == kMissing ? "no_such_file.tif"
                           : c.input == kDirectory ? "."
                                                   : file.path;
        ImportFileSpec spec = SpecFor(path);
        ImportedPicture picture = UntouchedPicture();
        FilterResult result = ImportGR(c.host ? kHost : nullptr, c.spec ? &spec : nullptr,
                                       c.picture ? &picture : nullptr, nullptr);
        EXPECT_EQ(result, c.want);
        EXPECT_TRUE(IsUntouched(picture));
    }
}

TEST(ImportGR, BoundsAndUnitsPerInch) {
    struct Case {
        const char *name;
        int numerator, denominator;   // XResolution; 0: absent
        int32_t want;
    };
    const Case cases[] = {
        {"72 dpi", 72, 1, 72},
        {"absent", 0, 0, 300},
        {"below one dot per inch", 1, 3, 96},
        {"150.5 dpi", 301, 2, 150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file("import_test_bounds.tif", GrayImage(c.numerator, c.denominator));
        ImportFileSpec spec = SpecFor(file.path);
        ImportedPicture picture = UntouchedPicture();
        ASSERT_EQ(ImportGR(kHost, &spec, &picture, nullptr), FILTER_OK);
        ASSERT_NE(picture.metafile, nullptr);
        EXPECT_EQ(picture.bounds.left, 0);
        EXPECT_EQ(picture.bounds.top, 0);
        EXPECT_EQ(picture.bounds.right, 2);
        EXPECT_EQ(picture.bounds.bottom, 3);
        EXPECT_EQ(picture.unitsPerInch, c.want);
        Wmf wmf = Recording(picture.metafile);
        ASSERT_GE(wmf.records.size(), 6u);
        EXPECT_EQ(wmf.records[5].function, 0x020C);
        EXPECT_TRUE(wmf.records[5].params == (std::vector<uint16_t>{3, 2})) << "window extent 2 x 3";
        EXPECT_TRUE(DeleteMetaFile(picture.metafile));
    }
}

// A metafile's coordinates are 16-bit signed: 32767 pixels is the largest
// extent recorded; one more is refused before anything is recorded or
// written to the host's record, instead of wrapping (40000 would become
// -25536).
TEST(ImportGR, ExtentsUpTo32767PixelsAreRecordedLargerAreRefused) {
    struct Case {
        uint32_t width, height;
        FilterResult want;
    };
    const Case cases[] = {
        {32767, 1, FILTER_OK},
        {1, 32767, FILTER_OK},
        {32768, 1, FILTER_ERR_UNRECOGNIZED},
        {1, 32768, FILTER_ERR_UNRECOGNIZED},
        {40000, 2, FILTER_ERR_UNRECOGNIZED},
        {65535, 65535, FILTER_ERR_UNRECOGNIZED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // Few rows are decoded by a refused case: it stops at the directory.
        uint32_t rows = c.want == FILTER_OK ? c.height : 1;
        TempFile file("import_test_extent.tif", BuildFilledBilevelImage(c.width, c.height, 0, rows));
        ImportFileSpec spec = SpecFor(file.path);
        ImportedPicture picture = UntouchedPicture();
        ASSERT_EQ(ImportGR(kHost, &spec, &picture, nullptr), c.want);
        if (c.want != FILTER_OK) {
            EXPECT_TRUE(IsUntouched(picture));
            continue;
        }
        EXPECT_EQ(picture.bounds.right, static_cast<int32_t>(c.width));
        EXPECT_EQ(picture.bounds.bottom, static_cast<int32_t>(c.height));
        Wmf wmf = Recording(picture.metafile);
        ASSERT_GE(wmf.records.size(), 6u);
        EXPECT_EQ(wmf.records[5].function, 0x020C);
        EXPECT_TRUE(wmf.records[5].params ==
                    (std::vector<uint16_t>{static_cast<uint16_t>(c.height),
                                           static_cast<uint16_t>(c.width)}));
        EXPECT_TRUE(DeleteMetaFile(picture.metafile));
    }
}

// The recorder against the real GDI: the calls RenderToMetafile makes, on a
// bitmap of known pixels, give exactly the expected records.
TEST(Recording, FilterCallsGiveTheExpectedRecords) {
    const int width = 3, height = 2, stride = 12;
    void *bits = nullptr;
    HBITMAP bitmap = CreateTopDownDib(width, height, 24, &bits, nullptr);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    std::vector<uint8_t> rows(stride * height, 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width * 3; x++) rows[y * stride + x] = (uint8_t)(100 * y + x + 1);
    memcpy(bits, rows.data(), rows.size());

    HDC recording = CreateMetaFileA(nullptr);
    HDC memory = CreateCompatibleDC(nullptr);
    ASSERT_NE(recording, nullptr);
    ASSERT_NE(memory, nullptr);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    ASSERT_NE(previous, nullptr);
    SetStretchBltMode(recording, COLORONCOLOR);
    HPALETTE palette = CreateHalftonePalette();
    ASSERT_NE(palette, nullptr);
    SelectPalette(recording, palette, TRUE);
    RealizePalette(recording);
    EXPECT_TRUE(SetWindowOrgEx(recording, 0, 0, nullptr));
    EXPECT_TRUE(SetWindowExtEx(recording, width, height, nullptr));
    EXPECT_TRUE(BitBlt(recording, 0, 0, width, height, memory, 0, 0, SRCCOPY));
    SelectPalette(recording, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), TRUE);
    EXPECT_TRUE(DeleteObject(palette));
    HMETAFILE metafile = CloseMetaFile(recording);
    ASSERT_NE(metafile, nullptr);
    SelectObject(memory, previous);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(bitmap));

    std::vector<uint8_t> bytes = MetafileBytes(metafile);
    EXPECT_EQ(bytes.size(), 1284u);
    Wmf have;
    ASSERT_EQ(ParseWmf(bytes, &have), "");
    ExpectSameRecording(have, ExpectedFilterRecording(width, height, rows));
    EXPECT_TRUE(DeleteMetaFile(metafile));
}

// ImportGR end to end, for every depth: the recording carries exactly the
// pixels of ConvertBufToBmp.
TEST(Recording, ImportCarriesTheConvertedPixels) {
    for (int bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(testing::Message() << bits << "-bit");
        std::vector<uint8_t> bytes = ImageOfDepth(bits);
        Converted converted = Convert(bytes);
        ASSERT_FALSE(converted.rows.empty());
        TempFile file("import_test_depth.tif", bytes);
        ImportFileSpec spec = SpecFor(file.path);
        ImportedPicture picture = UntouchedPicture();
        ASSERT_EQ(ImportGR(kHost, &spec, &picture, nullptr), FILTER_OK);
        EXPECT_EQ(picture.bounds.right, converted.width);
        EXPECT_EQ(picture.bounds.bottom, converted.height);
        ExpectSameRecording(Recording(picture.metafile),
                            ExpectedFilterRecording(converted.width, converted.height,
                                                    converted.rows));
        EXPECT_TRUE(DeleteMetaFile(picture.metafile));
    }
}

// tests/data/rgb_3x2.wine.wmf is what `tifffilter import` wrote for
// rgb_3x2.tif in the Windows build under Wine, the recording made by its GDI:
// a placeable header, then the metafile. This import must record the same.
TEST(Recording, SameAsTheRecordingMadeUnderWine) {
    const std::string data = std::string(TIFFFILTER_SOURCE_DIR) + "/tests/data/";
    std::vector<uint8_t> golden = ReadWholeFile(data + "rgb_3x2.wine.wmf");
    ASSERT_GT(golden.size(), 22u) << "missing " << data << "rgb_3x2.wine.wmf";
    std::vector<uint8_t> recordedUnderWine(golden.begin() + 22, golden.end());
    Wmf want;
    ASSERT_EQ(ParseWmf(recordedUnderWine, &want), "");

    ImportFileSpec spec = SpecFor(data + "rgb_3x2.tif");
    ImportedPicture picture = UntouchedPicture();
    ASSERT_EQ(ImportGR(kHost, &spec, &picture, nullptr), FILTER_OK);
    std::vector<uint8_t> bytes = MetafileBytes(picture.metafile);
    Wmf have;
    ASSERT_EQ(ParseWmf(bytes, &have), "");
    ExpectSameRecording(have, want);
    EXPECT_TRUE(bytes == recordedUnderWine);
    EXPECT_TRUE(DeleteMetaFile(picture.metafile));
}

// A fault at each test site, inside and outside the guarded regions.
TEST(ImportGR, CaughtFaults) {
    struct Case {
        const char *name;
        TestFaultSite site;
        FilterResult want;
        bool metafile;   // a metafile is handed over all the same
    };
    const Case cases[] = {
        {"after the file is read", TEST_FAULT_IMPORT_READ, FILTER_ERR_FAULT, false},
        {"while recording", TEST_FAULT_RENDER_RECORD, FILTER_ERR_FAULT, false},
        {"while releasing: the result stands", TEST_FAULT_RENDER_RELEASE, FILTER_OK, true},
        {"in the conversion, before the bitmap", TEST_FAULT_CONVERT_DECODE,
         FILTER_ERR_UNRECOGNIZED, false},
        // The conversion drops a bitmap whose filling faulted.
        {"in the conversion, after the bitmap", TEST_FAULT_CONVERT_FILL,
         FILTER_ERR_UNRECOGNIZED, false},
    };
    TempFile file("import_test_fault.tif", GrayImage());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImportFileSpec spec = SpecFor(file.path);
        ImportedPicture picture = UntouchedPicture();
        ArmTestFault(c.site);
        FilterResult result = ImportGR(kHost, &spec, &picture, nullptr);
        ArmTestFault(TEST_FAULT_NONE, 0);
        EXPECT_EQ(result, c.want);
        if (c.metafile) {
            ASSERT_NE(picture.metafile, nullptr);
            EXPECT_EQ(picture.bounds.right, 2);
            EXPECT_TRUE(DeleteMetaFile(picture.metafile));
        } else {
            ImportedPicture pattern = UntouchedPicture();
            EXPECT_EQ(memcmp(&picture.metafile, &pattern.metafile, sizeof picture.metafile), 0)
                << "metafile field written";
        }
    }
}

TEST(RenderToMetafile, RefusesMissingData) {
    std::vector<uint8_t> valid = GrayImage();
    ImportedPicture picture = UntouchedPicture();
    EXPECT_EQ(RenderToMetafile(nullptr, 100, &picture), FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(RenderToMetafile(valid.data(), 0, &picture), FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(RenderToMetafile(valid.data(), (uint32_t)valid.size(), nullptr),
              FILTER_ERR_UNRECOGNIZED);
    EXPECT_TRUE(IsUntouched(picture));
    // Data of 1 to 8 bytes reaches the conversion, which makes nothing of it.
    EXPECT_EQ(RenderToMetafile(valid.data(), 8, &picture), FILTER_ERR_UNRECOGNIZED);
    EXPECT_TRUE(IsUntouched(picture));
}

#ifdef _WIN32
// The real GDI plays the metafile into a 24-bit DIB section: the pixels are
// exactly those of ConvertBufToBmp.
TEST(Playback, PixelsEqualTheConversion) {
    for (int bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(testing::Message() << bits << "-bit");
        std::vector<uint8_t> bytes = ImageOfDepth(bits);
        Converted converted = Convert(bytes);
        ASSERT_FALSE(converted.rows.empty());
        TempFile file("import_test_playback.tif", bytes);
        ImportFileSpec spec = SpecFor(file.path);
        ImportedPicture picture = UntouchedPicture();
        ASSERT_EQ(ImportGR(kHost, &spec, &picture, nullptr), FILTER_OK);

        void *target = nullptr;
        HBITMAP canvas = CreateTopDownDib(converted.width, converted.height, 24, &target, nullptr);
        ASSERT_NE(canvas, nullptr);
        memset(target, 0x5A, converted.rows.size());
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ previous = SelectObject(dc, canvas);
        EXPECT_TRUE(PlayMetaFile(dc, picture.metafile));
        GdiFlush();
        // Pixels only: the padding at the end of each row is not drawn.
        const size_t stride = converted.rows.size() / converted.height;
        for (int y = 0; y < converted.height; y++) {
            EXPECT_EQ(memcmp(static_cast<uint8_t *>(target) + y * stride,
                             converted.rows.data() + y * stride, (size_t)converted.width * 3),
                      0)
                << "row " << y;
        }
        SelectObject(dc, previous);
        DeleteDC(dc);
        DeleteObject(canvas);
        EXPECT_TRUE(DeleteMetaFile(picture.metafile));
    }
}
#endif

}  // namespace
