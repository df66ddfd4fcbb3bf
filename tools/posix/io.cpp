// The tool's files over POSIX: inputs mapped, outputs replaced by rename.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "tool_io.h"

namespace {

// How long a FIFO may go without a writer before the tool gives up on it.
const int kFifoWaitMilliseconds = 5000;

// The file mode new outputs get: 0666 less the umask, read once before any
// thread starts (umask can only be read by setting it).
mode_t NewFileMode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}
const mode_t kModeAtStart = NewFileMode();

bool ReadStream(int descriptor, bool isFifo, InputBytes *input, std::string *reason) {
    if (isFifo) {
        // Opened without waiting: a writer may come later, or never.
        struct pollfd wait = {descriptor, POLLIN, 0};
        int ready;
        do {
            ready = poll(&wait, 1, kFifoWaitMilliseconds);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            *reason = "no program wrote to the FIFO within " +
                      std::to_string(kFifoWaitMilliseconds / 1000) + " s";
            return false;
        }
    }
    return GatherStream(
        [descriptor](uint8_t *into, size_t room, size_t *got, std::string *reason) {
            ssize_t count;
            do {
                count = read(descriptor, into, room);
            } while (count < 0 && errno == EINTR);
            if (count < 0) {
                *reason = ErrorText(errno);
                return false;
            }
            *got = static_cast<size_t>(count);
            return true;
        },
        input, reason);
}

bool WriteAll(int descriptor, const uint8_t *bytes, size_t count, int *error) {
    while (count > 0) {
        ssize_t put = write(descriptor, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            *error = errno;
            return false;
        }
        bytes += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

// The file a path finally names: links followed, a dangling link to the
// name it points at (which the output then creates).
std::string FollowLinks(const std::string &path) {
    std::string current = path;
    for (int depth = 0; depth < 40; depth++) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        char target[PATH_MAX];
        ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0) return current;
        target[length] = '\0';
        if (target[0] == '/') {
            current = target;
        } else {
            size_t slash = current.find_last_of('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) +
                      target;
        }
    }
    return current;
}

}  // namespace

bool LoadInput(const char *path, InputBytes *input, std::string *reason) {
    *input = InputBytes{nullptr, 0, nullptr, 0, {}};
    bool isStdin = strcmp(path, "-") == 0;
    // Not blocking on open: a FIFO's open would otherwise wait for a writer.
    int descriptor = isStdin ? STDIN_FILENO : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *reason = ErrorText(errno);
        return false;
    }
    bool loaded = false;
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        *reason = ErrorText(errno);
    } else if (S_ISDIR(info.st_mode)) {
        *reason = ErrorText(EISDIR);
    } else if (S_ISREG(info.st_mode)) {
        if ((uint64_t)info.st_size > kInputLimit) {
            *reason = "larger than 4 GiB";
        } else if (info.st_size == 0) {
            loaded = true;
        } else {
            // Mapped, so that only the pages the filter reads are read: the
            // directory of a large file costs a few pages, not the file.
            size_t size = static_cast<size_t>(info.st_size);
            void *mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
            if (mapping == MAP_FAILED) {
                *reason = ErrorText(errno);
            } else {
                input->mapping = mapping;
                input->mappedBytes = size;
                input->data = static_cast<const uint8_t *>(mapping);
                input->size = size;
                loaded = true;
            }
        }
    } else {
        int flags = fcntl(descriptor, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) && !isStdin)
            fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
        loaded = ReadStream(descriptor, S_ISFIFO(info.st_mode) && !isStdin, input, reason);
    }
    if (!isStdin) close(descriptor);
    if (!loaded) ReleaseInput(input);
    return loaded;
}

void ReleaseInput(InputBytes *input) {
    if (input->mapping != nullptr) munmap(input->mapping, input->mappedBytes);
    *input = InputBytes{nullptr, 0, nullptr, 0, {}};
}

FileIdentity IdentifyFile(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0) return FileIdentity{false, 0, 0};
    return FileIdentity{true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool IsSameFile(const FileIdentity &a, const FileIdentity &b) {
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

bool IsDirectory(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsSpecialFile(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool OpenOutput(const char *path, OutputFile *output, std::string *reason) {
    *output = OutputFile{-1, false, path, "", 0};
    if (strcmp(path, "-") == 0) {
        output->descriptor = STDOUT_FILENO;
        output->finalPath = "standard output";
        return true;
    }
    output->finalPath = FollowLinks(path);
    struct stat info;
    bool exists = stat(output->finalPath.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        *reason = ErrorText(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        // A FIFO, a device or a socket takes the bytes itself; it is never
        // replaced by a file.
        output->descriptor = open(output->finalPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (output->descriptor < 0) {
            *reason = ErrorText(errno);
            return false;
        }
        return true;
    }
    // A new name beside the final one, so that the rename stays on one file
    // system; mkstemp creates it exclusively, so nothing of the user's is hit.
    size_t slash = output->finalPath.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : output->finalPath.substr(0, slash + 1);
    std::string name = output->finalPath.substr(folder.size());
    std::string pattern = folder + "." + name + ".tifffilter-XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        *reason = ErrorText(errno);
        return false;
    }
    // A replaced file keeps its permissions; a new one gets the usual ones.
    fchmod(descriptor, exists ? (info.st_mode & 07777) : kModeAtStart);
    output->descriptor = descriptor;
    output->replaces = true;
    output->temporaryPath = temporary.data();
    return true;
}

bool WriteOutput(OutputFile *output, const void *bytes, size_t count) {
    if (output->error != 0) return false;
    return WriteAll(output->descriptor, static_cast<const uint8_t *>(bytes), count, &output->error);
}

bool WriteOutputRows(OutputFile *output, const uint8_t *first, ptrdiff_t step, size_t rowBytes,
                     uint32_t rows) {
    if (output->error != 0) return false;
    struct iovec batch[IOV_MAX < 1024 ? IOV_MAX : 1024];
    const size_t batchRows = sizeof batch / sizeof batch[0];
    const uint8_t *row = first;
    while (rows > 0) {
        size_t count = std::min<size_t>(rows, batchRows);
        for (size_t i = 0; i < count; i++, row += step)
            batch[i] = {const_cast<uint8_t *>(row), rowBytes};
        rows -= static_cast<uint32_t>(count);
        // writev may stop short (a pipe, a signal): finish the batch by hand.
        ssize_t put = writev(output->descriptor, batch, static_cast<int>(count));
        if (put < 0 && errno != EINTR) {
            output->error = errno;
            return false;
        }
        size_t done = put < 0 ? 0 : static_cast<size_t>(put);
        for (size_t i = 0; i < count; i++) {
            size_t length = batch[i].iov_len;
            if (done >= length) {
                done -= length;
                continue;
            }
            const uint8_t *rest = static_cast<const uint8_t *>(batch[i].iov_base) + done;
            if (!WriteAll(output->descriptor, rest, length - done, &output->error)) return false;
            done = 0;
        }
    }
    return true;
}

bool CommitOutput(OutputFile *output, std::string *reason) {
    int error = output->error;
    if (output->descriptor != STDOUT_FILENO) {
        if (close(output->descriptor) != 0 && error == 0 && errno != EINTR) error = errno;
    }
    output->descriptor = -1;
    if (error == 0 && output->replaces &&
        rename(output->temporaryPath.c_str(), output->finalPath.c_str()) != 0)
        error = errno;
    if (error != 0) {
        if (output->replaces) unlink(output->temporaryPath.c_str());
        *reason = ErrorText(error);
        return false;
    }
    return true;
}

void AbandonOutput(OutputFile *output) {
    if (output->descriptor >= 0 && output->descriptor != STDOUT_FILENO) close(output->descriptor);
    output->descriptor = -1;
    if (output->replaces) unlink(output->temporaryPath.c_str());
}

bool WriteScratchFile(const uint8_t *bytes, size_t count, std::string *path, std::string *reason) {
    const char *folder = getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder ? folder : "/tmp") +
                          "/tifffilter-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0) {
        *reason = ErrorText(errno);
        return false;
    }
    int error = 0;
    bool written = WriteAll(descriptor, bytes, count, &error);
    if (close(descriptor) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(name.data());
        *reason = ErrorText(error);
        return false;
    }
    *path = name.data();
    return true;
}

void RemoveScratchFile(const std::string &path) { unlink(path.c_str()); }

unsigned CountProcessors() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool IsStderrTerminal() { return isatty(STDERR_FILENO) == 1; }

bool IsStdoutTerminal() { return isatty(STDOUT_FILENO) == 1; }

std::string ErrorText(int error) { return strerror(error); }
