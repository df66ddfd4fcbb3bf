// The command-line tool's contract: commands, output lines and exit codes.
#include <gtest/gtest.h>

#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "support/tool_runner.h"

namespace {

std::vector<uint8_t> GrayTiff(uint32_t width, uint32_t height, uint32_t dpi) {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(width, height),
             {std::vector<uint8_t>(width * height, 0x40)});
    tiff.Rational(kXResolution, dpi, 1);
    return tiff.Build();
}

struct Files {
    ScratchDirectory dir;
    std::string good, other, version43, notTiff;
    Files() {
        good = dir.File("good.tif");
        other = dir.File("other.tif");
        version43 = dir.File("v43.tif");
        notTiff = dir.File("notes.txt");
        WriteWholeFile(good, GrayTiff(10, 3, 72));
        WriteWholeFile(other, GrayTiff(7, 5, 150));
        WriteWholeFile(version43, {'M', 'M', 0, 43, 0, 0, 0, 8, 0, 1, 0, 0});
        WriteWholeFile(notTiff, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    }
};

TEST(Tool, InfoOnOneFile) {
    Files files;
    ToolOutput run = RunToolWith({"info", files.good});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "width=10 height=3 dpi=72\n");
    EXPECT_EQ(run.errors, "");
}

TEST(Tool, InfoFailureIsOneLineAndExitOne) {
    Files files;
    ToolOutput run = RunToolWith({"info", "--classic", files.version43});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.errors, files.version43 + ": FILTER_ERR_VERSION (5342): wrong TIFF version "
                                            "number: BigTIFF (version 43) is not read\n");
    // The default reader reads BigTIFF: a version-43 header without its
    // offset size is neither kind.
    run = RunToolWith({"info", files.version43});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, files.version43 + ": FILTER_ERR_VERSION (5342): wrong TIFF version "
                                            "number: the version number is neither 42 nor 43 "
                                            "(BigTIFF) with 8-byte offsets\n");
    run = RunToolWith({"info", files.notTiff});
    EXPECT_EQ(run.errors, files.notTiff +
                              ": FILTER_ERR_BYTE_ORDER (5307): the data does not start with a TIFF "
                              "byte-order mark\n");
    run = RunToolWith({"info", files.dir.File("missing.tif")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors.rfind(files.dir.File("missing.tif") + ": cannot read: ", 0), 0u) << run.errors;
}

// ImportGR's own refusal of a picture too large for a metafile is named; a
// picture of the largest size is written.
TEST(Tool, ImportTellsWhyAPictureIsTooLargeForAMetafile) {
    ScratchDirectory dir;
    std::string wide = dir.File("wide.tif"), widest = dir.File("widest.tif");
    WriteWholeFile(wide, BuildFilledBilevelImage(32768, 2, 0, 2));
    WriteWholeFile(widest, BuildFilledBilevelImage(32767, 2, 0, 2));
    ToolOutput run = RunToolWith({"import", wide, dir.File("wide.wmf")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, wide + ": FILTER_ERR_UNRECOGNIZED (5301): the call's inputs are unusable, "
                                 "or no picture came of them: 32768 x 2 pixels do not fit a "
                                 "metafile (32767 at the most)\n");
    EXPECT_FALSE(PathExists(dir.File("wide.wmf")));
    run = RunToolWith({"import", widest, dir.File("widest.wmf")});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(PathExists(dir.File("widest.wmf")));
}

TEST(Tool, InfoOnSeveralFilesNamesEachAndGoesOn) {
    Files files;
    ToolOutput run = RunToolWith({"info", files.good, files.version43, files.other});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, files.good + ": width=10 height=3 dpi=72\n" + files.other +
                           ": width=7 height=5 dpi=150\n");
    EXPECT_NE(run.errors.find(files.version43 + ": FILTER_ERR_VERSION (5342)"), std::string::npos);
    run = RunToolWith({"info", files.good, files.other});
    EXPECT_EQ(run.status, 0);
}

TEST(Tool, UsageHelpAndVersion) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool toStdout;
    };
    const Case cases[] = {
        {{}, 2, false},
        {{"info"}, 2, false},
        {{"convert", "only-one.tif"}, 2, false},
        {{"frobnicate", "x.tif"}, 2, false},
        {{"--help"}, 0, true},
        {{"--version"}, 0, true},
    };
    for (const Case &c : cases) {
        ToolOutput run = RunToolWith(c.arguments);
        std::string what = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(run.status, c.status) << what;
        EXPECT_EQ(run.out.empty(), !c.toStdout) << what;
        EXPECT_EQ(run.errors.empty(), c.toStdout) << what;
    }
    EXPECT_EQ(RunToolWith({"--version"}).out.rfind("tifffilter ", 0), 0u);
}

TEST(Tool, DoubleDashAllowsFileNamesThatLookLikeOptions) {
    Files files;
    std::string odd = files.dir.File("--help");
    WriteWholeFile(odd, GrayTiff(2, 2, 96));
    ToolOutput run = RunToolWith({"info", "--", odd});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "width=2 height=2 dpi=96\n");
}

TEST(Tool, SeveralFilesIntoADirectory) {
    Files files;
    ScratchDirectory out;
    for (const char *command : {"convert", "import"}) {
        ToolOutput run = RunToolWith({command, files.good, files.version43, files.other, out.path});
        EXPECT_EQ(run.status, 1) << command;
        std::string extension = std::string(command) == "convert" ? ".bmp" : ".wmf";
        EXPECT_TRUE(PathExists(out.File("good" + extension))) << command;
        EXPECT_TRUE(PathExists(out.File("other" + extension))) << command;
        EXPECT_FALSE(PathExists(out.File("v43" + extension))) << command;
        EXPECT_NE(run.errors.find(files.version43 + ": FILTER_ERR"), std::string::npos) << run.errors;
    }
    // Several inputs need a directory to write into.
    ToolOutput run = RunToolWith({"convert", files.good, files.other, out.File("not-a-dir.bmp")});
    EXPECT_EQ(run.status, 2);
}

TEST(Tool, OutputReplacesAnOldFileAndLeavesNoTemporary) {
    Files files;
    ScratchDirectory out;
    std::string target = out.File("image.bmp");
    WriteWholeFile(target, {'o', 'l', 'd'});
    ToolOutput run = RunToolWith({"convert", files.good, target});
    EXPECT_EQ(run.status, 0) << run.errors;
    ToolOutput listing = RunToolWith({"info", target});
    EXPECT_EQ(listing.status, 1);   // a BMP now, not a TIFF, and no longer "old"
    EXPECT_NE(listing.errors.find("FILTER_ERR_BYTE_ORDER"), std::string::npos);
    EXPECT_EQ(DirectoryEntries(out.path), std::vector<std::string>{"image.bmp"});
}

TEST(Tool, FailedWriteIsReportedAndLeavesNothing) {
    Files files;
    std::string target = files.dir.File("no/such/folder/out.bmp");
    ToolOutput run = RunToolWith({"convert", files.good, target});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("cannot write"), std::string::npos) << run.errors;
    EXPECT_FALSE(PathExists(target));
}

}  // namespace
