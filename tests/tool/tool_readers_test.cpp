// The reader each command uses: the extended one unless --classic asks for
// the classic one; the options that go with each; per-command help; --page
// all; output names by the platform's path rules.
#include <string.h>

#include <gtest/gtest.h>

#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "support/tool_runner.h"

namespace {

// 2 x 1 pixels of 16-bit gray, which only the extended reader reads.
std::vector<uint8_t> Gray16Tiff() {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(2, 1).Bits(16), {{0xFF, 0xFF, 0x00, 0x00}});
    return tiff.Build();
}

// Three pages of 8-bit gray, 1 x 1, 2 x 1 and 3 x 1 pixels.
std::vector<uint8_t> ThreePages() {
    TiffBuilder tiff;
    for (uint32_t page = 0; page < 3; page++) {
        if (page != 0) tiff.NextDirectory();
        AddImage(tiff, ImageSpec(page + 1, 1), {std::vector<uint8_t>(page + 1, 0x40)})
            .Long(kNewSubfileType, {2});
    }
    return tiff.Build();
}

uint32_t BmpWidth(const std::vector<uint8_t> &bmp) {
    return bmp.size() < 26 ? 0 : bmp[18] | bmp[19] << 8;
}

TEST(ToolReaders, TheDefaultReadsWhatTheClassicReaderRefuses) {
    ScratchDirectory dir;
    const std::string path = dir.File("gray16.tif");
    WriteWholeFile(path, Gray16Tiff());
    ToolOutput run = RunToolWith({"info", path});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out, "width=2 height=1 dpi=300\n");
    run = RunToolWith({"convert", path, dir.File("default.bmp")});
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<uint8_t> bmp = ReadWholeFile(dir.File("default.bmp"));
    ASSERT_GE(bmp.size(), 54u + 8u);
    EXPECT_EQ(bmp[54], 255);   // white, then black
    EXPECT_EQ(bmp[57], 0);
    EXPECT_EQ(RunToolWith({"import", path, dir.File("default.wmf")}).status, 0);

    // --classic is the described reader: it refuses, and says the default reads it.
    for (const char *command : {"info", "convert", "import"}) {
        std::vector<std::string> arguments = {command, "--classic", path};
        if (std::string(command) != "info")
            arguments.push_back(dir.File(std::string("classic.") + (command[0] == 'c' ? "bmp" : "wmf")));
        run = RunToolWith(arguments);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_NE(run.errors.find("16 bits per sample are not read; the default reader reads it\n"),
                  std::string::npos) << command << ": " << run.errors;
    }
    EXPECT_FALSE(PathExists(dir.File("classic.bmp")));
    EXPECT_FALSE(PathExists(dir.File("classic.wmf")));
    // Without --classic no hint is given: there is no other reader to name.
    WriteWholeFile(dir.File("bad.tif"), {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0});
    run = RunToolWith({"info", dir.File("bad.tif")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors.find("reader reads it"), std::string::npos) << run.errors;
}

TEST(ToolReaders, OptionsThatDoNotGoTogether) {
    ScratchDirectory dir;
    const std::string path = dir.File("in.tif");
    WriteWholeFile(path, Gray16Tiff());
    struct Case {
        std::vector<std::string> arguments;
        const char *problem;
    };
    const Case cases[] = {
        {{"info", "--classic", "-x", path}, "--classic and --extended do not go together"},
        {{"info", "--classic", "--page=1", path}, "--page is for the extended reader"},
        {{"convert", "--classic", "--background=black", path, dir.File("a.bmp")},
         "--background is for the extended reader"},
        {{"convert", "--background=grey", path, dir.File("a.bmp")}, "--background takes"},
        {{"convert", "--page=x", path, dir.File("a.bmp")}, "--page takes"},
        {{"info", "--page=all", path}, "--page all is for convert and import"},
        {{"convert", "--page=all", path, "-"}, "--page all writes files by name"},
        {{"convert", "--depth=12", path, dir.File("a.png")}, "--depth takes 8 or 16"},
        {{"convert", "--depth=8", path, dir.File("a.bmp")}, "--depth is for PNG output"},
        {{"info", "--depth=8", path}, "are for convert and import"},
    };
    for (const Case &c : cases) {
        ToolOutput run = RunToolWith(c.arguments);
        EXPECT_EQ(run.status, 2) << c.problem;
        EXPECT_NE(run.errors.find(c.problem), std::string::npos) << c.problem << ": " << run.errors;
    }
    EXPECT_FALSE(PathExists(dir.File("a.bmp")));
    EXPECT_FALSE(PathExists(dir.File("a.png")));
    // The colour's spellings.
    for (const char *colour : {"#00FF80", "00ff80", "White", "black"})
        EXPECT_EQ(RunToolWith({"convert", std::string("--background=") + colour, path,
                               dir.File("b.bmp")}).status, 0) << colour;
}

TEST(ToolReaders, EachCommandHasItsHelp) {
    for (const char *command : {"info", "convert", "import"}) {
        for (const std::vector<std::string> &arguments :
             {std::vector<std::string>{command, "--help"}, {"--help", command}, {command, "-h", "x.tif"}}) {
            ToolOutput run = RunToolWith(arguments);
            EXPECT_EQ(run.status, 0) << command;
            EXPECT_EQ(run.out.rfind(std::string("Usage: tifffilter ") + command + " ", 0), 0u)
                << run.out;
            EXPECT_EQ(run.errors, "");
        }
    }
    // The whole help: help2man's synopsis, one "Usage:" line and "or:" lines.
    ToolOutput run = RunToolWith({"--help"});
    EXPECT_EQ(run.out.rfind("Usage: tifffilter info ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\n  or:  tifffilter convert "), std::string::npos);
    EXPECT_NE(run.out.find("\n  or:  tifffilter import "), std::string::npos);
    for (const char *option : {"--classic", "--page=N|all", "--background=COLOR", "--depth=8|16"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST(ToolReaders, EveryPageItsOwnFile) {
    ScratchDirectory dir;
    const std::string path = dir.File("pages.tif");
    WriteWholeFile(path, ThreePages());
    ToolOutput run = RunToolWith({"convert", "--page=all", path, dir.File("scan.bmp")});
    EXPECT_EQ(run.status, 0) << run.errors;
    for (uint32_t page = 1; page <= 3; page++)
        EXPECT_EQ(BmpWidth(ReadWholeFile(dir.File("scan-" + std::to_string(page) + ".bmp"))), page);
    EXPECT_FALSE(PathExists(dir.File("scan.bmp")));
    EXPECT_FALSE(PathExists(dir.File("scan-4.bmp")));

    // Into a directory, each input's pages after its name.
    ScratchDirectory out;
    WriteWholeFile(dir.File("one.tif"), Gray16Tiff());
    run = RunToolWith({"import", "--page", "all", path, dir.File("one.tif"), out.path});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(DirectoryEntries(out.path),
              (std::vector<std::string>{"one-1.wmf", "pages-1.wmf", "pages-2.wmf", "pages-3.wmf"}));
}

// A 16-bit PNG to standard output: the whole file once the conversion has
// succeeded, and nothing of one that fails half way (its second strip lies
// beyond the data).
TEST(ToolReaders, StraightSamplesToStandardOutput) {
    ScratchDirectory dir;
    const std::string path = dir.File("gray16.tif");
    WriteWholeFile(path, Gray16Tiff());
    ToolOutput run = RunToolWith({"convert", "--format=png", path, "-"}, ToolStreams("", dir.File("out.png")));
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::vector<uint8_t> png = ReadWholeFile(dir.File("out.png"));
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(png[24], 16);   // bit depth
    EXPECT_EQ(png[25], 0);    // gray

    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(2, 4).Bits(16).RowsPerStrip(2), {std::vector<uint8_t>(8, 1), std::vector<uint8_t>(8, 2)})
        .Drop(kStripOffsets)
        .Long(kStripOffsets, {8, 0x100000});
    WriteWholeFile(dir.File("cut.tif"), tiff.Build());
    run = RunToolWith({"convert", "--format=png", dir.File("cut.tif"), "-"},
                      ToolStreams("", dir.File("cut.png")));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("FILTER_ERR_OUT_OF_RANGE (5319)"), std::string::npos) << run.errors;
    EXPECT_TRUE(ReadWholeFile(dir.File("cut.png")).empty());
    // Into a file, nothing is left either.
    run = RunToolWith({"convert", dir.File("cut.tif"), dir.File("cut-file.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(PathExists(dir.File("cut-file.png")));
}

// On POSIX a backslash is part of a name, not a separator.
TEST(ToolReaders, OutputNamesFollowThePlatformsPathRules) {
    ScratchDirectory dir;
    ScratchDirectory out;
    const std::string odd = dir.File("a\\b.tif");
    WriteWholeFile(odd, Gray16Tiff());
    WriteWholeFile(dir.File("c.tif"), Gray16Tiff());
    ToolOutput run = RunToolWith({"convert", odd, dir.File("c.tif"), out.path});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(DirectoryEntries(out.path), (std::vector<std::string>{"a\\b.bmp", "c.bmp"}));
    // An extension is that of the name: a dot in a folder's name is none.
    run = RunToolWith({"convert", odd, dir.File("x.png\\out")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("names no format"), std::string::npos) << run.errors;
}

}  // namespace
