#include <stdio.h>

#include "commands.h"

bool RunImport(const char *path, const char *) {
    fprintf(stderr, "%s: import is not available yet\n", path);
    return false;
}
