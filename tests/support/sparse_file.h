// A large file that holds only a few pieces of data, the rest a hole the
// file system does not store (on Linux and Wine a sparse file; on NTFS
// marked sparse), mapped for reading: files past 4 GiB that cost no disk.
#ifndef TIFFFILTER_TESTS_SPARSE_FILE_H
#define TIFFFILTER_TESTS_SPARSE_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct FilePiece {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// Writes `path` as `size` bytes (zeros but for the pieces) and maps all of
// it; `data` stays null and `failure` says why when a step fails (a file
// system without room for the size, an address space too small). The file
// is removed when the record goes.
struct SparseFile {
    SparseFile(const std::string &path, uint64_t size, const std::vector<FilePiece> &pieces);
    ~SparseFile();
    SparseFile(const SparseFile &) = delete;
    SparseFile &operator=(const SparseFile &) = delete;
    std::string path;
    uint64_t size = 0;
    const uint8_t *data = nullptr;
    std::string failure;
#ifdef _WIN32
    void *file = nullptr;
    void *mapping = nullptr;
#else
    int descriptor = -1;
#endif
};

#endif
