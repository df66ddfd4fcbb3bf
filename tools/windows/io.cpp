// The tool's files over Win32: inputs mapped, outputs replaced by MoveFileEx.
// Paths travel through the tool as UTF-8 and reach Windows as UTF-16, so that
// every name the file system holds can be read and written.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "tool_io.h"

// A file the tool has open cannot shrink: it is opened without write
// sharing, and a mapped file cannot be cut.
const char kInputChanged[] = "the file changed while being read";

namespace {

std::wstring Wide(const char *utf8) {
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string Utf8(const wchar_t *wide) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(length - 1));
    return utf8;
}

// The name in the ANSI code page, when every character has its own byte there.
bool Ansi(const std::wstring &wide, std::string *ansi) {
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0,
                                     nullptr, &lossy);
    if (length <= 0 || lossy) return false;
    ansi->assign(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &(*ansi)[0], length,
                        nullptr, &lossy);
    ansi->resize(static_cast<size_t>(length - 1));
    return !lossy;
}

UINT originalOutputCodePage = 0;

void RestoreConsole() { SetConsoleOutputCP(originalOutputCodePage); }

// The temporary files that exist now, made and registered, renamed or
// removed and forgotten, under the lock, which the console handler takes
// for good before it removes them.
std::mutex temporariesLock;
std::vector<std::string> temporaries;

void ForgetTemporaryLocked(const std::string &path) {
    auto found = std::find(temporaries.begin(), temporaries.end(), path);
    if (found != temporaries.end()) temporaries.erase(found);
}

// Ctrl+C, Ctrl+Break, the console closing, logoff, shutdown: the
// temporaries go, and the process ends as an interrupted console program
// does.
BOOL WINAPI OnConsoleEvent(DWORD) {
    temporariesLock.lock();
    for (const std::string &path : temporaries) DeleteFileW(Wide(path.c_str()).c_str());
    ExitProcess(CONTROL_C_EXIT);
    return TRUE;
}

bool IsPattern(const std::wstring &path) { return path.find_first_of(L"*?") != std::wstring::npos; }

// The files a pattern names, in order of their names, each written with the
// pattern's own folder ("sub\*.tif" gives "sub\a.tif", "Z:*.tif" gives
// "Z:a.tif"); "." and ".." left out. Only the last part of a path may hold
// wildcards, as in cmd.
std::vector<std::wstring> Matches(const std::wstring &pattern) {
    std::vector<std::wstring> names;
    const size_t cut = pattern.find_last_of(L"\\/:");
    const std::wstring folder = cut == std::wstring::npos ? L"" : pattern.substr(0, cut + 1);
    if (IsPattern(folder)) return names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end(), [](const std::wstring &a, const std::wstring &b) {
        const int order = _wcsicmp(a.c_str(), b.c_str());
        return order != 0 ? order < 0 : a < b;
    });
    for (std::wstring &name : names) name = folder + name;
    return names;
}

std::string WindowsErrorText(DWORD error) {
    // In UTF-16, made UTF-8 as every message of the tool is.
    wchar_t text[256];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, 256, nullptr);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                          text[length - 1] == L'.'))
        length--;
    if (length == 0) return "Windows error " + std::to_string(error);
    text[length] = L'\0';
    return Utf8(text);
}

bool ReadStream(HANDLE file, InputBytes *input, std::string *reason) {
    return GatherStream(
        [file](uint8_t *into, size_t room, size_t *got, std::string *reason) {
            DWORD count = 0;
            DWORD want = static_cast<DWORD>(std::min<size_t>(room, 1u << 30));
            if (!ReadFile(file, into, want, &count, nullptr)) {
                DWORD error = GetLastError();
                // The writer's end closed: the end of the stream.
                if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
                    *reason = WindowsErrorText(error);
                    return false;
                }
            }
            *got = count;
            return true;
        },
        input, reason);
}

}  // namespace

bool LoadInput(const char *path, InputBytes *input, std::string *reason) {
    *input = InputBytes{nullptr, 0, nullptr, 0, {}};
    bool isStdin = strcmp(path, "-") == 0;
    HANDLE file = isStdin ? GetStdHandle(STD_INPUT_HANDLE)
                          : CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        // A pattern reaches here only when it matched nothing.
        *reason = !isStdin && IsPattern(Wide(path)) ? "no file matches the pattern"
                                                    : WindowsErrorText(GetLastError());
        return false;
    }
    bool loaded = false;
    if (GetFileType(file) == FILE_TYPE_DISK) {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file, &size)) {
            *reason = WindowsErrorText(GetLastError());
        } else if ((uint64_t)size.QuadPart > kInputLimit) {
            *reason = kInputTooLarge;
        } else if (size.QuadPart == 0) {
            loaded = true;
        } else {
            HANDLE section = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
            void *view = section != nullptr ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0) : nullptr;
            if (view == nullptr) {
                *reason = WindowsErrorText(GetLastError());
            } else {
                input->mapping = view;
                input->mappedBytes = static_cast<size_t>(size.QuadPart);
                input->data = static_cast<const uint8_t *>(view);
                input->size = input->mappedBytes;
                loaded = true;
            }
            // The view keeps the section alive.
            if (section != nullptr) CloseHandle(section);
        }
    } else {
        loaded = ReadStream(file, input, reason);
    }
    if (!isStdin) CloseHandle(file);
    if (!loaded) ReleaseInput(input);
    return loaded;
}

void ReleaseInput(InputBytes *input) {
    if (input->mapping != nullptr) UnmapViewOfFile(input->mapping);
    *input = InputBytes{nullptr, 0, nullptr, 0, {}};
}

FileIdentity IdentifyFile(const char *path) {
    HANDLE file = CreateFileW(Wide(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileIdentity{false, 0, 0};
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return FileIdentity{false, 0, 0};
    return FileIdentity{true, info.dwVolumeSerialNumber,
                        ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow};
}

bool IsSameFile(const FileIdentity &a, const FileIdentity &b) {
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

bool IsDirectory(const char *path) {
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsSpecialFile(const char *path) {
    HANDLE file = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool special = GetFileType(file) != FILE_TYPE_DISK;
    CloseHandle(file);
    return special;
}

bool OpenOutput(const char *path, OutputFile *output, std::string *reason) {
    *output = OutputFile{-1, false, path, "", 0};
    if (strcmp(path, "-") == 0) {
        _setmode(1, _O_BINARY);
        output->descriptor = 1;
        output->finalPath = "standard output";
        return true;
    }
    // A device (NUL, a console, a pipe) takes the bytes itself.
    HANDLE existing = CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            output->descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(existing), _O_BINARY);
            if (output->descriptor >= 0) return true;
        }
        CloseHandle(existing);
    }
    // Beside the output, in its own folder by Windows' rules: "Z:out.bmp" is
    // in drive Z's current folder ("Z:"), "out.bmp" in this one.
    std::wstring folder = std::filesystem::path(Wide(path)).parent_path().wstring();
    if (folder.empty()) folder = L".";
    wchar_t temporary[MAX_PATH];
    {
        std::lock_guard<std::mutex> hold(temporariesLock);
        if (GetTempFileNameW(folder.c_str(), L"tff", 0, temporary) == 0) {
            *reason = WindowsErrorText(GetLastError());
            return false;
        }
        temporaries.push_back(Utf8(temporary));
    }
    output->descriptor = _wopen(temporary, _O_WRONLY | _O_BINARY | _O_TRUNC);
    if (output->descriptor < 0) {
        *reason = strerror(errno);
        RemoveScratchFile(Utf8(temporary));
        return false;
    }
    output->replaces = true;
    output->temporaryPath = Utf8(temporary);
    return true;
}

bool WriteOutput(OutputFile *output, const void *bytes, size_t count) {
    if (output->error != 0) return false;
    const uint8_t *next = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        unsigned piece = static_cast<unsigned>(std::min<size_t>(count, 1u << 30));
        int put = _write(output->descriptor, next, piece);
        if (put <= 0) {
            output->error = put < 0 ? errno : ENOSPC;
            return false;
        }
        next += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

bool WriteOutputRows(OutputFile *output, const uint8_t *first, ptrdiff_t step, size_t rowBytes,
                     uint32_t rows) {
    for (uint32_t i = 0; i < rows; i++, first += step) {
        if (!WriteOutput(output, first, rowBytes)) return false;
    }
    return true;
}

bool CommitOutput(OutputFile *output, std::string *reason) {
    int error = output->error;
    std::string failure;
    if (output->descriptor != 1 && _close(output->descriptor) != 0 && error == 0) error = errno;
    output->descriptor = -1;
    if (error != 0) failure = strerror(error);
    if (output->replaces) {
        std::lock_guard<std::mutex> hold(temporariesLock);
        if (failure.empty() && !MoveFileExW(Wide(output->temporaryPath.c_str()).c_str(),
                                            Wide(output->finalPath.c_str()).c_str(),
                                            MOVEFILE_REPLACE_EXISTING))
            failure = WindowsErrorText(GetLastError());
        if (!failure.empty()) DeleteFileW(Wide(output->temporaryPath.c_str()).c_str());
        ForgetTemporaryLocked(output->temporaryPath);
    }
    if (!failure.empty()) {
        *reason = failure;
        return false;
    }
    return true;
}

void AbandonOutput(OutputFile *output) {
    if (output->descriptor >= 0 && output->descriptor != 1) _close(output->descriptor);
    output->descriptor = -1;
    if (output->replaces) RemoveScratchFile(output->temporaryPath);
}

std::string OutputTarget(const char *path) { return path; }

bool InputChanged(const InputBytes *) { return false; }

void RemoveTemporariesOnSignals() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool WriteScratchFile(const uint8_t *bytes, size_t count, std::string *path, std::string *reason) {
    wchar_t folder[MAX_PATH];
    wchar_t name[MAX_PATH];
    {
        std::lock_guard<std::mutex> hold(temporariesLock);
        if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"tff", 0, name) == 0) {
            *reason = WindowsErrorText(GetLastError());
            return false;
        }
        temporaries.push_back(Utf8(name));
    }
    OutputFile scratch = {_wopen(name, _O_WRONLY | _O_BINARY | _O_TRUNC), false, Utf8(name), "", 0};
    bool written = scratch.descriptor >= 0 && WriteOutput(&scratch, bytes, count);
    int error = scratch.descriptor < 0 ? errno : scratch.error;
    if (scratch.descriptor >= 0 && _close(scratch.descriptor) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        RemoveScratchFile(Utf8(name));
        *reason = strerror(error);
        return false;
    }
    *path = Utf8(name);
    return true;
}

void RemoveScratchFile(const std::string &path) {
    std::lock_guard<std::mutex> hold(temporariesLock);
    DeleteFileW(Wide(path.c_str()).c_str());
    ForgetTemporaryLocked(path);
}

void PrepareArguments(int *argc, char ***argv) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return;
    // Kept for the life of the process, as argv is.
    static std::vector<std::string> arguments;
    static std::vector<char *> pointers;
    // cmd and PowerShell hand a program its wildcards as typed: the program
    // expands them. A Windows name never holds '*' or '?', so an argument
    // with one is a pattern (options aside); one that matches nothing stays
    // as it is, and reading it says so.
    bool options = true;
    for (int i = 0; i < count; i++) {
        const std::wstring argument = wide[i];
        if (argument == L"--") options = false;
        const bool isOption = options && argument.size() > 1 && argument[0] == L'-';
        std::vector<std::wstring> matches;
        if (i != 0 && !isOption && IsPattern(argument)) matches = Matches(argument);
        if (matches.empty()) {
            arguments.push_back(Utf8(argument.c_str()));
        } else {
            for (const std::wstring &match : matches) arguments.push_back(Utf8(match.c_str()));
        }
    }
    LocalFree(wide);
    for (std::string &argument : arguments) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    *argc = static_cast<int>(arguments.size());
    *argv = pointers.data();
    // Names are written as UTF-8; a console shows them so while the tool runs.
    originalOutputCodePage = GetConsoleOutputCP();
    if (originalOutputCodePage != 0 && originalOutputCodePage != CP_UTF8 &&
        SetConsoleOutputCP(CP_UTF8))
        atexit(RestoreConsole);
}

bool AnsiPath(const char *path, std::string *ansi, std::string *reason) {
    const std::wstring wide = Wide(path);
    if (Ansi(wide, ansi)) return true;
    wchar_t shortName[MAX_PATH];
    DWORD length = GetShortPathNameW(wide.c_str(), shortName, MAX_PATH);
    if (length > 0 && length < MAX_PATH && Ansi(shortName, ansi)) return true;
    *reason = "the name cannot be written in the ANSI code page (" +
              std::to_string(GetACP()) + "), which ImportGR takes, and it has no short name that can";
    return false;
}

unsigned CountProcessors() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

bool IsStderrTerminal() { return _isatty(2) != 0; }

bool IsStdoutTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::string ErrorText(int error) { return strerror(error); }
