// The tool's files. An input is mapped (or read once, whole) and never written;
// an output is written where it stands when it is a FIFO, a device or standard
// output, and otherwise built beside its final name and renamed into place, so
// that a failure never leaves a partial file and a link stays a link. One
// implementation per platform: tools/posix/, tools/windows/.
#ifndef TIFFFILTER_TOOLS_TOOL_IO_H
#define TIFFFILTER_TOOLS_TOOL_IO_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// The most bytes of one input. A 64-bit tool reads files of any size the
// address space holds (the extended reader reads past 4 GiB; --classic
// refuses such a file with its reason); a 32-bit one, whose address space
// cannot hold 4 GiB, reads up to 4 GiB - 1.
const uint64_t kInputLimit = sizeof(size_t) >= 8 ? 1ull << 56 : 0xFFFFFFFFu;
extern const char *const kInputTooLarge;   // why an input past kInputLimit is refused

// A file as the file system knows it, whatever name reached it.
struct FileIdentity {
    bool known;   // false: no such file (or it cannot be examined)
    uint64_t device;
    uint64_t file;
};

// The bytes of one input.
struct InputBytes {
    const uint8_t *data;
    size_t size;
    void *mapping;              // the platform's mapping, or null
    size_t mappedBytes;
    std::vector<uint8_t> stream;   // what was read, when nothing is mapped
    int descriptor = -1;           // the mapped file, kept open to see whether it changed (POSIX)
};

// Makes the bytes of PATH ("-": standard input) available. A regular file is
// sized first and refused at once when it is larger than kInputLimit; other
// inputs are read as a stream under the same limit. A FIFO that no program
// opens for writing fails after a few seconds instead of waiting for ever.
// On failure *reason says why ("No such file or directory", kInputTooLarge).
// A mapped input that shrinks while it is read (another program truncates
// or rewrites it) cannot fault the tool: its missing pages read as zeros.
bool LoadInput(const char *path, InputBytes *input, std::string *reason);
void ReleaseInput(InputBytes *input);
// True when the mapped file shrank after it was mapped, so that what was
// read of it is not the file: the caller reports kInputChanged.
bool InputChanged(const InputBytes *input);
extern const char kInputChanged[];   // "the file changed while being read"

// Reads up to `room` bytes into `into` and stores the count (0 at the end);
// false with *reason on an error.
typedef std::function<bool(uint8_t *into, size_t room, size_t *got, std::string *reason)>
    StreamReader;
// Gathers a stream into input->stream under kInputLimit (tools/input_stream.cpp).
bool GatherStream(const StreamReader &readSome, InputBytes *input, std::string *reason);

FileIdentity IdentifyFile(const char *path);   // follows links
bool IsSameFile(const FileIdentity &a, const FileIdentity &b);
bool IsDirectory(const char *path);
// True for an existing FIFO, device or socket: a file that takes bytes itself.
bool IsSpecialFile(const char *path);

struct OutputFile {
    int descriptor;
    bool replaces;               // written to temporaryPath, renamed onto finalPath
    std::string finalPath;       // the file that gets the bytes (a link's target)
    std::string temporaryPath;
    int error;                   // errno of the first failed write, 0 while all is well
};

// Opens PATH ("-": standard output) for writing; see the top of this file.
// A FIFO that no program opens for reading fails after a few seconds, as an
// input FIFO does; a loop of symbolic links fails.
bool OpenOutput(const char *path, OutputFile *output, std::string *reason);
// Write all of the bytes; after the first failure every call fails.
bool WriteOutput(OutputFile *output, const void *bytes, size_t count);
// `rows` rows of rowBytes bytes: the first at `first`, each next one `step`
// bytes further on (negative to go up), as few system calls as it takes.
bool WriteOutputRows(OutputFile *output, const uint8_t *first, ptrdiff_t step, size_t rowBytes,
                     uint32_t rows);
// Finishes the file: closes it and puts a replacing file in place. On failure
// nothing is left of a replacing file and *reason says why.
bool CommitOutput(OutputFile *output, std::string *reason);
// Closes the output and removes what a replacing file wrote.
void AbandonOutput(OutputFile *output);

// Where the bytes written for PATH land: links followed, a dangling link's
// target; PATH itself when it is no link.
std::string OutputTarget(const char *path);

// Called first in main: from then on SIGINT, SIGTERM and SIGHUP (Ctrl+C and
// closing the console on Windows) remove every temporary file the tool holds
// (outputs not yet in place, scratch copies) and end the process as the signal
// ends it.
void RemoveTemporariesOnSignals();

// A private temporary file holding the bytes, for calls that take a path.
bool WriteScratchFile(const uint8_t *bytes, size_t count, std::string *path, std::string *reason);
void RemoveScratchFile(const std::string &path);

// The command line as UTF-8: on Windows from the wide command line, so that
// any name reaches the tool (and the console shows UTF-8 while it runs);
// elsewhere as given.
void PrepareArguments(int *argc, char ***argv);
// The path as ImportGR's ANSI file calls take it: the path itself where it can
// be written in the ANSI code page (always, off Windows), else its short name;
// false with *reason when neither can.
bool AnsiPath(const char *path, std::string *ansi, std::string *reason);

unsigned CountProcessors();
bool IsStderrTerminal();
bool IsStdoutTerminal();
// The text of a system error number.
std::string ErrorText(int error);

#endif
