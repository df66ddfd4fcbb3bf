// ConvertBufToBmp in the stand-in: heap blocks, GDI objects and the cursor
// after every outcome; allocation failures; faults; and the convert command.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tool_runner.h"

#include "bitmap/dib.h"
#include "codecs/uncompressed.h"
#include "filter/convert.h"
#include "filter/test_hooks.h"
#include "platform/posix/standin.h"
#include "support/allocation_sweep.h"
#include "support/context_fixture.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "tiff/directory.h"

namespace {

struct Fixture {
    const char *what;
    std::vector<uint8_t> file;
    bool converts;
};

std::vector<uint8_t> Build(TiffBuilder &tiff) { return tiff.Build(); }

// One image of each depth and source of colours, plus damaged ones.
std::vector<Fixture> Fixtures() {
    std::vector<Fixture> out;
    {
        TiffBuilder t(ByteOrder::Big);
        AddImage(t, ImageSpec(10, 3).Bits(1).WhiteIsZero().RowsPerStrip(2), {{0xA0, 0x40, 0xFF, 0xC0}, {0x12, 0x34}});
        out.push_back({"1-bit ramp", Build(t), true});
    }
    {
        TiffBuilder t;
        AddImage(t, ImageSpec(3, 2).Bits(4).Palette().RowsPerStrip(1), {{0x01, 0x23}, {0x45, 0x67}});
        t.Short(kColorMap, std::vector<uint32_t>(48, 0x8000));
        out.push_back({"4-bit palette", Build(t), true});
    }
    {
        TiffBuilder t;
        AddImage(t, ImageSpec(5, 2), {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
        t.Short(kGrayResponseCurve, std::vector<uint32_t>(256, 100));
        out.push_back({"8-bit curve", Build(t), true});
    }
    {
        TiffBuilder t(ByteOrder::Big);
        AddImage(t, ImageSpec(2, 2).Rgb().RowsPerStrip(1), {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
        out.push_back({"24-bit RGB", Build(t), true});
    }
    {
        // PackBits: one literal run of 2 bytes per row.
        TiffBuilder t;
        AddImage(t, ImageSpec(16, 2).Bits(1).Compression(32773), {{0x01, 0xF0, 0x0F, 0x01, 0x55, 0xAA}});
        out.push_back({"1-bit PackBits", Build(t), true});
    }
    {
        TiffBuilder t;
        AddImage(t, ImageSpec(10, 3).Bits(1).WhiteIsZero().RowsPerStrip(1), {{1, 2}, {3, 4}});
        out.push_back({"strip table too short", Build(t), false});
    }
    {
        TiffBuilder t;
        AddImage(t, ImageSpec(2, 1).Palette(), {{1, 2}});
        t.Short(kColorMap, std::vector<uint32_t>(767, 0));
        out.push_back({"colour map too short", Build(t), false});
    }
    {
        TiffBuilder t;
        AddImage(t, ImageSpec(4, 4), {std::vector<uint8_t>(16, 1)});
        t.Long(kStripOffsets, {0x80000000u});
        out.push_back({"strip at 2^31", Build(t), false});
    }
    {
        std::vector<uint8_t> file = out[0].file;
        file[3] = 43;
        out.push_back({"version 43", file, false});
    }
    return out;
}

struct Counts {
    uint64_t heapBlocks;
    uint64_t gdiObjects;
    int cursorCount;
    HCURSOR cursor;
};

Counts Now() {
    return {standin::LiveHeapBlocks(), standin::LiveGdiObjects(), standin::CursorDisplayCount(),
            standin::CurrentCursor()};
}

void ExpectAsBefore(const Counts &before, uint64_t newObjects, const char *what) {
    Counts after = Now();
    EXPECT_EQ(after.heapBlocks, before.heapBlocks) << what;
    EXPECT_EQ(after.gdiObjects, before.gdiObjects + newObjects) << what;
    EXPECT_EQ(after.cursorCount, before.cursorCount) << what;
    EXPECT_EQ(after.cursor, before.cursor) << what;
}

bool IsAllZero(const BitmapResult &r) {
    return r.bitmap == nullptr && r.width == 0 && r.height == 0 && r.dpi == 0;
}

TEST(ConvertResources, SectionsAreTopDownWhateverTheHeightsSign) {
    for (int32_t height : {3, -3}) {
        void *bits = nullptr;
        HBITMAP bitmap = CreateTopDownDib(10, height, 24, &bits, nullptr);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_TRUE(standin::IsTopDownDib(bitmap)) << height;
        DeleteObject(bitmap);
    }
}

TEST(ConvertResources, OnlyTheBitmapOutlivesAConversion) {
    HCURSOR arrow = SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    for (const Fixture &f : Fixtures()) {
        Counts before = Now();
        BitmapResult r = {nullptr, 1, 2, 3};
        EXPECT_EQ(ConvertBufToBmp(&r, f.file.data(), (uint32_t)f.file.size()), 0) << f.what;
        EXPECT_EQ(r.bitmap != nullptr, f.converts) << f.what;
        ExpectAsBefore(before, f.converts ? 1 : 0, f.what);
        if (r.bitmap != nullptr) {
            EXPECT_TRUE(standin::IsTopDownDib(r.bitmap)) << f.what;
            EXPECT_TRUE(DeleteObject(r.bitmap)) << f.what;
        } else {
            EXPECT_TRUE(IsAllZero(r)) << f.what;
        }
        ExpectAsBefore(before, 0, f.what);
    }
    SetCursor(arrow);
}

TEST(ConvertResources, EveryAllocationFailureIsCleanlyRefused) {
    for (const Fixture &f : Fixtures()) {
        if (!f.converts) continue;
        const uint32_t size = (uint32_t)f.file.size();
        // How many allocations the directory reader makes, and the whole call.
        TiffContext context = ContextOver(f.file);
        uint64_t start = standin::HeapAllocationAttempts();
        ASSERT_EQ(LoadTiffImage(&context), FILTER_OK) << f.what;
        FreeTiffContext(&context);
        const uint64_t directoryAllocations = standin::HeapAllocationAttempts() - start;
        BitmapResult r;
        Counts before = Now();
        auto check = [&](uint64_t nth, uint64_t, FilterResult result) {
            std::string what = std::string(f.what) + ", allocation " + std::to_string(nth);
            if (nth == 0) {
                EXPECT_EQ(result, FILTER_OK) << what;
                DeleteObject(r.bitmap);
                return;
            }
            EXPECT_EQ(r.bitmap, nullptr) << what;
            if (nth <= directoryAllocations) {
                EXPECT_NE(result, FILTER_OK) << what;
            } else {
                EXPECT_TRUE(result == FILTER_ERR_NO_MEMORY || result == FILTER_ERR_CODEC_MEMORY)
                    << what << ": " << result;
            }
            // Only a bitmap that could not be created leaves the sizes filled
            // in; its header is the block taken right after the colour table,
            // since the bitmap is made before the strips are decoded.
            if (nth == directoryAllocations + 2) {
                EXPECT_EQ(r.width, context.width) << what;
            } else {
                EXPECT_TRUE(IsAllZero(r)) << what;
            }
            ExpectAsBefore(before, 0, what.c_str());
        };
        const uint64_t allAllocations = SweepAllocationFailures(
            [&] {
                before = Now();
                r = {nullptr, 7, 7, 7};
            },
            [&] { return ConvertBufferToBitmap(&r, f.file.data(), size); }, check);
        EXPECT_GT(allAllocations, directoryAllocations + 1) << f.what;
    }
}

TEST(ConvertResources, FaultsAreCaughtAndCleanedUp) {
    const std::vector<Fixture> fixtures = Fixtures();
    for (TestFaultSite site : {TEST_FAULT_CONVERT_DECODE, TEST_FAULT_CONVERT_FILL}) {
        for (int exported = 0; exported < 2; exported++) {
            const Fixture &f = fixtures[3];
            Counts before = Now();
            BitmapResult r = {nullptr, 7, 7, 7};
            ArmTestFault(site);
            if (exported) {
                EXPECT_EQ(ConvertBufToBmp(&r, f.file.data(), (uint32_t)f.file.size()), 0);
            } else {
                EXPECT_EQ(ConvertBufferToBitmap(&r, f.file.data(), (uint32_t)f.file.size()),
                          FILTER_ERR_FAULT);
            }
            EXPECT_TRUE(IsAllZero(r)) << "site " << site;
            ExpectAsBefore(before, 0, "fault");
        }
    }
    // Disarmed after its pass: the next conversion is whole.
    const Fixture &f = fixtures[3];
    BitmapResult r;
    ASSERT_EQ(ConvertBufferToBitmap(&r, f.file.data(), (uint32_t)f.file.size()), FILTER_OK);
    DeleteObject(r.bitmap);
}

TEST(ConvertResources, BitmapWithoutPixelMemoryIsNotHandedOut) {
    const Fixture f = Fixtures()[0];
    for (int exported = 0; exported < 2; exported++) {
        Counts before = Now();
        BitmapResult r = {nullptr, 7, 7, 7};
        standin::WithholdNextDibBits();
        if (exported) {
            ConvertBufToBmp(&r, f.file.data(), (uint32_t)f.file.size());
        } else {
            EXPECT_EQ(ConvertBufferToBitmap(&r, f.file.data(), (uint32_t)f.file.size()),
                      FILTER_ERR_NO_MEMORY);
        }
        EXPECT_TRUE(IsAllZero(r));
        ExpectAsBefore(before, 0, "withheld bits");
    }
}

TEST(ConvertResources, OversizedImagesAreRefusedBeforeAllocating) {
    uint8_t data[64] = {0};
    uint32_t offset = 0;
    TiffContext context = ContextOver(data, sizeof data);
    context.stripOffsets = &offset;
    context.stripCount = 1;
    context.width = 0x7FFFFFFFu;
    context.height = 4;
    context.rowsPerStrip = 4;
    context.bitsPerPixel = 8;
    context.rowBytes = 0x7FFFFFFFu;
    uint64_t start = standin::HeapAllocationAttempts();
    EXPECT_EQ(ReadUncompressedImage(&context), FILTER_ERR_NO_MEMORY);
    EXPECT_EQ(standin::HeapAllocationAttempts(), start);
}

// A bitmap whose 24-bit pixels would pass 2 GiB - 1 cannot be made: the
// conversion refuses it right after the directory, taking no more memory than
// GetImageInfo does, while GetImageInfo still answers the size.
TEST(ConvertResources, AnUnmakeableBitmapIsRefusedBeforeDecoding) {
    struct Case {
        const char *what;
        ImageSpec image;
    };
    const Case cases[] = {
        {"46341 x 46341 at 8 bits", ImageSpec(46341, 46341)},
        {"46341 x 46341 at 1 bit, a raster of 269 MB", ImageSpec(46341, 46341).Bits(1)},
        {"30000 x 30000 RGB", ImageSpec(30000, 30000).Rgb()},
        {"one row of 715827883 pixels", ImageSpec(715827883, 1).Bits(1)},
        {"2^31 rows of one pixel", ImageSpec(1, 0x80000000u)},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        AddImage(tiff, c.image, {{0}});
        std::vector<uint8_t> file = tiff.Build();
        uint32_t size = static_cast<uint32_t>(file.size());
        uint32_t dimensions[2] = {0, 0};
        uint64_t start = standin::HeapAllocationAttempts();
        EXPECT_EQ(GetImageInfo(file.data(), size, dimensions, nullptr), FILTER_OK) << c.what;
        uint64_t directoryAllocations = standin::HeapAllocationAttempts() - start;
        EXPECT_EQ(dimensions[0], c.image.width) << c.what;
        EXPECT_EQ(dimensions[1], c.image.height) << c.what;

        BitmapResult record;
        start = standin::HeapAllocationAttempts();
        EXPECT_EQ(ConvertBufferToBitmap(&record, file.data(), size), FILTER_ERR_NO_MEMORY) << c.what;
        EXPECT_EQ(standin::HeapAllocationAttempts() - start, directoryAllocations) << c.what;
        EXPECT_EQ(record.bitmap, nullptr) << c.what;
    }
}

// The command-line tool.

uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

TEST(ConvertCommand, WritesABottomUpBmp) {
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string &dir = scratch.path;
    // 24-bit 2 x 3 at 72 dpi: file pixels (r, g, b) = (row, column, 9).
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(2, 3).Rgb(),
             {{0, 0, 9, 0, 1, 9, 1, 0, 9, 1, 1, 9, 2, 0, 9, 2, 1, 9}});
    tiff.Rational(kXResolution, 72, 1);
    EXPECT_TRUE(WriteWholeFile(dir + "/in.tif", tiff.Build()));

    ToolOutput run = RunToolWith({"convert", dir + "/in.tif", dir + "/out.bmp"});
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<uint8_t> bmp = ReadWholeFile(dir + "/out.bmp");
    ASSERT_EQ(bmp.size(), 54u + 8 * 3);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(Le32(bmp, 2), bmp.size());
    EXPECT_EQ(Le32(bmp, 10), 54u);
    EXPECT_EQ(Le32(bmp, 14), 40u);
    EXPECT_EQ(Le32(bmp, 18), 2u);
    EXPECT_EQ(Le32(bmp, 22), 3u);               // positive: bottom-up
    EXPECT_EQ(Le32(bmp, 26), 1u | 24u << 16);   // planes, bits
    EXPECT_EQ(Le32(bmp, 30), 0u);               // BI_RGB
    EXPECT_EQ(Le32(bmp, 34), 24u);
    EXPECT_EQ(Le32(bmp, 38), 2835u);            // 72 dpi in pixels per metre
    EXPECT_EQ(Le32(bmp, 42), 2835u);
    // The file's first row is the image's last; pixels blue, green, red.
    const std::vector<uint8_t> rows(bmp.begin() + 54, bmp.end());
    EXPECT_EQ(rows, (std::vector<uint8_t>{9, 0, 2, 9, 1, 2, 0, 0,    // image row 2
                                          9, 0, 1, 9, 1, 1, 0, 0,    // image row 1
                                          9, 0, 0, 9, 1, 0, 0, 0}))  // image row 0
        ;
}

TEST(ConvertCommand, FailureLeavesNoFile) {
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string &dir = scratch.path;
    std::vector<uint8_t> file = Fixtures()[0].file;
    file[3] = 43;   // big-endian version number
    EXPECT_TRUE(WriteWholeFile(dir + "/bad.tif", file));
    ToolOutput run = RunToolWith({"convert", "--classic", dir + "/bad.tif", dir + "/out.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, dir + "/bad.tif: FILTER_ERR_VERSION (5342): wrong TIFF version number: "
                                "BigTIFF (version 43) is not read\n");
    EXPECT_EQ(DirectoryEntries(dir), std::vector<std::string>{"bad.tif"});

    // Damaged strips: the pipeline's own first failure, though the export hides it.
    EXPECT_TRUE(WriteWholeFile(dir + "/short.tif", Fixtures()[5].file));
    run = RunToolWith({"convert", dir + "/short.tif", dir + "/out.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("short.tif: FILTER_ERR_BAD_DATA (5309)"), std::string::npos)
        << run.errors;
    EXPECT_EQ(DirectoryEntries(dir), (std::vector<std::string>{"bad.tif", "short.tif"}));

}

}  // namespace
