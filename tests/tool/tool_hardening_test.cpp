// The tool when the world moves under it: inputs cut while they are read,
// signals while temporaries exist, outputs that are link loops, links to one
// file or FIFOs nobody reads, and failures that must each say one line. The
// moments that matter are made certain by the tool's test-only sites (the
// hooked build, see TIFFFILTER_TOOL_TEST_HOOKS in tools/), not by races.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "support/tool_runner.h"

namespace {

// 600 x 400 gray, 240 KB of pixels in strips of 16 rows: many pages, and a
// directory at the end.
std::vector<uint8_t> LargeGrayTiff() {
    TiffBuilder tiff;
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < 400; y += 16) {
        std::vector<uint8_t> strip(600 * 16);
        for (size_t i = 0; i < strip.size(); i++) strip[i] = static_cast<uint8_t>(i * 7 + y);
        strips.push_back(strip);
    }
    AddImage(tiff, ImageSpec(600, 400).RowsPerStrip(16), strips);
    return tiff.Build();
}

int CountLines(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

ToolStreams Hooked(const std::vector<std::string> &environment) {
    ToolStreams streams;
    streams.hooked = true;
    streams.environment = environment;
    return streams;
}

// The input cut as it is mapped, to nothing, to its header, or to part of
// its strips: every command fails with one line that says so, writes
// nothing, and the process lives to report it.
TEST(ToolHardening, AnInputCutWhileItIsReadFailsCleanly) {
    ScratchDirectory scratch;
    const std::vector<uint8_t> file = LargeGrayTiff();
    for (const char *size : {"0", "8", "4096", "100000"}) {
        SCOPED_TRACE(size);
        const std::string input = scratch.File("cut.tif");
        ASSERT_TRUE(WriteWholeFile(input, file));
        ToolOutput run = RunToolWith({"convert", input, scratch.File("out.bmp")},
                                     Hooked({std::string("TIFFFILTER_TEST_TRUNCATE_INPUT=") + size}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, input + ": cannot read: the file changed while being read\n");
        EXPECT_FALSE(PathExists(scratch.File("out.bmp")));

        ASSERT_TRUE(WriteWholeFile(input, file));
        run = RunToolWith({"info", input}, Hooked({std::string("TIFFFILTER_TEST_TRUNCATE_INPUT=") + size}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.errors, input + ": cannot read: the file changed while being read\n");
    }
}

// In a batch the cut file fails and the others are converted.
TEST(ToolHardening, ABatchGoesOnPastAnInputCutWhileItIsRead) {
    ScratchDirectory scratch;
    const std::vector<uint8_t> file = LargeGrayTiff();
    std::vector<std::string> arguments = {"convert", "-j", "3"};
    for (const char *name : {"a.tif", "b.tif", "c.tif", "d.tif"}) {
        ASSERT_TRUE(WriteWholeFile(scratch.File(name), file));
        arguments.push_back(scratch.File(name));
    }
    ASSERT_EQ(mkdir(scratch.File("out").c_str(), 0755), 0);
    arguments.push_back(scratch.File("out"));
    ToolOutput run = RunToolWith(arguments, Hooked({"TIFFFILTER_TEST_TRUNCATE_INPUT=5000:b.tif"}));
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, scratch.File("b.tif") + ": cannot read: the file changed while being read\n");
    EXPECT_EQ(DirectoryEntries(scratch.File("out")),
              (std::vector<std::string>{"a.bmp", "c.bmp", "d.bmp"}));
}

// SIGINT, SIGTERM and SIGHUP while a temporary exists: it is removed, an
// existing output stays as it was, and the tool ends by the signal itself
// (its parent sees it killed, a shell reports 128 + the signal).
TEST(ToolHardening, SignalsLeaveNoTemporaryBehind) {
    ScratchDirectory scratch;
    const std::vector<uint8_t> file = LargeGrayTiff();
    const std::string input = scratch.File("in.tif");
    ASSERT_TRUE(WriteWholeFile(input, file));
    ASSERT_TRUE(WriteWholeFile(scratch.File("in2.tif"), file));
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string at = "TIFFFILTER_TEST_SIGNAL_AT_TEMPORARY=" + std::to_string(signal);
        ASSERT_TRUE(WriteWholeFile(scratch.File("old.bmp"), old));
        ToolOutput run = RunToolWith({"convert", input, scratch.File("old.bmp")}, Hooked({at}));
        EXPECT_EQ(run.signal, signal);
        EXPECT_EQ(ReadWholeFile(scratch.File("old.bmp")), old);

        // A batch: whatever temporaries the other jobs had made go too.
        ASSERT_EQ(mkdir(scratch.File("out").c_str(), 0755), 0);
        run = RunToolWith({"convert", "-j", "4", input, scratch.File("in2.tif"), scratch.File("out")},
                          Hooked({at}));
        EXPECT_EQ(run.signal, signal);
        EXPECT_EQ(DirectoryEntries(scratch.File("out")), std::vector<std::string>{});
        ASSERT_EQ(rmdir(scratch.File("out").c_str()), 0);

        // import --classic -: its copy of standard input in TMPDIR goes too.
        ASSERT_EQ(mkdir(scratch.File("tmp").c_str(), 0755), 0);
        ToolStreams streams = Hooked({at, "TMPDIR=" + scratch.File("tmp")});
        streams.input = input;
        run = RunToolWith({"import", "--classic", "-", scratch.File("out.wmf")}, streams);
        EXPECT_EQ(run.signal, signal);
        EXPECT_EQ(DirectoryEntries(scratch.File("tmp")), std::vector<std::string>{});
        ASSERT_EQ(rmdir(scratch.File("tmp").c_str()), 0);
        EXPECT_EQ(DirectoryEntries(scratch.path), (std::vector<std::string>{"in.tif", "in2.tif", "old.bmp"}));
    }
}

bool IsLinkTo(const std::string &path, const std::string &target) {
    char text[4096];
    ssize_t length = readlink(path.c_str(), text, sizeof text);
    return length >= 0 && std::string(text, length) == target;
}

// A loop of links as output is refused as the system refuses it, and stays
// a loop.
TEST(ToolHardening, AnOutputThatIsALinkLoopIsRefused) {
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteWholeFile(scratch.File("in.tif"), LargeGrayTiff()));
    ASSERT_EQ(symlink("b.bmp", scratch.File("a.bmp").c_str()), 0);
    ASSERT_EQ(symlink("a.bmp", scratch.File("b.bmp").c_str()), 0);
    ToolOutput run = RunToolWith({"convert", scratch.File("in.tif"), scratch.File("a.bmp")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, scratch.File("in.tif") + ": cannot write " + scratch.File("a.bmp") +
                              ": Too many levels of symbolic links\n");
    EXPECT_TRUE(IsLinkTo(scratch.File("a.bmp"), "b.bmp"));
    EXPECT_TRUE(IsLinkTo(scratch.File("b.bmp"), "a.bmp"));
    EXPECT_EQ(DirectoryEntries(scratch.path), (std::vector<std::string>{"a.bmp", "b.bmp", "in.tif"}));
}

// In a directory, two outputs that are links to one file (or to one name
// not yet there) are refused before anything is written.
TEST(ToolHardening, OutputsThatAreOneFileAreRefusedBeforeWriting) {
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists);
        ScratchDirectory scratch;
        ASSERT_TRUE(WriteWholeFile(scratch.File("a.tif"), LargeGrayTiff()));
        ASSERT_TRUE(WriteWholeFile(scratch.File("b.tif"), LargeGrayTiff()));
        ASSERT_EQ(mkdir(scratch.File("out").c_str(), 0755), 0);
        if (targetExists) {
            ASSERT_TRUE(WriteWholeFile(scratch.File("one.bmp"), {'o', 'l', 'd'}));
        }
        ASSERT_EQ(symlink("../one.bmp", scratch.File("out/a.bmp").c_str()), 0);
        ASSERT_EQ(symlink("../one.bmp", scratch.File("out/b.bmp").c_str()), 0);
        ToolOutput run = RunToolWith({"convert", scratch.File("a.tif"), scratch.File("b.tif"),
                                      scratch.File("out")});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find("are one file; both would be written"), std::string::npos)
            << run.errors;
        if (targetExists) {
            EXPECT_EQ(ReadWholeFile(scratch.File("one.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        } else {
            EXPECT_FALSE(PathExists(scratch.File("one.bmp")));
        }
    }
}

// An output FIFO that no program reads fails after 5 s, as an input FIFO
// that no program writes does, and stays a FIFO.
TEST(ToolHardening, AnOutputFifoWithoutAReaderGivesUp) {
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteWholeFile(scratch.File("in.tif"), LargeGrayTiff()));
    ASSERT_EQ(mkfifo(scratch.File("pipe").c_str(), 0644), 0);
    auto start = std::chrono::steady_clock::now();
    ToolOutput run = RunToolWith({"convert", scratch.File("in.tif"), scratch.File("pipe")});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, scratch.File("in.tif") + ": cannot write " + scratch.File("pipe") +
                              ": no program read from the FIFO within 5 s\n");
    EXPECT_GE(seconds, 4.5);
    EXPECT_LE(seconds, 30);
    struct stat info;
    ASSERT_EQ(lstat(scratch.File("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A PNG that cannot be written is one line: the tool's, not libpng's too.
TEST(ToolHardening, APngWriteFailureIsOneLine) {
    if (!PathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteWholeFile(scratch.File("in.tif"), LargeGrayTiff()));
    ToolOutput run = RunToolWith({"convert", "--format", "png", scratch.File("in.tif"), "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors,
              scratch.File("in.tif") + ": cannot write /dev/full: No space left on device\n");
}

// A fault caught during a conversion is told as one, not as an import's.
TEST(ToolHardening, AFaultDuringAConversionIsToldAsOne) {
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteWholeFile(scratch.File("in.tif"), LargeGrayTiff()));
    ToolOutput run = RunToolWith({"convert", scratch.File("in.tif"), scratch.File("out.bmp")},
                                 Hooked({"TIFFFILTER_TEST_FAULT_IN_CONVERSION=1"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(CountLines(run.errors), 1) << run.errors;
    EXPECT_EQ(run.errors.rfind(scratch.File("in.tif") +
                                   ": FILTER_ERR_FAULT (5381): a fault was caught during the conversion",
                               0),
              0u)
        << run.errors;
    EXPECT_FALSE(PathExists(scratch.File("out.bmp")));
}

}  // namespace

// Names as given, control characters and all: on a terminal each control
// character (C0, DEL, C1) and each byte that is no UTF-8 is shown as \xHH,
// so that a name cannot drive the terminal; elsewhere the exact bytes.
TEST(ToolHardening, NamesOnATerminalShowTheirControlCharacters) {
    ScratchDirectory scratch;
    const std::string name = scratch.File("a\x1b[31mred\x07\xc2\x9b\x9b-\xe6\x97\xa5.tif");
    const std::string shown = scratch.File("a\\x1b[31mred\\x07\\xc2\\x9b\\x9b-\xe6\x97\xa5.tif");
    ToolStreams terminal;
    terminal.errorsOnTerminal = true;
    ToolOutput run = RunToolWith({"info", name}, terminal);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, shown + ": cannot read: No such file or directory\r\n");
    run = RunToolWith({"info", name});
    EXPECT_EQ(run.errors, name + ": cannot read: No such file or directory\n");

    // A failure line with its code, and a usage line naming an output.
    ASSERT_TRUE(WriteWholeFile(name, {'I', 'I', 42, 0, 0, 0, 0, 0, 0}));
    run = RunToolWith({"convert", name, scratch.File("out.bmp")}, terminal);
    EXPECT_EQ(run.errors.rfind(shown + ": FILTER_ERR_BAD_DATA (5309): ", 0), 0u) << run.errors;
    run = RunToolWith({"convert", name, scratch.File("out\x1b.xyz")}, terminal);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("out\\x1b.xyz: .xyz names no format"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find('\x1b'), std::string::npos) << run.errors;
}

// import --classic - reads a regular file on standard input by its bytes first: a file
// the classic reader refuses is refused as ImportGR refuses it, without the
// copy of standard input that ImportGR's path needs (here TMPDIR, where the
// copy would go, does not exist). A file it reads is copied, and the
// extended reader (the default) needs no copy at all.
TEST(ToolHardening, ImportOfStandardInputLooksBeforeItCopies) {
    ScratchDirectory scratch;
    const std::string zeros = scratch.File("zeros");
    ASSERT_TRUE(WriteWholeFile(zeros, {}));
    ASSERT_EQ(truncate(zeros.c_str(), 256 << 20), 0);   // sparse: 256 MiB of zeros
    TiffBuilder refused;
    AddImage(refused, ImageSpec(4, 2).Bits(16), {std::vector<uint8_t>(16)});
    const std::string sixteen = scratch.File("sixteen.tif");
    ASSERT_TRUE(WriteWholeFile(sixteen, refused.Build()));
    const std::string gray = scratch.File("gray.tif");
    ASSERT_TRUE(WriteWholeFile(gray, LargeGrayTiff()));
    ToolStreams streams;
    streams.environment = {"TMPDIR=" + scratch.File("missing")};
    struct Case {
        std::string input;
        std::vector<std::string> arguments;
        int status;
        std::string errors;
    };
    const std::string out = scratch.File("out.wmf");
    const Case cases[] = {
        {zeros, {"import", "--classic", "-", out}, 1,
         "-: FILTER_ERR_UNRECOGNIZED (5301): the call's inputs are unusable, or no picture came of "
         "them: FILTER_ERR_BYTE_ORDER (5307): the data does not start with a TIFF byte-order mark\n"},
        {sixteen, {"import", "--classic", "-", out}, 1,
         "-: FILTER_ERR_UNRECOGNIZED (5301): the call's inputs are unusable, or no picture came of "
         "them: FILTER_ERR_PIXEL_FORMAT (5343): sample layout not supported: 16 bits per sample are not "
         "read; the default reader reads it\n"},
        {gray, {"import", "--classic", "-", out}, 1, "-: cannot read: No such file or directory\n"},
        {sixteen, {"import", "-", out}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input + " " + c.arguments[1]);
        streams.input = c.input;
        const auto started = std::chrono::steady_clock::now();
        ToolOutput run = RunToolWith(c.arguments, streams);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(PathExists(out), c.status == 0);
        unlink(out.c_str());
    }
}
