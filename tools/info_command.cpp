#include <stdio.h>

#include "commands.h"

bool RunInfo(const char *path, bool namePrefix) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes)) return false;
    uint32_t dimensions[2] = {0, 0};
    uint32_t dpi = 0;
    FilterResult result = GetImageInfo(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                       dimensions, &dpi);
    if (result != FILTER_OK) {
        PrintFailure(path, result);
        return false;
    }
    if (namePrefix) printf("%s: ", path);
    printf("width=%u height=%u dpi=%u\n", dimensions[0], dimensions[1], dpi);
    return true;
}
