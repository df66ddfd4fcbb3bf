// Runs the command-line tool and captures what it says.
#ifndef TIFFFILTER_TESTS_NATIVE_TOOL_RUNNER_H
#define TIFFFILTER_TESTS_NATIVE_TOOL_RUNNER_H

#include <string>
#include <utility>
#include <vector>

struct ToolOutput {
    int status;           // exit status, -1 when it did not exit normally
    int signal;           // the signal that ended it, 0 when it exited
    std::string out;      // standard output
    std::string errors;   // standard error
};

// Where the tool's standard input comes from and its standard output goes.
struct ToolStreams {
    ToolStreams() = default;
    ToolStreams(std::string in, std::string out) : input(std::move(in)), output(std::move(out)) {}
    std::string input;    // a file to read from; empty: /dev/null
    std::string output;   // a file to write to (out stays empty); empty: captured in out
    // The tool with its test-only sites (see TIFFFILTER_TOOL_TEST_HOOKS in
    // tools/), and NAME=VALUE settings added to its environment.
    bool hooked = false;
    std::vector<std::string> environment;
    // Standard error is a terminal (a pseudo-terminal whose output becomes
    // `errors`, its line ends "\r\n" as a terminal writes them).
    bool errorsOnTerminal = false;
};

// Runs the tool with these arguments (no shell involved).
ToolOutput RunToolWith(const std::vector<std::string> &arguments,
                       const ToolStreams &streams = ToolStreams());

// A fresh directory under /tmp, removed with everything in it by the destructor.
struct ScratchDirectory {
    ScratchDirectory();
    ~ScratchDirectory();
    std::string path;
    std::string File(const std::string &name) const { return path + "/" + name; }
};

bool PathExists(const std::string &path);
// Names in the directory, "." and ".." left out, sorted.
std::vector<std::string> DirectoryEntries(const std::string &path);

#endif
