#include "support/tool_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

std::string Slurp(int descriptor) {
    std::string text;
    lseek(descriptor, 0, SEEK_SET);
    char chunk[4096];
    ssize_t got;
    while ((got = read(descriptor, chunk, sizeof chunk)) > 0) text.append(chunk, got);
    close(descriptor);
    return text;
}

int TemporaryFile() {
    char name[] = "/tmp/tifffilter-tool-XXXXXX";
    int descriptor = mkstemp(name);
    unlink(name);
    return descriptor;
}

}  // namespace

ToolOutput RunToolWith(const std::vector<std::string> &arguments, const ToolStreams &streams) {
    ToolOutput output = {-1, 0, "", ""};
    const char *program = streams.hooked ? TIFFFILTER_HOOKED_TOOL : TIFFFILTER_TOOL;
    int out = TemporaryFile();
    int errors = TemporaryFile();
    int terminal = -1;
    std::string terminalName;
    if (streams.errorsOnTerminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return output;
        terminalName = ptsname(terminal);
    }
    pid_t child = fork();
    if (child == 0) {
        int input = open(streams.input.empty() ? "/dev/null" : streams.input.c_str(), O_RDONLY);
        if (input < 0) _exit(126);
        dup2(input, 0);
        if (!streams.output.empty()) {
            int target = open(streams.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (target < 0) _exit(126);
            dup2(target, out);
        }
        dup2(out, 1);
        dup2(errors, 2);
        if (terminal >= 0) {
            int side = open(terminalName.c_str(), O_RDWR | O_NOCTTY);
            if (side < 0) _exit(126);
            dup2(side, 2);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program));
        for (const std::string &setting : streams.environment) putenv(const_cast<char *>(setting.c_str()));
        for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    int status = 0;
    std::string shown;
    if (terminal >= 0) {
        // Read while the tool runs, so that a full terminal never stalls it;
        // the read fails once the tool has closed its side.
        for (;;) {
            struct pollfd wait = {terminal, POLLIN, 0};
            if (poll(&wait, 1, 100) > 0) {
                char chunk[4096];
                ssize_t got = read(terminal, chunk, sizeof chunk);
                if (got <= 0) break;
                shown.append(chunk, got);
            } else if (waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                break;
            }
        }
        fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
        char chunk[4096];
        for (ssize_t got; (got = read(terminal, chunk, sizeof chunk)) > 0;) shown.append(chunk, got);
        close(terminal);
    }
    if (child > 0) waitpid(child, &status, 0);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    output.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    output.out = Slurp(out);
    output.errors = Slurp(errors);
    if (terminal >= 0) output.errors = shown;
    return output;
}

ScratchDirectory::ScratchDirectory() {
    char name[] = "/tmp/tifffilter-scratch-XXXXXX";
    path = mkdtemp(name) != nullptr ? name : "";
}

ScratchDirectory::~ScratchDirectory() {
    if (path.empty()) return;
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
}

bool PathExists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> DirectoryEntries(const std::string &path) {
    std::vector<std::string> names;
    DIR *directory = opendir(path.c_str());
    if (directory == nullptr) return names;
    while (struct dirent *entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}
