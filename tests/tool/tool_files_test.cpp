// The command-line tool and the user's files: it never writes over an input,
// writes links, FIFOs and standard output where they stand, picks the format
// from the output's name, sizes an input before reading it, and says why a
// file is refused.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/huge_tiff.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "support/tool_runner.h"

namespace {

std::vector<uint8_t> GrayTiff(uint32_t width, uint32_t height, uint32_t dpi) {
    TiffBuilder tiff;
    std::vector<uint8_t> pixels(width * height);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 7);
    AddImage(tiff, ImageSpec(width, height), {pixels});
    tiff.Rational(kXResolution, dpi, 1);
    return tiff.Build();
}

bool IsLink(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool IsFifo(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// What a FIFO delivers while `run` writes into it.
std::vector<uint8_t> ReadFifoWhile(const std::string &fifo, const std::function<void()> &run) {
    std::vector<uint8_t> bytes;
    std::thread reader([&] {
        int descriptor = open(fifo.c_str(), O_RDONLY);
        uint8_t chunk[65536];
        ssize_t got;
        while (descriptor >= 0 && (got = read(descriptor, chunk, sizeof chunk)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        if (descriptor >= 0) close(descriptor);
    });
    run();
    reader.join();
    return bytes;
}

struct Workspace {
    ScratchDirectory dir;
    std::string input, other;
    std::vector<uint8_t> inputBytes, otherBytes;
    Workspace() {
        input = dir.File("input.tif");
        other = dir.File("other.tif");
        inputBytes = GrayTiff(10, 3, 72);
        otherBytes = GrayTiff(4, 4, 150);
        WriteWholeFile(input, inputBytes);
        WriteWholeFile(other, otherBytes);
    }
    bool InputsUntouched() const {
        return ReadWholeFile(input) == inputBytes && ReadWholeFile(other) == otherBytes;
    }
};

TEST(ToolFiles, OutputsThatWouldDestroyAFileAreRefusedBeforeAnythingIsWritten) {
    Workspace w;
    ASSERT_EQ(symlink(w.input.c_str(), w.dir.File("link.bmp").c_str()), 0);
    ASSERT_EQ(symlink(w.input.c_str(), w.dir.File("link.wmf").c_str()), 0);
    ASSERT_EQ(link(w.input.c_str(), w.dir.File("hard.bmp").c_str()), 0);
    ASSERT_EQ(mkdir(w.dir.File("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(w.dir.File("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(w.dir.File("b").c_str(), 0755), 0);
    WriteWholeFile(w.dir.File("a/page.tif"), w.inputBytes);
    WriteWholeFile(w.dir.File("b/page.tif"), w.otherBytes);
    const std::vector<std::string> entries = DirectoryEntries(w.dir.path);
    const std::vector<std::vector<std::string>> cases = {
        {"convert", w.input, w.other},                  // a .tif output: no format it writes
        {"convert", w.input, w.input},
        {"convert", "--format=bmp", w.input, w.input},  // naming the format does not help
        {"convert", w.input, w.dir.File("link.bmp")},   // the input behind a link
        {"convert", w.input, w.dir.File("hard.bmp")},   // the input under a second name
        {"import", w.input, w.dir.File("link.wmf")},
        {"import", w.input, w.dir.File("x.bmp")},
        {"convert", w.input, w.dir.File("x.wmf")},
        {"convert", "--format=wmf", w.input, w.dir.File("x.bmp")},
        // Two outputs of one name in directory mode: neither is written.
        {"convert", w.dir.File("a/page.tif"), w.dir.File("b/page.tif"), w.dir.File("out")},
        {"import", w.input, w.input, w.dir.File("out")},
        {"convert", "-", w.input, w.dir.File("out")},
    };
    for (const std::vector<std::string> &arguments : cases) {
        std::string what = arguments[1] + " -> " + arguments.back();
        ToolOutput run = RunToolWith(arguments);
        EXPECT_EQ(run.status, 2) << what;
        EXPECT_NE(run.errors, "") << what;
        EXPECT_TRUE(w.InputsUntouched()) << what;
        EXPECT_EQ(DirectoryEntries(w.dir.path), entries) << what;
        EXPECT_TRUE(DirectoryEntries(w.dir.File("out")).empty()) << what;
    }
    EXPECT_EQ(ReadWholeFile(w.dir.File("a/page.tif")), w.inputBytes);
}

uint32_t Be32(const std::vector<uint8_t> &b, size_t at) {
    return (uint32_t)b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

TEST(ToolFiles, TheOutputsNameOrFormatChoosesTheFormat) {
    Workspace w;
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        const char *signature;
    };
    const Case cases[] = {
        {{"convert", w.input, w.dir.File("a.bmp")}, w.dir.File("a.bmp"), "BM"},
        {{"convert", w.input, w.dir.File("b.PNG")}, w.dir.File("b.PNG"), "\x89PNG"},
        {{"convert", "--format=png", w.input, w.dir.File("c.img")}, w.dir.File("c.img"), "\x89PNG"},
        {{"convert", "-f", "bmp", w.input, w.dir.File("d.png")}, w.dir.File("d.png"), "BM"},
        {{"import", w.input, w.dir.File("e.wmf")}, w.dir.File("e.wmf"), "\xD7\xCD\xC6\x9A"},
        {{"convert", "--format=png", w.input, w.other, w.dir.path}, w.dir.File("other.png"),
         "\x89PNG"},
    };
    for (const Case &c : cases) {
        ToolOutput run = RunToolWith(c.arguments);
        EXPECT_EQ(run.status, 0) << c.output << ": " << run.errors;
        std::vector<uint8_t> bytes = ReadWholeFile(c.output);
        size_t length = strlen(c.signature);
        ASSERT_GE(bytes.size(), length) << c.output;
        EXPECT_EQ(memcmp(bytes.data(), c.signature, length), 0) << c.output;
    }
    // The PNG: the gray image's size in 8-bit gray, its dpi as pixels per metre.
    std::vector<uint8_t> png = ReadWholeFile(w.dir.File("b.PNG"));
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(Be32(png, 16), 10u);
    EXPECT_EQ(Be32(png, 20), 3u);
    EXPECT_EQ(png[24], 8);   // bits per sample
    EXPECT_EQ(png[25], 0);   // gray
    std::string text(png.begin(), png.end());
    size_t phys = text.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    EXPECT_EQ(Be32(png, phys + 4), 2835u);   // 72 dpi
    EXPECT_EQ(Be32(png, phys + 8), 2835u);
    EXPECT_EQ(png[phys + 12], 1);            // metres
}

TEST(ToolFiles, LinksFifosAndStandardStreamsAreWrittenWhereTheyStand) {
    Workspace w;
    ASSERT_EQ(RunToolWith({"convert", w.input, w.dir.File("plain.bmp")}).status, 0);
    const std::vector<uint8_t> bmp = ReadWholeFile(w.dir.File("plain.bmp"));
    ASSERT_FALSE(bmp.empty());

    // A link stays a link; its target gets the picture, also a target that
    // does not exist yet.
    WriteWholeFile(w.dir.File("target.bmp"), {'o', 'l', 'd'});
    ASSERT_EQ(symlink("target.bmp", w.dir.File("link.bmp").c_str()), 0);
    ASSERT_EQ(symlink("new.bmp", w.dir.File("dangling.bmp").c_str()), 0);
    for (const char *name : {"link.bmp", "dangling.bmp"}) {
        ToolOutput run = RunToolWith({"convert", w.input, w.dir.File(name)});
        EXPECT_EQ(run.status, 0) << name << ": " << run.errors;
        EXPECT_TRUE(IsLink(w.dir.File(name))) << name;
    }
    EXPECT_EQ(ReadWholeFile(w.dir.File("target.bmp")), bmp);
    EXPECT_EQ(ReadWholeFile(w.dir.File("new.bmp")), bmp);

    // A FIFO gets the bytes and stays a FIFO; it needs no extension.
    std::string fifo = w.dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ToolOutput run;
    std::vector<uint8_t> piped = ReadFifoWhile(fifo, [&] { run = RunToolWith({"convert", w.input, fifo}); });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(piped, bmp);
    EXPECT_TRUE(IsFifo(fifo));

    // "-" is standard output and standard input.
    run = RunToolWith({"convert", w.input, "-"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(std::vector<uint8_t>(run.out.begin(), run.out.end()), bmp);
    run = RunToolWith({"convert", "-", "-"}, {w.input, ""});
    EXPECT_EQ(std::vector<uint8_t>(run.out.begin(), run.out.end()), bmp);
    run = RunToolWith({"info", "-"}, {w.input, ""});
    EXPECT_EQ(run.out, "width=10 height=3 dpi=72\n");
    run = RunToolWith({"import", "-", w.dir.File("from-stdin.wmf")}, {w.input, ""});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(RunToolWith({"import", w.input, w.dir.File("from-file.wmf")}).status, 0);
    EXPECT_EQ(ReadWholeFile(w.dir.File("from-stdin.wmf")), ReadWholeFile(w.dir.File("from-file.wmf")));

    // Standard output that cannot take the bytes fails the run.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"info", w.input}, {"convert", w.input, "-"}, {"--help"}}) {
        run = RunToolWith(arguments, {"", "/dev/full"});
        EXPECT_EQ(run.status, 1) << arguments[0];
        EXPECT_NE(run.errors.find("No space left on device"), std::string::npos) << run.errors;
    }
}

// A device given as the output is written to, never replaced by a file: run
// as root, an earlier tool replaced the machine's /dev/full. The test makes its
// own nodes with the numbers of the null and full devices (Linux: 1,3 and 1,7),
// so a regression replaces only those.
TEST(ToolFiles, DevicesAreWrittenToNotReplaced) {
    Workspace w;
    std::string null = w.dir.File("null"), full = w.dir.File("full");
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "device nodes need root: " << strerror(errno);
    int probe = open(null.c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here (nodev): " << strerror(errno);
    close(probe);
    auto isCharDevice = [](const std::string &path) {
        struct stat info;
        return lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
    };

    ToolOutput run = RunToolWith({"convert", w.input, null});
    EXPECT_EQ(run.status, 0) << run.errors;
    run = RunToolWith({"import", w.input, null});
    EXPECT_EQ(run.status, 0) << run.errors;
    run = RunToolWith({"convert", w.input, full});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("No space left on device"), std::string::npos) << run.errors;
    EXPECT_TRUE(isCharDevice(null));
    EXPECT_TRUE(isCharDevice(full));
    EXPECT_TRUE(w.InputsUntouched());
}

// A BigTIFF past 4 GiB (a sparse file: its directory and strips lie past the
// 4 GiB mark) converts as the same pixels in a small file do, reading only
// the pages it needs; the classic reader refuses it with its reason.
TEST(ToolFiles, BigTiffPastFourGiBConverts) {
    Workspace w;
    SparseFile huge(w.dir.File("huge.tif"), kHugeFileSize, HugeBigTiffPieces());
    if (huge.data == nullptr) GTEST_SKIP() << huge.failure;
    TiffBuilder tiff;
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < kHugeHeight; y++)
        for (uint32_t x = 0; x < kHugeWidth; x++)
            for (uint32_t c = 0; c < 3; c++) pixels.push_back(HugeSample(x, y, c));
    AddImage(tiff, ImageSpec(kHugeWidth, kHugeHeight).Rgb(), {pixels});
    tiff.Rational(kXResolution, 150, 1);
    tiff.Rational(kYResolution, 150, 1);
    std::string small = w.dir.File("small.tif");
    ASSERT_TRUE(WriteWholeFile(small, tiff.Build()));

    ToolOutput run = RunToolWith({"info", huge.path});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out, "width=40 height=30 dpi=150\n");
    for (const char *format : {"bmp", "png"}) {
        SCOPED_TRACE(format);
        const std::string fromHuge = w.dir.File(std::string("huge.") + format);
        const std::string fromSmall = w.dir.File(std::string("small.") + format);
        run = RunToolWith({"convert", huge.path, fromHuge});
        EXPECT_EQ(run.status, 0) << run.errors;
        run = RunToolWith({"convert", small, fromSmall});
        EXPECT_EQ(run.status, 0) << run.errors;
        const std::vector<uint8_t> picture = ReadWholeFile(fromHuge);
        EXPECT_FALSE(picture.empty());
        EXPECT_TRUE(picture == ReadWholeFile(fromSmall));
    }
    struct rusage children;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 512 * 1024) << "kilobytes at the most of any tool run";

    run = RunToolWith({"import", huge.path, w.dir.File("huge.wmf")});
    EXPECT_EQ(run.status, 0) << run.errors;
    for (const char *command : {"info", "import"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments = {command, "--classic", huge.path};
        if (strcmp(command, "import") == 0) arguments.push_back(w.dir.File("classic.wmf"));
        run = RunToolWith(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors.rfind(huge.path + ": FILTER_ERR_NO_MEMORY (5311)", 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find("4 GiB or more"), std::string::npos) << run.errors;
    }
}

TEST(ToolFiles, InputsAreSizedBeforeTheyAreRead) {
    Workspace w;
    // A sparse file of 5 GiB is mapped, and refused from its first bytes.
    std::string huge = w.dir.File("huge.tif");
    int descriptor = open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(descriptor, 0);
    bool sparse = ftruncate(descriptor, 5ll << 30) == 0;
    close(descriptor);
    if (sparse) {
        ToolOutput run = RunToolWith({"info", huge});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors.rfind(huge + ": FILTER_ERR_BYTE_ORDER (5307)", 0), 0u) << run.errors;
    }
    // info on a 3 GiB file reads the pages its directory needs, not the file.
    std::string large = w.dir.File("large.tif");
    WriteWholeFile(large, w.inputBytes);
    if (truncate(large.c_str(), 3ll << 30) == 0) {
        ToolOutput run = RunToolWith({"info", large});
        EXPECT_EQ(run.out, "width=10 height=3 dpi=72\n") << run.errors;
        struct rusage children;
        ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
        EXPECT_LT(children.ru_maxrss, 512 * 1024) << "kilobytes at the most of any tool run";
    }
    // A stream that is plainly no TIFF is refused from its first bytes.
    ToolOutput run = RunToolWith({"convert", "-", w.dir.File("zero.bmp")}, {"/dev/zero", ""});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors.rfind("-: FILTER_ERR_BYTE_ORDER (5307)", 0), 0u) << run.errors;

    // A FIFO is read from its writer, and one without a writer is given up.
    std::string fifo = w.dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        int out = open(fifo.c_str(), O_WRONLY);
        if (out < 0) return;
        EXPECT_EQ(write(out, w.inputBytes.data(), w.inputBytes.size()), (ssize_t)w.inputBytes.size());
        close(out);
    });
    run = RunToolWith({"info", fifo});
    writer.join();
    EXPECT_EQ(run.out, "width=10 height=3 dpi=72\n");
    run = RunToolWith({"info", fifo});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("no program wrote to the FIFO"), std::string::npos) << run.errors;
}

TEST(ToolFiles, ManyFilesInParallelGiveWhatOneAtATimeGives) {
    ScratchDirectory dir;
    std::vector<std::string> arguments = {"convert", "-j", "4"};
    for (int i = 0; i < 12; i++) {
        std::string name = dir.File("page" + std::to_string(i) + ".tif");
        WriteWholeFile(name, GrayTiff(5 + i, 3 + i, 72 + i));
        arguments.push_back(name);
    }
    ASSERT_EQ(mkdir(dir.File("parallel").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("serial").c_str(), 0755), 0);
    arguments.push_back(dir.File("parallel"));
    ToolOutput run = RunToolWith(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");   // no progress line when nobody watches
    arguments[2] = "1";
    arguments.back() = dir.File("serial");
    EXPECT_EQ(RunToolWith(arguments).status, 0);
    std::vector<std::string> names = DirectoryEntries(dir.File("serial"));
    EXPECT_EQ(names.size(), 12u);
    EXPECT_EQ(DirectoryEntries(dir.File("parallel")), names);
    for (const std::string &name : names)
        EXPECT_EQ(ReadWholeFile(dir.File("parallel/" + name)), ReadWholeFile(dir.File("serial/" + name)))
            << name;
}

// On a terminal the same run shows how far it is, and ends with one line of
// what came of it; a picture is not poured onto it. script(1) gives the tool a terminal;
// without it the case is skipped.
TEST(ToolFiles, ProgressShowsOnATerminal) {
    if (system("script -qec true /dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1) is not installed";
    ScratchDirectory dir;
    WriteWholeFile(dir.File("a.tif"), GrayTiff(3, 2, 72));
    WriteWholeFile(dir.File("b.tif"), GrayTiff(2, 3, 72));
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
    std::string command = "script -qec \"'" + std::string(TIFFFILTER_TOOL) + "' convert -j 1 '" +
                          dir.File("a.tif") + "' '" + dir.File("b.tif") + "' '" +
                          dir.File("out") + "'\" /dev/null > '" + dir.File("terminal") + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    std::vector<uint8_t> bytes = ReadWholeFile(dir.File("terminal"));
    std::string shown(bytes.begin(), bytes.end());
    EXPECT_EQ(shown, "[1/2] " + dir.File("a.tif") + "\r\033[K[2/2] " + dir.File("b.tif") +
                         "\r\033[K2 converted, 0 failed\r\n");
    EXPECT_EQ(DirectoryEntries(dir.File("out")), (std::vector<std::string>{"a.bmp", "b.bmp"}));

    // A picture is not written to a terminal: a usage error (script -e
    // passes the exit status on).
    command = "script -qec \"'" + std::string(TIFFFILTER_TOOL) + "' convert '" + dir.File("a.tif") +
              "' -\" /dev/null > /dev/null";
    int status = system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

TEST(ToolInfo, VerboseShowsTheDirectoryAsRead) {
    ScratchDirectory dir;
    TiffBuilder tiff(ByteOrder::Big);
    AddImage(tiff, ImageSpec(6, 4).Compression(32773).RowsPerStrip(2), {{0x05, 1, 2, 3, 4, 5, 6,
                                                                        0x05, 1, 2, 3, 4, 5, 6},
                                                                       {0x05, 1, 2, 3, 4, 5, 6,
                                                                        0x05, 1, 2, 3, 4, 5, 6}});
    tiff.Rational(kXResolution, 120, 1).Rational(kYResolution, 60, 1).Short(kResolutionUnit, {3});
    tiff.NextDirectory();
    AddImage(tiff, ImageSpec(3, 2), {std::vector<uint8_t>(6)});
    tiff.Long(kNewSubfileType, {1});   // a reduced-resolution image of the page
    std::string path = dir.File("scan.tif");
    WriteWholeFile(path, tiff.Build());
    ToolOutput run = RunToolWith({"info", "-v", path});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out,
              "width=6 height=4 dpi=304\n"
              "width: 6\n"
              "height: 4\n"
              "bits per sample: 8\n"
              "samples per pixel: 1\n"
              "extra samples: 0\n"
              "alpha: 0 (none)\n"
              "sample format: 1 (unsigned integer)\n"
              "photometric: 1 (BlackIsZero)\n"
              "compression: 32773 (PackBits)\n"
              "predictor: 1 (none)\n"
              "planar configuration: 1 (contiguous)\n"
              "tiles: none (strips)\n"
              "orientation: 1 (top left)\n"
              "fill order: 1\n"
              "x resolution: 120/1\n"
              "y resolution: 60/1\n"
              "resolution unit: 3 (centimetre)\n"
              "pages: 1\n"
              "page: 0\n"
              "BigTIFF: no\n");
}

// A refused file's facts are printed too, as far as the filter read them,
// with the failure on stderr. A strip image with a stray TileOffsets entry is
// no tiled image: its Orientation is what is refused.
TEST(ToolInfo, VerboseShowsTheFactsOfARefusal) {
    ScratchDirectory dir;
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(4, 2), {std::vector<uint8_t>(8)});
    tiff.Long(kTileOffsets, {8}).Short(kOrientation, {2}).Short(kExtraSamples, {1});
    std::string path = dir.File("flipped.tif");
    WriteWholeFile(path, tiff.Build());
    ToolOutput run = RunToolWith({"info", "--classic", "-v", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, path + ": FILTER_ERR_BAD_DATA (5309): the TIFF structure or its strip data "
                                 "is damaged, inconsistent, or of a kind that is refused: Orientation 2 "
                                 "is not read\n");
    for (const char *line : {"width: 4\n", "tiles: none (strips)\n", "orientation: 2 (top right)\n",
                             "extra samples: 1\n", "alpha: 1 (associated)\n",
                             "reason: FILTER_REASON_ORIENTATION\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    EXPECT_EQ(run.out.find("width="), std::string::npos) << run.out;
}

// One object a line, every key in every object; a refusal has its code,
// reason and words, a file that cannot be read nulls.
TEST(ToolInfo, JsonObjectPerFile) {
    ScratchDirectory dir;
    WriteWholeFile(dir.File("gray.tif"), GrayTiff(10, 3, 72));
    TiffBuilder jpeg;
    AddImage(jpeg, ImageSpec(2, 2).Compression(7), {{1, 2, 3}});
    WriteWholeFile(dir.File("photo \"1\".tif"), jpeg.Build());
    ToolOutput run = RunToolWith({"info", "--classic", "--json", dir.File("gray.tif"), dir.File("photo \"1\".tif"),
                                  dir.File("missing.tif")});
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(run.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0].rfind("{\"file\": \"" + dir.File("gray.tif") + "\", \"code\": 0, \"codeName\": "
                             "\"FILTER_OK\", \"reason\": null, \"reasonText\": null, \"width\": 10, "
                             "\"height\": 3, \"dpi\": 72, \"xResolution\": 72, \"yResolution\": null, ", 0),
              0u) << lines[0];
    EXPECT_NE(lines[0].find("\"compression\": 1, \"compressionName\": \"none\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"tileWidth\": null"), std::string::npos);
    EXPECT_NE(lines[0].find("\"bigTiff\": false, \"pages\": 1, \"page\": 0, \"fileBytes\": null}"), std::string::npos);
    EXPECT_NE(lines[1].find("photo \\\"1\\\".tif\", \"code\": 5341, \"codeName\": \"FILTER_ERR_COMPRESSION\", "
                            "\"reason\": \"FILTER_REASON_COMPRESSION\", \"reasonText\": \"Compression 7 (JPEG) "
                            "is not read; the default reader reads it\", \"width\": 2, \"height\": 2, \"dpi\": null"),
              std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"compression\": 7, \"compressionName\": \"JPEG\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"code\": null, \"codeName\": null, \"reason\": null, \"reasonText\": "
                            "\"cannot read: No such file or directory\", \"width\": null"),
              std::string::npos) << lines[2];
    // Every object has the same keys.
    auto keys = [](const std::string &line) {
        std::string out;
        for (size_t at = 0; (at = line.find("\": ", at)) != std::string::npos; at++)
            out += line.substr(line.rfind('"', at - 1), at - line.rfind('"', at - 1)) + ",";
        return out;
    };
    EXPECT_EQ(keys(lines[0]), keys(lines[2]));
    // Failures go to stderr as usual, one line each.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 2) << run.errors;
}

TEST(ToolReasons, EachRefusalSaysWhy) {
    ScratchDirectory dir;
    struct Case {
        const char *name;
        std::function<void(TiffBuilder &)> build;
        const char *ending;   // the end of the failure line
        // The extended reader reads the directory: "; the default reader reads it" follows.
        bool hinted = false;
    };
    const Case cases[] = {
        {"tiled", [](TiffBuilder &t) { AddImage(t, ImageSpec(16, 16), {std::vector<uint8_t>(256)}).Long(kTileWidth, {16}); },
         "(5309): the TIFF structure or its strip data is damaged, inconsistent, or of a kind that "
         "is refused: tiled images are not read"},
        {"16-bit", [](TiffBuilder &t) { AddImage(t, ImageSpec(2, 2).Bits(16), {std::vector<uint8_t>(8)}); },
         "(5343): sample layout not supported: 16 bits per sample are not read", true},
        {"RGBA", [](TiffBuilder &t) { AddImage(t, ImageSpec(2, 2).Rgb().Samples(4), {std::vector<uint8_t>(16)}).Short(kExtraSamples, {2}); },
         "(5343): sample layout not supported: 4 samples per pixel (RGB with alpha) are not read", true},
        {"truncated", [](TiffBuilder &t) { AddImage(t, ImageSpec(4, 4).RowsPerStrip(2), {std::vector<uint8_t>(8)}).Long(kStripOffsets, {8, 0x10000}); },
         "(5319): a position taken from the file lies beyond its end, or decoded rows would fall "
         "outside the raster: the file ends before its strips do"},
        {"JPEG", [](TiffBuilder &t) { AddImage(t, ImageSpec(2, 2).Compression(7), {{1, 2, 3}}); },
         "(5341): compression or predictor not supported: Compression 7 (JPEG) is not read", true},
        {"BigTIFF", [](TiffBuilder &t) { AddImage(t, ImageSpec(2, 2), {{1, 2, 3, 4}}); t.Version(43); },
         "(5342): wrong TIFF version number: BigTIFF (version 43) is not read"},
        {"page", [](TiffBuilder &t) { AddImage(t, ImageSpec(2, 2), {{1, 2, 3, 4}}).Long(kNewSubfileType, {2}); },
         ": a page of a multi-page document is not read", true},
        {"CMYK", [](TiffBuilder &t) { AddImage(t, ImageSpec(2, 2).Samples(4).Photometric(5), {std::vector<uint8_t>(16)}); },
         "(5343): sample layout not supported: 4 samples per pixel (CMYK) are not read", true},
        {"planar", [](TiffBuilder &t) { AddImage(t, ImageSpec(2, 2).Rgb(), {std::vector<uint8_t>(12)}).Short(kPlanarConfiguration, {2}); },
         ": separate planes (PlanarConfiguration 2) are not read"},
    };
    for (const Case &c : cases) {
        TiffBuilder tiff;
        c.build(tiff);
        std::string path = dir.File(std::string(c.name) + ".tif");
        WriteWholeFile(path, tiff.Build());
        for (const char *command : {"info", "convert"}) {
            // The directory of a truncated file is sound: only decoding finds the cut.
            if (std::string(c.name) == "truncated" && std::string(command) == "info") continue;
            std::vector<std::string> arguments = {command, "--classic", path};
            if (std::string(command) == "convert") arguments.push_back(dir.File("out.bmp"));
            ToolOutput run = RunToolWith(arguments);
            EXPECT_EQ(run.status, 1) << c.name;
            std::string want = std::string(c.ending) + (c.hinted ? "; the default reader reads it" : "") + "\n";
            ASSERT_GE(run.errors.size(), want.size()) << c.name << ": " << run.errors;
            EXPECT_EQ(run.errors.substr(run.errors.size() - want.size()), want) << c.name;
        }
    }
    // A directory the conversion cannot make a bitmap for: the bitmap's size.
    TiffBuilder huge;
    AddImage(huge, ImageSpec(50000, 50000), {{0}});
    WriteWholeFile(dir.File("huge.tif"), huge.Build());
    ToolOutput converted = RunToolWith({"convert", dir.File("huge.tif"), dir.File("out.bmp")});
    EXPECT_EQ(converted.errors, dir.File("huge.tif") + ": FILTER_ERR_NO_MEMORY (5311): memory or a "
                                                       "graphics object cannot be obtained: a 24-bit "
                                                       "bitmap of 50000 x 50000 pixels takes 7153 "
                                                       "MiB, over the 2 GiB a bitmap may have\n");

    // Too short to be a TIFF: the tool says how short.
    WriteWholeFile(dir.File("empty.tif"), {});
    WriteWholeFile(dir.File("four.tif"), {'I', 'I', 42, 0});
    const std::string tooShort =
        ": FILTER_ERR_UNRECOGNIZED (5301): the call's inputs are unusable, or no picture came of them: ";
    EXPECT_EQ(RunToolWith({"info", dir.File("empty.tif")}).errors,
              dir.File("empty.tif") + tooShort + "the file is empty\n");
    // The conversion reads what it is given: its code is the header's.
    EXPECT_EQ(RunToolWith({"convert", dir.File("four.tif"), dir.File("out.bmp")}).errors,
              dir.File("four.tif") + ": FILTER_ERR_BAD_DATA (5309): the TIFF structure or its strip "
                                     "data is damaged, inconsistent, or of a kind that is refused: "
                                     "only 4 bytes\n");

    WriteWholeFile(dir.File("photo.tif"), {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0});
    ToolOutput run = RunToolWith({"info", dir.File("photo.tif")});
    EXPECT_EQ(run.errors, dir.File("photo.tif") + ": FILTER_ERR_BYTE_ORDER (5307): the data does not "
                                                  "start with a TIFF byte-order mark: a JPEG file, "
                                                  "not a TIFF\n");

    // ImportGR answers 5301 for all of these; the tool adds what lies behind it.
    const std::string unrecognized =
        ": FILTER_ERR_UNRECOGNIZED (5301): the call's inputs are unusable, or no picture came of them: ";
    run = RunToolWith({"import", dir.File("missing.tif"), dir.File("out.wmf")});
    EXPECT_EQ(run.errors, dir.File("missing.tif") + unrecognized +
                              "the file cannot be opened: No such file or directory\n");
    run = RunToolWith({"import", "--classic", dir.File("JPEG.tif"), dir.File("out.wmf")});
    EXPECT_EQ(run.errors, dir.File("JPEG.tif") + unrecognized +
                              "FILTER_ERR_COMPRESSION (5341): compression or predictor not "
                              "supported: Compression 7 (JPEG) is not read; the default reader reads it\n");
    EXPECT_FALSE(PathExists(dir.File("out.wmf")));
    EXPECT_FALSE(PathExists(dir.File("out.bmp")));
}

TEST(ToolUsage, OptionsAreOptionsWhereverTheyStand) {
    Workspace w;
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{"info", "--help"}, 0},
        {{"info", "-x", w.input}, 0},
        {{"info", "-q", w.input}, 2},
        {{"info", "-v", "--json", w.input}, 2},
        {{"convert", "--json", w.input, w.dir.File("a.bmp")}, 2},
        {{"info", "--no-such-option", w.input}, 2},
        {{"info", "--format=png", w.input}, 2},
        {{"convert", "--jobs=0", w.input, w.dir.File("a.bmp")}, 2},
        {{"convert", "--format=gif", w.input, w.dir.File("a.gif")}, 2},
        {{"convert", "-v", w.input, w.dir.File("a.bmp")}, 2},
        {{"info", w.input, "-v"}, 0},
        {{"-V"}, 0},
    };
    for (const Case &c : cases) {
        ToolOutput run = RunToolWith(c.arguments);
        std::string what;
        for (const std::string &argument : c.arguments) what += argument + " ";
        EXPECT_EQ(run.status, c.status) << what;
    }
    EXPECT_TRUE(w.InputsUntouched());
    EXPECT_FALSE(PathExists(w.dir.File("a.bmp")));
}

}  // namespace

namespace {

// -x and --page: the extended reader in each command, the page chosen, the
// classic reader's answer without them.
TEST(ToolExtended, ExtendedReaderAndPages) {
    ScratchDirectory dir;
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(2, 1).Bits(16), {std::vector<uint8_t>(4, 0xFF)}).Long(kNewSubfileType, {2});
    tiff.NextDirectory();
    AddImage(tiff, ImageSpec(3, 2), {{0, 0, 0, 0, 0, 0}}).Long(kNewSubfileType, {2});
    const std::string path = dir.File("pages.tif");
    WriteWholeFile(path, tiff.Build());

    ToolOutput run = RunToolWith({"info", "-x", "--page=1", path});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out, "width=3 height=2 dpi=300\n");
    run = RunToolWith({"info", "-x", "--page=2", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("the file has no such page"), std::string::npos) << run.errors;

    // Page 0 is 16-bit: the classic reader refuses it, the extended one reads it.
    EXPECT_EQ(RunToolWith({"convert", "--classic", path, dir.File("classic.bmp")}).status, 1);
    EXPECT_FALSE(PathExists(dir.File("classic.bmp")));
    run = RunToolWith({"convert", "-x", path, dir.File("first.bmp")});
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<uint8_t> bmp = ReadWholeFile(dir.File("first.bmp"));
    ASSERT_GE(bmp.size(), 54u + 8u);
    EXPECT_EQ(bmp[18], 2);   // width
    EXPECT_EQ(bmp[22], 1);   // height
    EXPECT_EQ(bmp[54], 255);   // white: 16-bit 0xFFFF
    run = RunToolWith({"convert", "-x", "--page", "1", path, dir.File("second.bmp")});
    EXPECT_EQ(run.status, 0) << run.errors;
    bmp = ReadWholeFile(dir.File("second.bmp"));
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp[18], 3);
    EXPECT_EQ(bmp[22], 2);

    // import -x: the same recording as ImportGR's, of the page chosen.
    run = RunToolWith({"import", "-x", "--page=1", path, dir.File("second.wmf")});
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<uint8_t> wmf = ReadWholeFile(dir.File("second.wmf"));
    ASSERT_GE(wmf.size(), 22u);
    EXPECT_EQ(wmf[0], 0xD7);   // the placeable key, little-endian
    EXPECT_EQ(wmf[10], 3);     // right
    EXPECT_EQ(wmf[12], 2);     // bottom
    EXPECT_EQ(RunToolWith({"import", "--classic", path, dir.File("classic.wmf")}).status, 1);
}

}  // namespace
