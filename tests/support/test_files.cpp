#include "support/test_files.h"

#include <stdio.h>

#include <gtest/gtest.h>

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

TempFile::TempFile(const std::string &path, const std::vector<uint8_t> &bytes) : path(path) {
    EXPECT_TRUE(WriteWholeFile(path, bytes)) << path;
}

TempFile::~TempFile() { remove(path.c_str()); }
