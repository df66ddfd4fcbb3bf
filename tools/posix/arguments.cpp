// The command line and paths as the POSIX file calls take them: bytes, as given.
#include "tool_io.h"

void PrepareArguments(int *, char ***) {}

bool AnsiPath(const char *path, std::string *ansi, std::string *) {
    *ansi = path;
    return true;
}
