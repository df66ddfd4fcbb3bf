// The command-line tool's commands and what they share.
#ifndef TIFFFILTER_TOOLS_COMMANDS_H
#define TIFFFILTER_TOOLS_COMMANDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "tifffilter.h"

// Each command works on one input and returns true on success. On failure it
// has printed one line to stderr that starts with the input's path.
bool RunInfo(const char *path, bool namePrefix);
bool RunConvert(const char *path, const char *outputPath);
bool RunImport(const char *path, const char *outputPath);

// Reads a whole file; on failure prints "PATH: cannot read: REASON".
bool ReadWholeFile(const char *path, std::vector<uint8_t> *bytes);

// Writes bytes to a temporary file beside outputPath and renames it into place,
// so that a failure never leaves a partial file; prints the reason on failure.
bool WriteFileAtomically(const char *inputPath, const char *outputPath,
                         const std::vector<uint8_t> &bytes);

// "PATH: FILTER_ERR_VERSION (5342): wrong TIFF version number", and
// ": REASON" when a reason is given.
void PrintFailure(const char *path, FilterResult result, const char *reason = nullptr);

// Little-endian appends for building output files.
void AppendWord(std::vector<uint8_t> *out, uint16_t value);
void AppendLong(std::vector<uint8_t> *out, uint32_t value);

#endif
