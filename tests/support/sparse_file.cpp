#include "support/sparse_file.h"

#ifdef _WIN32

#include <windows.h>
#include <winioctl.h>

namespace {

bool SeekTo(HANDLE file, uint64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

SparseFile::SparseFile(const std::string &path_, uint64_t size_,
                       const std::vector<FilePiece> &pieces)
    : path(path_) {
    // Shared, so that the calls under test open it by its path meanwhile.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = "cannot create " + path;
        return;
    }
    file = handle;
    // Where the file system keeps no holes of its own accord (NTFS); elsewhere
    // the call may fail and the holes come anyway.
    DWORD returned = 0;
    DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    for (const FilePiece &piece : pieces) {
        DWORD written = 0;
        if (!SeekTo(handle, piece.offset) ||
            !WriteFile(handle, piece.bytes.data(), static_cast<DWORD>(piece.bytes.size()), &written,
                       nullptr) ||
            written != piece.bytes.size()) {
            failure = "cannot write " + path;
            return;
        }
    }
    if (!SeekTo(handle, size_) || !SetEndOfFile(handle)) {
        failure = "cannot make " + path + " that large";
        return;
    }
    size = size_;
    if (sizeof(void *) < 8) {
        failure = "the address space cannot hold the file";
        return;
    }
    mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        failure = "cannot map " + path;
        return;
    }
    data = static_cast<const uint8_t *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (data == nullptr) failure = "cannot map a view of " + path;
}

SparseFile::~SparseFile() {
    if (data != nullptr) UnmapViewOfFile(data);
    if (mapping != nullptr) CloseHandle(mapping);
    if (file != nullptr) {
        CloseHandle(file);
        DeleteFileA(path.c_str());
    }
}

#else

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

SparseFile::SparseFile(const std::string &path_, uint64_t size_,
                       const std::vector<FilePiece> &pieces)
    : path(path_) {
    descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0) {
        failure = "cannot create " + path;
        return;
    }
    if (ftruncate(descriptor, static_cast<off_t>(size_)) != 0) {
        failure = "cannot make " + path + " that large";
        return;
    }
    size = size_;
    for (const FilePiece &piece : pieces) {
        if (pwrite(descriptor, piece.bytes.data(), piece.bytes.size(),
                   static_cast<off_t>(piece.offset)) != static_cast<ssize_t>(piece.bytes.size())) {
            failure = "cannot write " + path;
            return;
        }
    }
    if (size_ > SIZE_MAX) {
        failure = "the address space cannot hold the file";
        return;
    }
    void *mapped = mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_SHARED, descriptor, 0);
    if (mapped == MAP_FAILED) {
        failure = "cannot map " + path;
        return;
    }
    data = static_cast<const uint8_t *>(mapped);
}

SparseFile::~SparseFile() {
    if (data != nullptr) munmap(const_cast<uint8_t *>(data), static_cast<size_t>(size));
    if (descriptor >= 0) {
        close(descriptor);
        unlink(path.c_str());
    }
}

#endif
