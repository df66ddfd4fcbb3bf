// What convert writes: a PNG of the smallest kind that holds the pixels, at
// the compression level asked for; the resolution the file gives, in both
// formats. Pillow checks the PNGs' pixels (tests/pillow/).
#include <string.h>

#include <gtest/gtest.h>

#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "support/tool_runner.h"

namespace {

uint32_t Be32(const std::vector<uint8_t> &bytes, size_t at) {
    return (uint32_t)bytes[at] << 24 | (uint32_t)bytes[at + 1] << 16 | (uint32_t)bytes[at + 2] << 8 |
           bytes[at + 3];
}

// The data of the first chunk of this type; empty when there is none.
std::vector<uint8_t> PngChunk(const std::vector<uint8_t> &png, const char *type) {
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(png, at);
        if (at + 12 + (size_t)length > png.size()) break;
        if (memcmp(&png[at + 4], type, 4) == 0)
            return std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    return {};
}

// A palette image of `colours` different entries, one a pixel, then the rest
// of the row in the first.
std::vector<uint8_t> PaletteTiff(uint32_t colours) {
    const uint32_t width = 300;
    std::vector<uint8_t> pixels(width * 2, 0);
    for (uint32_t i = 0; i < colours; i++) pixels[i] = static_cast<uint8_t>(i);
    std::vector<uint32_t> map(3 * 256);
    for (uint32_t i = 0; i < 256; i++) {
        map[i] = i * 257;
        map[256 + i] = (255 - i) * 257;
        map[512 + i] = (i * 37 % 256) * 257;
    }
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(width, 2).Palette(), {pixels});
    tiff.Short(kColorMap, map);
    return tiff.Build();
}

// An RGB image whose first `colours` pixels are all different, the rest
// copies of the first; `gray` makes every pixel gray.
std::vector<uint8_t> RgbTiff(uint32_t colours, bool gray) {
    const uint32_t width = 300;
    std::vector<uint8_t> pixels(width * 3);
    for (uint32_t x = 0; x < width; x++) {
        const uint32_t i = x < colours ? x : 0;
        pixels[3 * x] = static_cast<uint8_t>(i);
        pixels[3 * x + 1] = static_cast<uint8_t>(gray ? i : i >> 8);
        pixels[3 * x + 2] = static_cast<uint8_t>(gray ? i : 7);
    }
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(width, 1).Rgb(), {pixels});
    return tiff.Build();
}

std::vector<uint8_t> GrayTiff(std::vector<uint8_t> pixels, uint32_t bits, uint32_t width) {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(width, 1).Bits(bits), {pixels});
    return tiff.Build();
}

TEST(ToolPng, TheSmallestKindThatHoldsThePixels) {
    struct Case {
        const char *what;
        std::vector<uint8_t> tiff;
        uint8_t depth;
        uint8_t colourType;   // 0 gray, 2 RGB, 3 palette
        uint32_t paletteEntries;
    };
    const Case cases[] = {
        {"1-bit black and white", GrayTiff({0xF0, 0x0F, 0xAA}, 1, 24), 1, 0, 0},
        {"1-bit all white", GrayTiff({0xFF}, 1, 8), 1, 0, 0},
        {"8-bit black and white", GrayTiff({0, 255, 255, 0}, 8, 4), 1, 0, 0},
        {"4-bit gray", GrayTiff({0x01, 0x23, 0x45, 0x67}, 4, 8), 8, 0, 0},
        {"two grays", GrayTiff({0x40, 0x80}, 8, 2), 8, 0, 0},
        {"gray RGB", RgbTiff(256, true), 8, 0, 0},
        {"palette of 2", PaletteTiff(2), 1, 3, 2},
        {"palette of 3", PaletteTiff(3), 2, 3, 3},
        {"palette of 5", PaletteTiff(5), 4, 3, 5},
        {"palette of 16", PaletteTiff(16), 4, 3, 16},
        {"palette of 17", PaletteTiff(17), 8, 3, 17},
        {"RGB of 256 colours", RgbTiff(256, false), 8, 3, 256},
        {"RGB of 257 colours", RgbTiff(257, false), 8, 2, 0},
        {"RGB of 300 colours", RgbTiff(300, false), 8, 2, 0},
    };
    ScratchDirectory dir;
    for (const Case &c : cases) {
        const std::string input = dir.File("in.tif"), output = dir.File("out.png");
        ASSERT_TRUE(WriteWholeFile(input, c.tiff));
        ToolOutput run = RunToolWith({"convert", input, output});
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.errors;
        std::vector<uint8_t> png = ReadWholeFile(output);
        std::vector<uint8_t> header = PngChunk(png, "IHDR");
        ASSERT_EQ(header.size(), 13u) << c.what;
        EXPECT_EQ(header[8], c.depth) << c.what;
        EXPECT_EQ(header[9], c.colourType) << c.what;
        EXPECT_EQ(PngChunk(png, "PLTE").size(), 3 * c.paletteEntries) << c.what;
    }
}

// PNG holds up to 2^31 - 1 rows and columns; libpng stops at a million
// unless told otherwise.
TEST(ToolPng, MoreThanAMillionRows) {
    const uint32_t height = 1000001;
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(1, height).Bits(1), {std::vector<uint8_t>(height, 0x80)});
    ScratchDirectory dir;
    const std::string input = dir.File("tall.tif"), output = dir.File("tall.png");
    ASSERT_TRUE(WriteWholeFile(input, tiff.Build()));
    ToolOutput run = RunToolWith({"convert", input, output});
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<uint8_t> header = PngChunk(ReadWholeFile(output), "IHDR");
    ASSERT_EQ(header.size(), 13u);
    EXPECT_EQ(Be32(header, 0), 1u);
    EXPECT_EQ(Be32(header, 4), height);
}

// The level reaches zlib: its stream header names it (FLEVEL, the top two
// bits of the second byte: 0 for level 0, 2 for the default 6, 3 for 9), and
// the higher level gives the smaller file.
TEST(ToolPng, CompressionLevel) {
    ScratchDirectory dir;
    const std::string input = dir.File("in.tif");
    ASSERT_TRUE(WriteWholeFile(input, RgbTiff(300, false)));
    struct Case {
        std::vector<std::string> level;
        uint8_t zlibLevel;
    };
    const Case cases[] = {{{"--png-level=0"}, 0}, {{"--png-level", "9"}, 3}, {{}, 2}};
    std::vector<size_t> sizes;
    for (const Case &c : cases) {
        std::vector<std::string> arguments = {"convert"};
        arguments.insert(arguments.end(), c.level.begin(), c.level.end());
        arguments.insert(arguments.end(), {input, dir.File("out.png")});
        ToolOutput run = RunToolWith(arguments);
        ASSERT_EQ(run.status, 0) << run.errors;
        std::vector<uint8_t> png = ReadWholeFile(dir.File("out.png"));
        std::vector<uint8_t> data = PngChunk(png, "IDAT");
        ASSERT_GE(data.size(), 2u);
        EXPECT_EQ(data[0] & 0x0F, 8);   // deflate
        EXPECT_EQ(data[1] >> 6, c.zlibLevel) << (c.level.empty() ? "default" : c.level[0]);
        sizes.push_back(png.size());
    }
    EXPECT_GT(sizes[0], sizes[1]);

    // Out of range, or not for a PNG: usage errors, nothing written.
    const std::vector<std::vector<std::string>> refused = {
        {"convert", "--png-level=10", input, dir.File("x.png")},
        {"convert", "--png-level=-1", input, dir.File("x.png")},
        {"convert", "--png-level=fast", input, dir.File("x.png")},
        {"convert", "--png-level=5", input, dir.File("x.bmp")},
        {"import", "--png-level=5", input, dir.File("x.wmf")},
        {"info", "--png-level=5", input},
    };
    for (const std::vector<std::string> &arguments : refused) {
        ToolOutput run = RunToolWith(arguments);
        EXPECT_EQ(run.status, 2) << arguments[1];
        EXPECT_EQ(run.errors.rfind("tifffilter: ", 0), 0u) << run.errors;
    }
    EXPECT_FALSE(PathExists(dir.File("x.png")));
    EXPECT_FALSE(PathExists(dir.File("x.bmp")));
}

uint32_t Le32(const std::vector<uint8_t> &bytes, size_t at) {
    return (uint32_t)bytes[at + 3] << 24 | (uint32_t)bytes[at + 2] << 16 |
           (uint32_t)bytes[at + 1] << 8 | bytes[at];
}

// Both outputs record the file's own resolution: pixels per metre, rounded,
// from XResolution, YResolution and ResolutionUnit; a bare ratio in PNG for
// unit 1 (BMP has no field for it); nothing for a file that gives none.
TEST(ToolResolution, AsTheFileGivesIt) {
    struct Case {
        const char *what;
        std::vector<uint32_t> x, y;   // numerator, denominator; empty: absent
        uint32_t unit;                // 0: no ResolutionUnit entry
        bool png;                     // a pHYs chunk is written
        uint32_t pngX, pngY, pngUnit;
        uint32_t bmpX, bmpY;
    };
    const Case cases[] = {
        {"200 x 100 dpi", {200, 1}, {100, 1}, 2, true, 7874, 3937, 1, 7874, 3937},
        {"fax 204 x 196", {204, 1}, {196, 1}, 0, true, 8031, 7717, 1, 8031, 7717},
        {"40 px/cm", {40, 1}, {40, 1}, 3, true, 4000, 4000, 1, 4000, 4000},
        {"150.5 dpi", {301, 2}, {301, 2}, 2, true, 5925, 5925, 1, 5925, 5925},
        {"XResolution alone", {72, 1}, {}, 2, true, 2835, 2835, 1, 2835, 2835},
        {"YResolution alone", {}, {96, 1}, 2, true, 3780, 3780, 1, 3780, 3780},
        {"a ratio only", {3, 1}, {2, 1}, 1, true, 3, 2, 0, 0, 0},
        {"none", {}, {}, 0, false, 0, 0, 0, 0, 0},
        {"none, with a unit", {}, {}, 3, false, 0, 0, 0, 0, 0},
        {"rounds to nothing", {1, 1000}, {1, 1000}, 2, false, 0, 0, 0, 0, 0},
    };
    ScratchDirectory dir;
    for (const Case &c : cases) {
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(4, 2), {std::vector<uint8_t>(8, 0x33)});
        if (!c.x.empty()) tiff.Rational(kXResolution, c.x[0], c.x[1]);
        if (!c.y.empty()) tiff.Rational(kYResolution, c.y[0], c.y[1]);
        if (c.unit != 0) tiff.Short(kResolutionUnit, {c.unit});
        const std::string input = dir.File("in.tif");
        ASSERT_TRUE(WriteWholeFile(input, tiff.Build()));
        ASSERT_EQ(RunToolWith({"convert", input, dir.File("out.png")}).status, 0) << c.what;
        ASSERT_EQ(RunToolWith({"convert", input, dir.File("out.bmp")}).status, 0) << c.what;
        std::vector<uint8_t> phys = PngChunk(ReadWholeFile(dir.File("out.png")), "pHYs");
        if (c.png) {
            ASSERT_EQ(phys.size(), 9u) << c.what;
            EXPECT_EQ(Be32(phys, 0), c.pngX) << c.what;
            EXPECT_EQ(Be32(phys, 4), c.pngY) << c.what;
            EXPECT_EQ(phys[8], c.pngUnit) << c.what;
        } else {
            EXPECT_TRUE(phys.empty()) << c.what;
        }
        std::vector<uint8_t> bmp = ReadWholeFile(dir.File("out.bmp"));
        ASSERT_GE(bmp.size(), 54u);
        EXPECT_EQ(Le32(bmp, 38), c.bmpX) << c.what;
        EXPECT_EQ(Le32(bmp, 42), c.bmpY) << c.what;
    }
}

// --fit: the bitmap fits the box, its aspect kept, whatever --threads says.
TEST(ToolOutput, FitWritesAPreviewOfTheBoxsSize) {
    ScratchDirectory dir;
    const std::string input = dir.File("in.tif");
    ASSERT_TRUE(WriteWholeFile(input, RgbTiff(30, false)));
    for (const char *threads : {"--threads=1", "--threads=3"}) {
        const std::string output = dir.File(std::string("fit") + threads + ".bmp");
        ToolOutput run = RunToolWith({"convert", "--fit=10x10", threads, input, output});
        ASSERT_EQ(run.status, 0) << run.errors;
        const std::vector<uint8_t> bmp = ReadWholeFile(output);
        ASSERT_GE(bmp.size(), 54u);
        EXPECT_EQ(Le32(bmp, 18), 10u);   // width
    }
}

// Every message of the tool's own starts with its name, getopt's problems too;
// the wrong command for a format says which one writes it.
TEST(ToolMessages, UsageProblemsNameTheTool) {
    ScratchDirectory dir;
    const std::string input = dir.File("in.tif");
    ASSERT_TRUE(WriteWholeFile(input, RgbTiff(3, false)));
    struct Case {
        std::vector<std::string> arguments;
        std::string firstLine;
    };
    const Case cases[] = {
        {{"--bogus", "info", input}, "tifffilter: unknown option '--bogus'"},
        {{"-q", "info", input}, "tifffilter: unknown option '-q'"},
        {{"-vq", "info", input}, "tifffilter: unknown option '-q'"},
        {{"--format=bmp", "-vq", "info", input}, "tifffilter: unknown option '-q'"},
        {{"--help=yes"}, "tifffilter: option '--help' takes no value"},
        {{"convert", input, dir.File("a.bmp"), "-j"}, "tifffilter: option '-j' needs a value"},
        {{"convert", input, dir.File("a.bmp"), "--jobs"}, "tifffilter: option '--jobs' needs a value"},
        {{"convert", input, dir.File("a.wmf")},
         "tifffilter: " + dir.File("a.wmf") +
             ": convert writes bitmaps; a metafile is what 'tifffilter import' writes"},
        {{"import", input, dir.File("a.bmp")},
         "tifffilter: " + dir.File("a.bmp") +
             ": import writes metafiles (.wmf); a bitmap is what 'tifffilter convert' writes"},
        {{"convert", "--threads=0", input, dir.File("a.bmp")},
         "tifffilter: --threads takes a number from 1 to 64"},
        {{"convert", "--classic", "--threads=2", input, dir.File("a.bmp")},
         "tifffilter: --threads is for the extended reader (not with --classic)"},
        {{"convert", "--fit=100", input, dir.File("a.bmp")},
         "tifffilter: --fit takes WxH, the largest width and height (0: either)"},
        {{"convert", "--fit=0x0", input, dir.File("a.bmp")},
         "tifffilter: --fit takes WxH, the largest width and height (0: either)"},
        {{"convert", "--classic", "--fit=9x9", input, dir.File("a.bmp")},
         "tifffilter: --fit is for the extended reader (not with --classic)"},
        {{"info", "--fit=9x9", input}, "tifffilter: --fit is for convert and import"},
    };
    for (const Case &c : cases) {
        ToolOutput run = RunToolWith(c.arguments);
        EXPECT_EQ(run.status, 2) << c.firstLine;
        EXPECT_EQ(run.errors, c.firstLine + "\ntifffilter: 'tifffilter --help' tells more\n");
    }
    EXPECT_TRUE(DirectoryEntries(dir.path) == std::vector<std::string>{"in.tif"});
}

}  // namespace
