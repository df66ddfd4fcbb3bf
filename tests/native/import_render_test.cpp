// The .wmf files of `tifffilter import` in programs people use: ImageMagick
// (through libwmf) and libwmf's wmf2svg must draw exactly the pixels of
// `tifffilter convert`'s BMP. Skipped, saying so, where they are not installed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_files.h"
#include "support/tiff_builder.h"

namespace {

bool HaveProgram(const char *name) {
    return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's standard output; empty when it fails.
std::vector<uint8_t> Output(const std::string &command) {
    std::vector<uint8_t> out;
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.insert(out.end(), chunk, chunk + got);
    if (pclose(pipe) != 0) out.clear();
    return out;
}

int RunQuietly(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()); }

std::string Text(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

// A machine may carry a `convert` that is not ImageMagick's: only the real one,
// with its WMF coder, counts. Empty when there is none.
const std::string &ImageMagick() {
    static const std::string program = [] {
        for (const char *candidate : {"/usr/bin/convert", "convert"}) {
            std::string name = candidate;
            if (Text(Output(name + " -version")).find("ImageMagick") == std::string::npos) continue;
            if (Text(Output(name + " -list format")).find(" WMF") == std::string::npos) continue;
            return name;
        }
        return std::string();
    }();
    return program;
}

// Red, green, blue bytes of an image, as ImageMagick reads it.
std::vector<uint8_t> Rgb(const std::string &path, const std::string &options = "") {
    return Output(ImageMagick() + " " + options + " '" + path + "' -depth 8 rgb:-");
}

struct Sample {
    std::string name;
    std::string path;   // an existing file, or "" to write `bytes`
    std::vector<uint8_t> bytes;
    int dpi;
};

// Images made here, one of each depth.
std::vector<Sample> BuiltSamples() {
    std::vector<Sample> samples;
    {
        TiffBuilder tiff;   // 1-bit MinIsWhite, 12 x 3, 72 dpi
        AddImage(tiff, ImageSpec(12, 3).Bits(1).WhiteIsZero(), {{0xA5, 0x30, 0x0F, 0xF0, 0x81, 0x10}});
        tiff.Rational(kXResolution, 72, 1);
        samples.push_back({"gray1", "", tiff.Build(), 72});
    }
    {
        TiffBuilder tiff(ByteOrder::Big);   // 4-bit palette, 5 x 2, no resolution: 300
        AddImage(tiff, ImageSpec(5, 2).Bits(4).Palette(), {{0x01, 0x23, 0x40, 0xFE, 0xDC, 0xB0}});
        std::vector<uint32_t> map(48);
        for (int i = 0; i < 48; i++) map[i] = (uint32_t)((i * 5437) & 0xFFFF);
        tiff.Short(kColorMap, map);
        samples.push_back({"palette4", "", tiff.Build(), 300});
    }
    {
        TiffBuilder tiff;   // 8-bit gray, 7 x 3, 96 dpi
        std::vector<uint8_t> strip;
        for (int i = 0; i < 21; i++) strip.push_back((uint8_t)(i * 12));
        AddImage(tiff, ImageSpec(7, 3), {strip});
        tiff.Rational(kXResolution, 96, 1);
        samples.push_back({"gray8", "", tiff.Build(), 96});
    }
    {
        TiffBuilder tiff;   // RGB, 4 x 3, 200 dpi
        std::vector<uint8_t> strip;
        for (int i = 0; i < 36; i++) strip.push_back((uint8_t)(i * 37 + 11));
        AddImage(tiff, ImageSpec(4, 3).Rgb(), {strip});
        tiff.Rational(kXResolution, 200, 1);
        samples.push_back({"rgb24", "", tiff.Build(), 200});
    }
    return samples;
}

// libtiff's own images of the same kinds, where the peer corpus is present.
std::vector<Sample> CorpusSamples() {
    std::vector<Sample> samples;
    const char *corpus[] = {"palette-1c-1b.tiff", "palette-1c-4b.tiff", "palette-1c-8b.tiff",
                            "rgb-3c-8b.tiff", "minisblack-1c-8b.tiff", "miniswhite-1c-1b.tiff"};
    for (const char *name : corpus) {
        std::string path = std::string(TIFFFILTER_CORPUS_DIR) + "/libtiff/" + name;
        FILE *file = fopen(path.c_str(), "rb");
        if (file == nullptr) continue;
        fclose(file);
        samples.push_back({name, path, {}, 300});
    }
    return samples;
}

void ExpectRenderedAsConverted(const std::vector<Sample> &samples) {
    bool haveWmf2svg = HaveProgram("wmf2svg");
    if (!haveWmf2svg) printf("wmf2svg is not installed: checked with ImageMagick only\n");
    for (const Sample &sample : samples) {
        SCOPED_TRACE(sample.name);
        std::string stem = "import_render_" + sample.name;
        std::string input = sample.path;
        if (input.empty()) {
            input = stem + ".tif";
            ASSERT_TRUE(WriteWholeFile(input, sample.bytes));
        }
        std::string wmf = stem + ".wmf", bmp = stem + ".bmp";
        std::string tool = std::string("'") + TIFFFILTER_TOOL + "' ";
        ASSERT_EQ(RunQuietly(tool + "import '" + input + "' " + wmf), 0);
        ASSERT_EQ(RunQuietly(tool + "convert '" + input + "' " + bmp), 0);
        std::vector<uint8_t> want = Rgb(bmp);
        ASSERT_FALSE(want.empty());
        // Drawn at the picture's own scale, one pixel per logical unit.
        std::vector<uint8_t> drawn = Rgb(wmf, "-density " + std::to_string(sample.dpi));
        EXPECT_TRUE(drawn == want) << "ImageMagick: " << drawn.size() << " bytes, want "
                                   << want.size();
        if (haveWmf2svg) {
            // wmf2svg writes the bitmap beside the SVG as STEM-1.png.
            std::string png = stem + "-1.png";
            EXPECT_EQ(RunQuietly("wmf2svg -o " + stem + ".svg " + wmf), 0);
            EXPECT_TRUE(Rgb(png) == want) << "wmf2svg";
            remove((stem + ".svg").c_str());
            remove(png.c_str());
        }
        remove(wmf.c_str());
        remove(bmp.c_str());
        if (sample.path.empty()) remove(input.c_str());
    }
}

TEST(ImportRender, ImageMagickAndWmf2svgDrawTheBmpPixels) {
    if (ImageMagick().empty()) GTEST_SKIP() << "ImageMagick's convert with its WMF coder is not installed";
    ExpectRenderedAsConverted(BuiltSamples());
}

TEST(ImportRender, LibtiffImagesAreDrawnAsConvertedToo) {
    if (ImageMagick().empty()) GTEST_SKIP() << "ImageMagick's convert with its WMF coder is not installed";
    std::vector<Sample> samples = CorpusSamples();
    if (samples.empty()) GTEST_SKIP() << "peer corpus not found at " << TIFFFILTER_CORPUS_DIR;
    ExpectRenderedAsConverted(samples);
}

// The whole .wmf file, placeable header included, as the Windows build
// wrote it under Wine for the same TIFF.
TEST(ImportRender, FileSameAsTheOneWrittenUnderWine) {
    const std::string data = std::string(TIFFFILTER_SOURCE_DIR) + "/tests/data/";
    std::string tool = std::string("'") + TIFFFILTER_TOOL + "' ";
    ASSERT_EQ(RunQuietly(tool + "import '" + data + "rgb_3x2.tif' import_render_wine.wmf"), 0);
    std::vector<uint8_t> have = Output("cat import_render_wine.wmf");
    std::vector<uint8_t> want = Output("cat '" + data + "rgb_3x2.wine.wmf'");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(have == want) << have.size() << " bytes, want " << want.size();
    // The placeable header: key, bounds 0, 0, 3, 2, 72 units per inch, checksum.
    const uint8_t header[22] = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 3, 0,
                                2, 0, 72, 0, 0, 0, 0, 0, 0x58, 0x57};
    ASSERT_GE(have.size(), sizeof header);
    EXPECT_EQ(memcmp(have.data(), header, sizeof header), 0);
    remove("import_render_wine.wmf");
}

}  // namespace
