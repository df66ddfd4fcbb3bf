// tifffilter: the command-line face of the filter.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "commands.h"

namespace {

const char kUsage[] =
    "usage: tifffilter info FILE...\n"
    "       tifffilter convert FILE OUT.bmp\n"
    "       tifffilter convert FILE... DIRECTORY\n"
    "       tifffilter import FILE OUT.wmf\n"
    "       tifffilter import FILE... DIRECTORY\n"
    "       tifffilter --help | --version\n";

const char kHelp[] =
    "\n"
    "Reads baseline TIFF images (1, 4 or 8 bits gray or palette, 24-bit RGB;\n"
    "uncompressed, CCITT modified Huffman, LZW or PackBits strips).\n"
    "\n"
    "  info FILE...        print width=W height=H dpi=D for each file\n"
    "  convert FILE OUT    write the image as a 24-bit BMP\n"
    "  import FILE OUT     write the image as a placeable Windows metafile\n"
    "\n"
    "With several files, convert and import write into DIRECTORY, naming each\n"
    "output after its input (.bmp or .wmf).\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage\n"
    "error. Each failure prints one line to stderr: the file, the result code's\n"
    "name and number, and its meaning.\n";

int Usage() {
    fputs(kUsage, stderr);
    return 2;
}

bool IsDirectory(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// DIRECTORY/NAME.EXT for input .../NAME.tif
std::string OutputInDirectory(const char *directory, const char *input, const char *extension) {
    std::string name = input;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot != 0) name = name.substr(0, dot);
    std::string out = directory;
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    return out + name + extension;
}

int RunWriter(int count, char **args, const char *extension,
              bool (*run)(const char *, const char *)) {
    if (count < 2) return Usage();
    const char *last = args[count - 1];
    if (count == 2 && !IsDirectory(last)) return run(args[0], last) ? 0 : 1;
    if (!IsDirectory(last)) {
        fprintf(stderr, "tifffilter: %s: not a directory\n", last);
        return 2;
    }
    bool allGood = true;
    for (int i = 0; i < count - 1; i++) {
        std::string output = OutputInDirectory(last, args[i], extension);
        if (!run(args[i], output.c_str())) allGood = false;
    }
    return allGood ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage();
    const char *command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0) {
        fputs(kUsage, stdout);
        fputs(kHelp, stdout);
        return 0;
    }
    if (strcmp(command, "--version") == 0) {
        printf("tifffilter %s\n", TIFFFILTER_VERSION_STRING);
        return 0;
    }
    int count = argc - 2;
    char **args = argv + 2;
    // "--" ends the options, so that a file may be named "--help".
    if (count > 0 && strcmp(args[0], "--") == 0) {
        count--;
        args++;
    }
    if (strcmp(command, "info") == 0) {
        if (count < 1) return Usage();
        bool allGood = true;
        for (int i = 0; i < count; i++) {
            if (!RunInfo(args[i], count > 1)) allGood = false;
        }
        return allGood ? 0 : 1;
    }
    if (strcmp(command, "convert") == 0) return RunWriter(count, args, ".bmp", RunConvert);
    if (strcmp(command, "import") == 0) return RunWriter(count, args, ".wmf", RunImport);
    fprintf(stderr, "tifffilter: unknown command '%s'\n", command);
    return Usage();
}
