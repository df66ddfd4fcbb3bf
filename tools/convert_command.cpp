#include <stdio.h>

#include "commands.h"

bool RunConvert(const char *path, const char *) {
    fprintf(stderr, "%s: convert is not available yet\n", path);
    return false;
}
