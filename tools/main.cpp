// tifffilter: the command-line face of the filter.
#include <getopt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "picture_output.h"
#include "tool_io.h"

namespace {

// What this build writes: the help offers nothing else.
#ifdef TIFFFILTER_WITH_PNG
#define TOOL_CONVERT_OPTIONS "[--format=bmp|png] [--png-level=N]"
#define TOOL_CONVERT_OUTPUTS "OUT.bmp|OUT.png"
const char kConvertExtensions[] = ".bmp, .png";
#define TOOL_FORMAT_NAMES "bmp, png or wmf"
#else
#define TOOL_CONVERT_OPTIONS "[--format=bmp]"
#define TOOL_CONVERT_OUTPUTS "OUT.bmp"
const char kConvertExtensions[] = ".bmp";
#define TOOL_FORMAT_NAMES "bmp or wmf"
#endif

const char kUsage[] =
    "usage: tifffilter info [-v | --json] [-x [--page N]] FILE...\n"
    "       tifffilter convert [-x [--page N]] " TOOL_CONVERT_OPTIONS " FILE " TOOL_CONVERT_OUTPUTS "\n"
    "       tifffilter convert [-x [--page N]] " TOOL_CONVERT_OPTIONS " [-j N] FILE... DIRECTORY\n"
    "       tifffilter import [-x [--page N]] FILE OUT.wmf\n"
    "       tifffilter import [-x [--page N]] [-j N] FILE... DIRECTORY\n"
    "       tifffilter --help | --version\n";

const char kHelp[] =
    "\n"
    "Reads baseline TIFF images (1, 4 or 8 bits gray or palette, 24-bit RGB;\n"
    "uncompressed, CCITT modified Huffman, LZW or PackBits strips).\n"
    "\n"
    "  info FILE...        print width=W height=H dpi=D for each file\n"
#ifdef TIFFFILTER_WITH_PNG
    "  convert FILE OUT    write the image as a 24-bit BMP, or as a PNG of the\n"
    "                      smallest kind that holds its pixels (1-bit or 8-bit\n"
    "                      gray, a palette, RGB)\n"
#else
    "  convert FILE OUT    write the image as a 24-bit BMP\n"
#endif
    "  import FILE OUT     write the image as a placeable Windows metafile\n"
    "\n"
#ifdef TIFFFILTER_WITH_PNG
    "The output's extension names its format (.bmp, .png, .wmf). With several\n"
#else
    "The output's extension names its format (.bmp, .wmf). With several\n"
#endif
    "files, convert and import write into DIRECTORY, naming each output after\n"
    "its input. \"-\" is standard input as FILE and standard output as OUT.\n"
    "The output records the file's own resolution, none when it has none.\n"
    "\n"
    "Options:\n"
    "  -v, --verbose       info: also print the image's facts as read (also\n"
    "                      of a file that is refused)\n"
    "      --json          info: one JSON object per file and line\n"
    "  -x, --extended      the extended reader: also BigTIFF, pages, tiles,\n"
    "                      planes, 2 and 16 bits, alpha, CMYK, YCbCr, orientation,\n"
    "                      CCITT T.4 and T.6, JPEG, Deflate; where the classic\n"
    "                      reader reads a file, its result\n"
    "      --page=N        with -x: read page N (0, the first, by default)\n"
#ifdef TIFFFILTER_WITH_PNG
    "  -f, --format=NAME   write bmp, png (convert) or wmf (import), whatever\n"
    "                      the output's name\n"
    "      --png-level=N   zlib's compression level for PNG, 0 (none) to 9\n"
    "                      (smallest); default 6\n"
#else
    "  -f, --format=NAME   write bmp (convert) or wmf (import), whatever the\n"
    "                      output's name\n"
#endif
    "  -j, --jobs=N        convert or import N files at a time (default: one\n"
    "                      per processor)\n"
    "      --threads=N     the extended reader decodes one file's strips and\n"
    "                      tiles on up to N threads (default: one per processor\n"
    "                      for a single file, one for each of several)\n"
    "  -h, --help          print this help\n"
    "  -V, --version       print the version\n"
    "\n"
    "An output is replaced only once it is complete, and never when it is one\n"
    "of the inputs. A FIFO, a device or standard output is written directly.\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage\n"
    "error. Each failure prints one line to stderr: the file, the result code's\n"
    "name and number, its meaning, and where known the reason.\n";

int Usage(const char *problem) {
    if (problem != nullptr) {
        fprintf(stderr, "tifffilter: %s\ntifffilter: 'tifffilter --help' tells more\n", problem);
    } else {
        fputs(kUsage, stderr);
    }
    return 2;
}

std::string Lowered(std::string text) {
    for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// What getopt_long stopped at, in the words of a usage line. `argument` is
// the last word it took: the option itself for a long option and for one
// whose value is missing; a short option can stand inside a cluster ("-vq").
std::string OptionProblem(char kind, const char *argument, int option) {
    const bool isLong = strncmp(argument, "--", 2) == 0 && (kind == ':' || option == 0 ||
                                                            strchr(argument, '=') != nullptr);
    std::string name = argument;
    name = isLong ? name.substr(0, name.find('=')) : std::string("-") + static_cast<char>(option);
    if (kind == ':') return "option '" + name + "' needs a value";
    if (isLong && option != 0) return "option '" + name + "' takes no value";
    return "unknown option '" + name + "'";
}

bool FormatFromName(const std::string &name, OutputFormat *format) {
    if (name == "bmp") *format = OutputFormat::Bmp;
    else if (name == "png") *format = OutputFormat::Png;
    else if (name == "wmf") *format = OutputFormat::Wmf;
    else return false;
    return true;
}

const char *FormatExtension(OutputFormat format) {
    switch (format) {
    case OutputFormat::Png: return ".png";
    case OutputFormat::Wmf: return ".wmf";
    default: return ".bmp";
    }
}

// The part of a path after its last '.', lowered; empty when there is none.
std::string ExtensionOf(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    if (dot == (slash == std::string::npos ? 0 : slash + 1)) return "";   // ".profile"
    return Lowered(path.substr(dot + 1));
}

// DIRECTORY/NAME.EXT for input .../NAME.tif
std::string OutputInDirectory(const std::string &directory, const std::string &input,
                              const char *extension) {
    std::string name = input;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot != 0) name = name.substr(0, dot);
    std::string out = directory;
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    return out + name + extension;
}

struct Job {
    std::string input;
    std::string output;
};

struct Plan {
    bool isImport;
    ConvertSettings settings;
    ReaderChoice reader;
    std::vector<Job> jobs;
};

// Works out every output before anything is written, and refuses (usage
// error) outputs that would destroy an input or each other.
int PlanWrites(bool isImport, bool formatGiven, OutputFormat format, int count, char **args,
               Plan *plan) {
    plan->settings.pngLevel = kDefaultPngLevel;
    plan->isImport = isImport;
    if (count < 2) return Usage(isImport ? "import needs FILE and OUT" : "convert needs FILE and OUT");
    const OutputFormat natural = isImport ? OutputFormat::Wmf : OutputFormat::Bmp;
    const std::string last = args[count - 1];
    const bool single = count == 2 && (last == "-" || !IsDirectory(last.c_str()));
    if (single) {
        // Standard output, a FIFO or a device has no name to tell the format:
        // it gets the command's own (BMP, WMF).
        if (!formatGiven && last != "-" && !IsSpecialFile(last.c_str())) {
            std::string extension = ExtensionOf(last);
            const bool known = FormatFromName(extension, &format);
            if (known && !isImport && format == OutputFormat::Wmf) {
                std::string problem = last + ": convert writes bitmaps; a metafile is what "
                                             "'tifffilter import' writes";
                return Usage(problem.c_str());
            }
            if (known && isImport && format != OutputFormat::Wmf) {
                std::string problem = last + ": import writes metafiles (.wmf); a bitmap is what "
                                             "'tifffilter convert' writes";
                return Usage(problem.c_str());
            }
            if (!known) {
                std::string problem = last + ": " +
                    (extension.empty() ? std::string("no extension") : "." + extension) +
                    " names no format " + (isImport ? "import" : "convert") + " writes (" +
                    (isImport ? ".wmf" : kConvertExtensions) + "); --format chooses one";
                return Usage(problem.c_str());
            }
        } else if (!formatGiven) {
            format = natural;
        }
        // A picture's bytes would only garble a terminal.
        if (last == "-" && IsStdoutTerminal())
            return Usage("standard output is a terminal; redirect it to a file or a program");
        plan->jobs.push_back({args[0], last});
    } else {
        if (!IsDirectory(last.c_str())) {
            std::string problem = last + ": not a directory (several files need one)";
            return Usage(problem.c_str());
        }
        if (!formatGiven) format = natural;
        std::map<std::string, std::string> claimed;   // output -> the input that makes it
        // Outputs that are links to one file (or to one missing name) would
        // write one picture over the other.
        std::vector<std::pair<FileIdentity, std::string>> targets;   // and the output it came from
        std::map<std::string, std::string> missingTargets;
        for (int i = 0; i < count - 1; i++) {
            if (strcmp(args[i], "-") == 0)
                return Usage("standard input has no name to write under in a directory");
            std::string output = OutputInDirectory(last, args[i], FormatExtension(format));
            auto taken = claimed.emplace(output, args[i]);
            if (!taken.second) {
                std::string problem = output + " would be written for both " +
                                      taken.first->second + " and " + args[i];
                return Usage(problem.c_str());
            }
            FileIdentity target = IdentifyFile(output.c_str());
            std::string other;
            if (target.known) {
                for (const auto &seen : targets)
                    if (IsSameFile(seen.first, target)) other = seen.second;
                targets.push_back({target, output});
            } else {
                auto missing = missingTargets.emplace(OutputTarget(output.c_str()), output);
                if (!missing.second) other = missing.first->second;
            }
            if (!other.empty()) {
                std::string problem = output + " and " + other +
                                      " are one file; both would be written";
                return Usage(problem.c_str());
            }
            plan->jobs.push_back({args[i], output});
        }
    }
    if (isImport ? format != OutputFormat::Wmf : format == OutputFormat::Wmf)
        return Usage(isImport ? "import writes only wmf" : "convert writes bmp or png, not wmf");
#ifndef TIFFFILTER_WITH_PNG
    if (format == OutputFormat::Png) return Usage("this build of tifffilter writes no PNG");
#endif
    plan->settings.format = format;

    // The same file under another name, through a link or a hard link, counts.
    std::vector<FileIdentity> inputs;
    for (const Job &job : plan->jobs)
        inputs.push_back(job.input == "-" ? FileIdentity{false, 0, 0} : IdentifyFile(job.input.c_str()));
    for (const Job &job : plan->jobs) {
        if (job.output == "-") continue;
        FileIdentity output = IdentifyFile(job.output.c_str());
        for (size_t k = 0; k < inputs.size(); k++) {
            if (!IsSameFile(output, inputs[k])) continue;
            std::string problem =
                job.output + " is the input " + plan->jobs[k].input + "; it is not overwritten";
            return Usage(problem.c_str());
        }
    }
    return 0;
}

bool RunJob(const Plan &plan, const Job &job) {
    return plan.isImport ? RunImport(job.input.c_str(), job.output.c_str(), plan.reader)
                         : RunConvert(job.input.c_str(), job.output.c_str(), plan.settings,
                                      plan.reader);
}

// Runs the jobs on up to `workers` threads; the filter's calls share nothing
// but its heap, so files convert side by side.
int RunPlan(const Plan &plan, unsigned workers) {
    std::atomic<size_t> next(0);
    std::atomic<size_t> failures(0);
    StartProgress(plan.jobs.size());
    auto work = [&] {
        for (size_t i; (i = next++) < plan.jobs.size();) {
            if (!RunJob(plan, plan.jobs[i])) failures++;
            AdvanceProgress(plan.jobs[i].input.c_str());
        }
    };
    workers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(plan.jobs.size())));
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; i++) threads.emplace_back(work);
    work();
    for (std::thread &thread : threads) thread.join();
    EndProgress(plan.isImport ? "imported" : "converted", plan.jobs.size() - failures, failures);
    return failures == 0 ? 0 : 1;
}

// Standard output's last bytes leave at exit: a full disk or a closed pipe
// must still fail the run.
int FinishStandardOutput(int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        ReportLine(std::string("tifffilter: cannot write standard output: ") + ErrorText(errno));
        return status == 2 ? 2 : 1;
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    RemoveTemporariesOnSignals();
    static const struct option kOptions[] = {
        {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
        {"verbose", no_argument, nullptr, 'v'},     {"format", required_argument, nullptr, 'f'},
        {"jobs", required_argument, nullptr, 'j'},  {"json", no_argument, nullptr, 'J'},
        {"extended", no_argument, nullptr, 'x'},    {"page", required_argument, nullptr, 'P'},
        {"threads", required_argument, nullptr, 'T'},
        {"png-level", required_argument, nullptr, 'L'}, {nullptr, 0, nullptr, 0},
    };
    PrepareArguments(&argc, &argv);
    uint32_t page = 0;
    bool pageGiven = false;
    bool verbose = false;
    bool json = false;
    bool extended = false;
    bool formatGiven = false;
    OutputFormat format = OutputFormat::Bmp;
    unsigned jobs = 0;
    uint32_t threads = 0;
    int pngLevel = kDefaultPngLevel;
    int option;
    opterr = 0;   // its messages name the program by its full path: ours are worded below
    while ((option = getopt_long(argc, argv, ":hVvxf:j:", kOptions, nullptr)) != -1) {
        switch (option) {
        case 'h':
            fputs(kUsage, stdout);
            fputs(kHelp, stdout);
            return FinishStandardOutput(0);
        case 'V':
            printf("tifffilter %s\n", TIFFFILTER_VERSION_STRING);
            return FinishStandardOutput(0);
        case 'v':
            verbose = true;
            break;
        case 'J':
            json = true;
            break;
        case 'x':
            extended = true;
            break;
        case 'P': {
            char *end = nullptr;
            unsigned long long value = strtoull(optarg, &end, 10);
            if (end == optarg || *end != '\0' || optarg[0] == '-' || value > UINT32_MAX)
                return Usage("--page takes a page number from 0");
            page = static_cast<uint32_t>(value);
            pageGiven = true;
            break;
        }
        case 'T': {
            char *end = nullptr;
            unsigned long long value = strtoull(optarg, &end, 10);
            if (end == optarg || *end != '\0' || optarg[0] == '-' || value < 1 || value > 64)
                return Usage("--threads takes a number from 1 to 64");
            threads = static_cast<uint32_t>(value);
            break;
        }
        case 'f':
            if (!FormatFromName(Lowered(optarg), &format))
                return Usage("--format takes " TOOL_FORMAT_NAMES);
            formatGiven = true;
            break;
        case 'j': {
            char *end = nullptr;
            unsigned long value = strtoul(optarg, &end, 10);
            if (end == optarg || *end != '\0' || value < 1 || value > 1024)
                return Usage("--jobs takes a number from 1 to 1024");
            jobs = static_cast<unsigned>(value);
            break;
        }
        case 'L': {
            char *end = nullptr;
            long value = strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || value < 0 || value > 9)
                return Usage("--png-level takes a number from 0 to 9");
            pngLevel = static_cast<int>(value);
            break;
        }
        default: {
            std::string problem = OptionProblem(static_cast<char>(option), argv[optind - 1], optopt);
            return Usage(problem.c_str());
        }
        }
    }
    if (optind >= argc) return Usage(nullptr);
    const std::string command = argv[optind];
    int count = argc - optind - 1;
    char **args = argv + optind + 1;

    if (command == "info") {
        if (count < 1) return Usage("info needs a FILE");
        if (formatGiven || jobs != 0 || pngLevel != kDefaultPngLevel)
            return Usage("--format, --jobs and --png-level are for convert and import");
        if (verbose && json) return Usage("--verbose and --json do not go together");
        if (pageGiven && !extended) return Usage("--page is for the extended reader (-x)");
        const InfoRequest request = {count > 1, verbose, json, extended, page};
        bool allGood = true;
        for (int i = 0; i < count; i++) {
            if (!RunInfo(args[i], request)) allGood = false;
        }
        return FinishStandardOutput(allGood ? 0 : 1);
    }
    if (command == "convert" || command == "import") {
        if (verbose || json) return Usage("--verbose and --json are for info");
        if (pageGiven && !extended) return Usage("--page is for the extended reader (-x)");
        Plan plan;
        int refused = PlanWrites(command == "import", formatGiven, format, count, args, &plan);
        if (refused != 0) return refused;
        if (pngLevel != kDefaultPngLevel && plan.settings.format != OutputFormat::Png)
            return Usage("--png-level is for PNG output");
        plan.settings.pngLevel = pngLevel;
        // One file has every processor; several share them file by file.
        const uint32_t defaultThreads = plan.jobs.size() == 1 ? CountProcessors() : 1;
        plan.reader = ReaderChoice{extended, page, threads != 0 ? threads : defaultThreads};
        return FinishStandardOutput(RunPlan(plan, jobs != 0 ? jobs : CountProcessors()));
    }
    std::string problem = "unknown command '" + command + "'";
    return Usage(problem.c_str());
}
