// The command-line tool's commands and what they share.
#ifndef TIFFFILTER_TOOLS_COMMANDS_H
#define TIFFFILTER_TOOLS_COMMANDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "tifffilter.h"

enum class OutputFormat { Bmp, Png, Wmf };

struct ConvertSettings {
    OutputFormat format;   // Bmp or Png
    int pngLevel;          // zlib's 0 to 9, or kDefaultPngLevel (picture_output.h)
    int depth;             // PNG bits a sample: 0 as the image has them, 8 or 16
};

// Each command works on one input and returns true on success. On failure it
// has reported one line that starts with the input's path. "-" stands for
// standard input as PATH and standard output as OUTPUT.
// Which reader a command uses: the classic reader, or with `extended` the
// extended reader (FILTER_OPTION_EXTENDED) on page `page`, alpha composited
// onto `background` (0x00RRGGBB) when `backgroundGiven`.
struct ReaderChoice {
    bool extended;
    uint32_t page;
    bool backgroundGiven;
    uint32_t background;
    uint32_t threads;   // FilterOptions::threads
    uint32_t maxWidth;  // --fit: FilterOptions::maxWidth, maxHeight
    uint32_t maxHeight;
};

// The options record of the choice.
FilterOptions OptionsOf(const ReaderChoice &reader);

struct InfoRequest {
    bool namePrefix;   // several files: each line starts with "PATH: "
    bool verbose;      // the facts, one `name: value` line each
    bool json;         // one JSON object a file instead
    bool extended;     // the extended reader (FILTER_OPTION_EXTENDED)
    uint32_t page;     // with extended: the page read
};
bool RunInfo(const char *path, const InfoRequest &request);
bool RunConvert(const char *path, const char *outputPath, const ConvertSettings &settings,
                const ReaderChoice &reader);
bool RunImport(const char *path, const char *outputPath, const ReaderChoice &reader);

// One line on standard error, whole, also while other jobs report theirs.
void ReportLine(const std::string &line);
// "PATH: FILTER_ERR_VERSION (5342): wrong TIFF version number[: REASON]"
void ReportFailure(const char *path, FilterResult result, const std::string &reason);
// "NAME (CODE): meaning", the part of a failure line after the path.
std::string DescribeResult(FilterResult result);

// How an output is named in messages: "standard output" for "-".
std::string OutputName(const char *outputPath);

// A progress line on a terminal while many files are converted: "[3/40] name",
// and at the end one line: "12 converted, 1 failed" (`done` names the work).
void StartProgress(size_t total);
void AdvanceProgress(const char *name);
void EndProgress(const char *done, size_t succeeded, size_t failed);

// Little-endian appends for building headers.
void AppendWord(std::vector<uint8_t> *out, uint16_t value);
void AppendLong(std::vector<uint8_t> *out, uint32_t value);

#endif
