// What the tool says on standard error, and its progress line.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "commands.h"
#include "filter/module.h"
#include "names.h"
#include "tool_io.h"

namespace {

std::mutex reportLock;
bool progressShown = false;   // a progress line stands on the terminal
size_t progressTotal = 0;
size_t progressDone = 0;

void ClearProgress() {
    if (progressShown) fputs("\r\033[K", stderr);
    progressShown = false;
}

}  // namespace

void ReportLine(const std::string &line) {
    std::lock_guard<std::mutex> hold(reportLock);
    ClearProgress();
    // Names come as given: on a terminal their control characters are shown,
    // not obeyed; a log or a program gets the exact bytes.
    fprintf(stderr, "%s\n", IsStderrTerminal() ? TerminalText(line).c_str() : line.c_str());
}

std::string DescribeResult(FilterResult result) {
    return std::string(ResultCodeName(result)) + " (" + std::to_string(result) +
           "): " + ResultCodeMeaning(result);
}

void ReportFailure(const char *path, FilterResult result, const std::string &reason) {
    ReportLine(std::string(path) + ": " + DescribeResult(result) +
               (reason.empty() ? "" : ": " + reason));
}

std::string OutputName(const char *outputPath) {
    return std::string(outputPath) == "-" ? "standard output" : outputPath;
}

void StartProgress(size_t total) {
    std::lock_guard<std::mutex> hold(reportLock);
    // Only a person at a terminal wants it; logs and pipes stay quiet.
    progressTotal = total > 1 && IsStderrTerminal() ? total : 0;
    progressDone = 0;
}

void AdvanceProgress(const char *name) {
    std::lock_guard<std::mutex> hold(reportLock);
    if (progressTotal == 0) return;
    progressDone++;
    ClearProgress();
    fprintf(stderr, "[%lu/%lu] %s", (unsigned long)progressDone, (unsigned long)progressTotal,
            TerminalText(name).c_str());
    fflush(stderr);
    progressShown = true;
}

void EndProgress(const char *done, size_t succeeded, size_t failed) {
    std::lock_guard<std::mutex> hold(reportLock);
    ClearProgress();
    if (progressTotal != 0)
        fprintf(stderr, "%lu %s, %lu failed\n", (unsigned long)succeeded, done, (unsigned long)failed);
    progressTotal = 0;
}

void AppendWord(std::vector<uint8_t> *out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void AppendLong(std::vector<uint8_t> *out, uint32_t value) {
    AppendWord(out, static_cast<uint16_t>(value));
    AppendWord(out, static_cast<uint16_t>(value >> 16));
}

FilterOptions OptionsOf(const ReaderChoice &reader) {
    FilterOptions options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.flags = reader.extended ? FILTER_OPTION_EXTENDED : 0;
    options.page = reader.page;
    if (reader.backgroundGiven) {
        options.flags |= FILTER_OPTION_BACKGROUND;
        options.background = reader.background;
    }
    options.threads = reader.threads;
    options.maxWidth = reader.maxWidth;
    options.maxHeight = reader.maxHeight;
    return options;
}


