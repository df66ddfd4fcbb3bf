#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "commands.h"
#include "filter/module.h"

namespace {

// Puts the finished temporary file in place of outputPath in one step.
bool MoveIntoPlace(const char *temporary, const char *outputPath) {
#ifdef _WIN32
    // The C runtime's rename refuses an existing target on Windows.
    if (MoveFileExA(temporary, outputPath, MOVEFILE_REPLACE_EXISTING)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return rename(temporary, outputPath) == 0;
#endif
}

}  // namespace

bool ReadWholeFile(const char *path, std::vector<uint8_t> *bytes) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        fprintf(stderr, "%s: cannot read: %s\n", path, strerror(errno));
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t got;
    bool tooLarge = false;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        // The filter takes sizes as unsigned 32-bit counts.
        if (bytes->size() + got > 0xFFFFFFFFu) {
            tooLarge = true;
            break;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    bool failed = ferror(file) != 0;
    int readError = errno;
    fclose(file);
    if (tooLarge) {
        fprintf(stderr, "%s: cannot read: file larger than 4 GiB\n", path);
        return false;
    }
    if (failed) {
        fprintf(stderr, "%s: cannot read: %s\n", path, strerror(readError));
        return false;
    }
    return true;
}

bool WriteFileAtomically(const char *inputPath, const char *outputPath,
                         const std::vector<uint8_t> &bytes) {
    // A name of our own beside the target, so that the rename stays on one
    // file system; created exclusively where the C library can, so that no
    // file of the user's is ever overwritten by the temporary.
    std::string temporary = std::string(outputPath) + ".partial." + std::to_string(getpid());
#ifdef _WIN32
    FILE *file = fopen(temporary.c_str(), "wb");
#else
    FILE *file = fopen(temporary.c_str(), "wbx");
#endif
    if (file == nullptr) {
        fprintf(stderr, "%s: cannot write %s: %s\n", inputPath, outputPath, strerror(errno));
        return false;
    }
    bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int writeError = errno;
    if (fclose(file) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written || !MoveIntoPlace(temporary.c_str(), outputPath)) {
        if (written) writeError = errno;
        remove(temporary.c_str());
        fprintf(stderr, "%s: cannot write %s: %s\n", inputPath, outputPath, strerror(writeError));
        return false;
    }
    return true;
}

void PrintFailure(const char *path, FilterResult result, const char *reason) {
    fprintf(stderr, "%s: %s (%u): %s%s%s\n", path, ResultCodeName(result), (unsigned)result,
            ResultCodeMeaning(result), reason != nullptr ? ": " : "", reason != nullptr ? reason : "");
}

void AppendWord(std::vector<uint8_t> *out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void AppendLong(std::vector<uint8_t> *out, uint32_t value) {
    AppendWord(out, static_cast<uint16_t>(value));
    AppendWord(out, static_cast<uint16_t>(value >> 16));
}
