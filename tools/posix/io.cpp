// The tool's files over POSIX: inputs mapped, outputs replaced by rename.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "tool_io.h"

const char kInputChanged[] = "the file changed while being read";

namespace {

// How long a FIFO may go without a writer (an input) or a reader (an
// output) before the tool gives up on it.
const int kFifoWaitMilliseconds = 5000;

// The temporary files that exist now. Creating one and registering it, and
// renaming or removing one and forgetting it, happen under the lock, which
// the signal thread takes for good before it removes them: no temporary is
// made after that, and none is missed.
std::mutex temporariesLock;
std::vector<std::string> temporaries;

void RegisterTemporaryLocked(const std::string &path) { temporaries.push_back(path); }

// Called as a temporary has come to exist. In the tests' build the test's
// signal arrives then, not by a race, and the thread waits for its end.
void PassTemporaryMade() {
#ifdef TIFFFILTER_TOOL_TEST_HOOKS
    if (const char *signal = getenv("TIFFFILTER_TEST_SIGNAL_AT_TEMPORARY")) {
        kill(getpid(), atoi(signal));
        for (;;) pause();
    }
#endif
}

void ForgetTemporaryLocked(const std::string &path) {
    auto found = std::find(temporaries.begin(), temporaries.end(), path);
    if (found != temporaries.end()) temporaries.erase(found);
}

// The mapped inputs, for the SIGBUS handler: a page of a mapping past the end
// of a file that shrank faults when read. The handler puts zero pages in
// place of the mapping from that page on and marks it changed, so that the
// read (in the filter or anywhere in the tool) goes on and the tool reports
// the change afterwards. Slots are claimed and read without locks.
struct MappedInput {
    std::atomic<uintptr_t> start;
    std::atomic<size_t> bytes;
    std::atomic<bool> changed;
};
const size_t kMappedInputSlots = 1100;   // more than --jobs allows at once
MappedInput mappedInputs[kMappedInputSlots];
struct sigaction previousBusAction;

void OnBusError(int signal, siginfo_t *info, void *context) {
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MappedInput &slot : mappedInputs) {
        uintptr_t start = slot.start.load();
        size_t bytes = slot.bytes.load();
        if (start == 0 || address < start || address - start >= bytes) continue;
        uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        uintptr_t from = address & ~(page - 1);
        void *zeros = mmap(reinterpret_cast<void *>(from), start + bytes - from, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) break;
        slot.changed.store(true);
        return;
    }
    // Not ours: as whoever handled it before would have.
    if ((previousBusAction.sa_flags & SA_SIGINFO) && previousBusAction.sa_sigaction != nullptr) {
        previousBusAction.sa_sigaction(signal, info, context);
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
    } else {
        // Returning re-runs the access, which now ends the process.
        struct sigaction fallback;
        memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        sigaction(SIGBUS, &fallback, nullptr);
    }
}

MappedInput *WatchMapping(const void *start, size_t bytes) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousBusAction);
    });
    // A free slot has no bytes, so that the handler sees nothing in it until
    // it is filled.
    for (MappedInput &slot : mappedInputs) {
        uintptr_t empty = 0;
        if (!slot.start.compare_exchange_strong(empty, reinterpret_cast<uintptr_t>(start))) continue;
        slot.changed.store(false);
        slot.bytes.store(bytes);
        return &slot;
    }
    return nullptr;
}

MappedInput *FindMapping(const void *start) {
    for (MappedInput &slot : mappedInputs)
        if (slot.start.load() == reinterpret_cast<uintptr_t>(start)) return &slot;
    return nullptr;
}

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
// name it points at (which the output then creates). *loop is set when the
// links go on past what the system itself follows (a loop).
std::string FollowLinks(const std::string &path, bool *loop) {
    std::string current = path;
    *loop = false;
    for (int depth = 0; depth <= 40; depth++) {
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
    *loop = true;
    return current;
}

// Opens an existing FIFO for writing, waiting at most kFifoWaitMilliseconds
// for a program to open it for reading: without a reader a non-blocking open
// fails with ENXIO at once, so it is tried again every few milliseconds.
int OpenFifoForWriting(const char *path, std::string *reason) {
    for (int waited = 0;; waited += 20) {
        int descriptor = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (descriptor >= 0) {
            int flags = fcntl(descriptor, F_GETFL);
            if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
            return descriptor;
        }
        if (errno != ENXIO && errno != EINTR) {
            *reason = ErrorText(errno);
            return -1;
        }
        if (waited >= kFifoWaitMilliseconds) {
            *reason = "no program read from the FIFO within " +
                      std::to_string(kFifoWaitMilliseconds / 1000) + " s";
            return -1;
        }
        usleep(20000);
    }
}

// Waits for SIGINT, SIGTERM or SIGHUP, which every other thread blocks;
// removes the temporaries and ends the process by the same signal.
void AwaitTerminatingSignal(sigset_t signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    temporariesLock.lock();   // held until the end: no new temporary
    for (const std::string &path : temporaries) unlink(path.c_str());
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);   // not reached: the default action ends the process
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
            *reason = kInputTooLarge;
        } else if (info.st_size == 0) {
            loaded = true;
        } else {
            // Mapped, so that only the pages the filter reads are read: the
            // directory of a large file costs a few pages, not the file.
            size_t size = static_cast<size_t>(info.st_size);
            void *mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
            if (mapping == MAP_FAILED) {
                *reason = ErrorText(errno);
            } else if (WatchMapping(mapping, size) == nullptr) {
                munmap(mapping, size);
                *reason = "too many files open at once";
            } else {
                input->mapping = mapping;
                input->mappedBytes = size;
                input->data = static_cast<const uint8_t *>(mapping);
                input->size = size;
                input->descriptor = descriptor;
                loaded = true;
#ifdef TIFFFILTER_TOOL_TEST_HOOKS
                // The test's truncation ("SIZE", or "SIZE:NAME" for the inputs
                // whose path ends in NAME) comes as the file is mapped, before
                // any of it is read, not by a race.
                if (const char *cut = getenv("TIFFFILTER_TEST_TRUNCATE_INPUT")) {
                    const char *name = strchr(cut, ':');
                    size_t length = strlen(path);
                    if (name == nullptr || (length >= strlen(name + 1) &&
                                            strcmp(path + length - strlen(name + 1), name + 1) == 0))
                        if (truncate(path, atoll(cut)) != 0) abort();
                }
#endif
            }
        }
    } else {
        int flags = fcntl(descriptor, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) && !isStdin)
            fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
        loaded = ReadStream(descriptor, S_ISFIFO(info.st_mode) && !isStdin, input, reason);
    }
    if (!isStdin && descriptor != input->descriptor) close(descriptor);
    if (!loaded) ReleaseInput(input);
    return loaded;
}

void ReleaseInput(InputBytes *input) {
    if (input->mapping != nullptr) {
        // Freed before the pages go, so that no later mapping at the same
        // place is taken for this one.
        if (MappedInput *slot = FindMapping(input->mapping)) {
            slot->bytes.store(0);
            slot->start.store(0);
        }
        munmap(input->mapping, input->mappedBytes);
    }
    if (input->descriptor >= 0) close(input->descriptor);
    *input = InputBytes{nullptr, 0, nullptr, 0, {}};
}

bool InputChanged(const InputBytes *input) {
    if (input->mapping == nullptr) return false;
    const MappedInput *slot = FindMapping(input->mapping);
    if (slot != nullptr && slot->changed.load()) return true;
    struct stat info;
    return input->descriptor >= 0 && fstat(input->descriptor, &info) == 0 &&
           static_cast<uint64_t>(info.st_size) < input->mappedBytes;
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
    bool loop = false;
    output->finalPath = FollowLinks(path, &loop);
    if (loop) {
        *reason = ErrorText(ELOOP);
        return false;
    }
    struct stat info;
    bool exists = stat(output->finalPath.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        *reason = ErrorText(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        // A FIFO, a device or a socket takes the bytes itself; it is never
        // replaced by a file.
        output->descriptor =
            S_ISFIFO(info.st_mode) ? OpenFifoForWriting(output->finalPath.c_str(), reason)
                                   : open(output->finalPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (output->descriptor < 0) {
            if (!S_ISFIFO(info.st_mode)) *reason = ErrorText(errno);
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
    int descriptor;
    {
        std::lock_guard<std::mutex> hold(temporariesLock);
        descriptor = mkostemp(temporary.data(), O_CLOEXEC);
        if (descriptor >= 0) RegisterTemporaryLocked(temporary.data());
    }
    if (descriptor < 0) {
        *reason = ErrorText(errno);
        return false;
    }
    PassTemporaryMade();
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

namespace {

// Renames the finished temporary onto the final name; 0 or the errno. An
// existing file there is first renamed aside (never over anything) and
// removed once the new one stands in its place, or put back when it cannot.
// A rename over an existing file makes ext4 (auto_da_alloc) start writing
// the new file out within the rename, which the user waits for: a 64 MP
// conversion over its earlier BMP took 2.1 times as long as onto a new name.
// Under temporariesLock, so that no signal comes between the renames.
int PutInPlace(const std::string &temporary, const std::string &final) {
    const std::string aside = temporary + "-replaced";
    bool moved = renameat2(AT_FDCWD, final.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0;
    if (rename(temporary.c_str(), final.c_str()) != 0) {
        int error = errno;
        if (moved) rename(aside.c_str(), final.c_str());
        return error;
    }
    if (moved) unlink(aside.c_str());
    return 0;
}

}  // namespace

bool CommitOutput(OutputFile *output, std::string *reason) {
    int error = output->error;
    if (output->descriptor != STDOUT_FILENO) {
        if (close(output->descriptor) != 0 && error == 0 && errno != EINTR) error = errno;
    }
    output->descriptor = -1;
    if (output->replaces) {
        std::lock_guard<std::mutex> hold(temporariesLock);
        if (error == 0) error = PutInPlace(output->temporaryPath, output->finalPath);
        if (error != 0) unlink(output->temporaryPath.c_str());
        ForgetTemporaryLocked(output->temporaryPath);
    }
    if (error != 0) {
        *reason = ErrorText(error);
        return false;
    }
    return true;
}

void AbandonOutput(OutputFile *output) {
    if (output->descriptor >= 0 && output->descriptor != STDOUT_FILENO) close(output->descriptor);
    output->descriptor = -1;
    if (output->replaces) {
        std::lock_guard<std::mutex> hold(temporariesLock);
        unlink(output->temporaryPath.c_str());
        ForgetTemporaryLocked(output->temporaryPath);
    }
}

std::string OutputTarget(const char *path) {
    bool loop = false;
    return FollowLinks(path, &loop);
}

void RemoveTemporariesOnSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Blocked here, before any other thread starts, so that every thread
    // inherits the mask and only the waiting thread takes these signals.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(AwaitTerminatingSignal, signals).detach();
}

bool WriteScratchFile(const uint8_t *bytes, size_t count, std::string *path, std::string *reason) {
    const char *folder = getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder ? folder : "/tmp") +
                          "/tifffilter-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int descriptor;
    {
        std::lock_guard<std::mutex> hold(temporariesLock);
        descriptor = mkostemp(name.data(), O_CLOEXEC);
        if (descriptor >= 0) RegisterTemporaryLocked(name.data());
    }
    if (descriptor < 0) {
        *reason = ErrorText(errno);
        return false;
    }
    int error = 0;
    bool written = WriteAll(descriptor, bytes, count, &error);
    if (written) PassTemporaryMade();
    if (close(descriptor) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        RemoveScratchFile(name.data());
        *reason = ErrorText(error);
        return false;
    }
    *path = name.data();
    return true;
}

void RemoveScratchFile(const std::string &path) {
    std::lock_guard<std::mutex> hold(temporariesLock);
    unlink(path.c_str());
    ForgetTemporaryLocked(path);
}

unsigned CountProcessors() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool IsStderrTerminal() { return isatty(STDERR_FILENO) == 1; }

bool IsStdoutTerminal() { return isatty(STDOUT_FILENO) == 1; }

std::string ErrorText(int error) { return strerror(error); }
