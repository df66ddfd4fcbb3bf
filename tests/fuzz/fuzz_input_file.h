// One file per fuzzing process, for the targets that hand ImportGR a path:
// in TMPDIR (or /tmp), named after the process, removed at exit.
#ifndef TIFFFILTER_TESTS_FUZZ_INPUT_FILE_H
#define TIFFFILTER_TESTS_FUZZ_INPUT_FILE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

inline std::string &FuzzInputPath() {
    static std::string path;
    return path;
}

inline void RemoveFuzzInputFile() { unlink(FuzzInputPath().c_str()); }

// Names the file (once, from LLVMFuzzerInitialize) with the target's name in it.
inline void SetUpFuzzInputFile(const char *target) {
    const char *folder = getenv("TMPDIR");
    FuzzInputPath() = std::string(folder != nullptr && *folder ? folder : "/tmp") + "/tifffilter-" +
                      target + "-" + std::to_string(getpid()) + ".tif";
    atexit(RemoveFuzzInputFile);
}

// Writes the bytes as the whole file and returns its path; aborts when it cannot.
inline const char *WriteFuzzInputFile(const uint8_t *data, size_t size) {
    FILE *file = fopen(FuzzInputPath().c_str(), "wb");
    if (file == nullptr) abort();
    if (fwrite(data, 1, size, file) != size || fclose(file) != 0) abort();
    return FuzzInputPath().c_str();
}

#endif
