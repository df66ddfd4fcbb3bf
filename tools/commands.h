// The command-line tool's commands and what they share.
#ifndef TIFFFILTER_TOOLS_COMMANDS_H
#define TIFFFILTER_TOOLS_COMMANDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "tifffilter.h"

enum class OutputFormat { Bmp, Png, Wmf };

// Which reader a command uses: the classic reader, or with `extended` the
// extended reader (FILTER_OPTION_EXTENDED) on page `page`.
struct ReaderChoice {
    bool extended;
    uint32_t page;
};

// The options record of the choice.
FilterOptions OptionsOf(const ReaderChoice &reader);

// Each command works on one input and returns true on success. On failure it
// has reported one line that starts with the input's path. "-" stands for
// standard input as PATH and standard output as OUTPUT.
bool RunInfo(const char *path, bool namePrefix, bool verbose, const ReaderChoice &reader);
bool RunConvert(const char *path, const char *outputPath, OutputFormat format,
                const ReaderChoice &reader);
bool RunImport(const char *path, const char *outputPath, const ReaderChoice &reader);

// "--extended reads it" when the classic reader refused the file with
// `result` and the extended reader reads its directory (and, `converting`,
// its pixels); empty otherwise and for the extended reader's own failures.
std::string ExtendedReadsIt(const uint8_t *data, size_t size, FilterResult result, bool converting,
                            const ReaderChoice &reader);

// "REASON; HINT", or whichever of the two is not empty.
std::string JoinHint(const std::string &reason, const std::string &hint);

// One line on standard error, whole, also while other jobs report theirs.
void ReportLine(const std::string &line);
// "PATH: FILTER_ERR_VERSION (5342): wrong TIFF version number[: REASON]"
void ReportFailure(const char *path, FilterResult result, const std::string &reason);
// "NAME (CODE): meaning", the part of a failure line after the path.
std::string DescribeResult(FilterResult result);

// How an output is named in messages: "standard output" for "-".
std::string OutputName(const char *outputPath);

// A progress line on a terminal while many files are converted: "[3/40] name".
void StartProgress(size_t total);
void AdvanceProgress(const char *name);
void EndProgress();

// Little-endian appends for building headers.
void AppendWord(std::vector<uint8_t> *out, uint16_t value);
void AppendLong(std::vector<uint8_t> *out, uint32_t value);

#endif
