// Writes the fuzz targets' seed corpora from TIFF files: each file whole (for
// the targets that take files), and its first strips as the codec targets
// take them, behind the option bytes that make the target decode the strip
// as the image would.
//
//   make_fuzz_seeds OUTPUT_FOLDER INPUT...    (an INPUT is a file or a folder)
//
// Writes OUTPUT_FOLDER/{file,failure,lzw,packbits,fax}/: failure/ holds each
// file behind the two bytes that choose what fails. Inputs that do not exist or
// are not TIFFs are passed over; a folder is read one level deep.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tiff/context.h"
#include "tiff/directory.h"

namespace {

const uint32_t kStripsPerFile = 4;

bool ReadFile(const std::string &path, std::vector<uint8_t> *bytes) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t chunk[65536];
    size_t got;
    bytes->clear();
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    fclose(file);
    return true;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

// The option bytes of each codec target, for a strip of this image.
std::vector<uint8_t> Options(const TiffContext &image) {
    switch (image.compression) {
    case 5: {   // output capacity, 3 bytes (18 bits used): the strip's rows
        uint64_t capacity = (uint64_t)image.rowBytes * image.rowsPerStrip;
        if (capacity > 0x3FFFF) capacity = 0x3FFFF;
        return {uint8_t(capacity >> 16), uint8_t(capacity >> 8), uint8_t(capacity)};
    }
    case 32773: {   // row bytes - 1 (12 bits), output offset 0, start 0
        uint32_t wanted = (image.rowBytes - 1) & 0xFFF;
        return {uint8_t(wanted >> 8), uint8_t(wanted), 0, 0};
    }
    default: {  // 2: pixels - 1 (15 bits), output offset 0, start 0
        uint32_t wanted = (image.width - 1) & 0x7FFF;
        return {uint8_t(wanted >> 8), uint8_t(wanted), 0, 0};
    }
    }
}

const char *CodecFolder(uint32_t compression) {
    switch (compression) {
    case 2: return "fax";
    case 5: return "lzw";
    case 32773: return "packbits";
    default: return nullptr;
    }
}

int WriteSeeds(const std::string &output, const std::string &path, int *written) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes) || bytes.size() < 8 || bytes.size() > 0xFFFFFFFFu) return 0;
    if (!((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'))) return 0;
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (!WriteFile(output + "/file/" + name, bytes)) return 1;
    (*written)++;
    // The first allocation, a later one with the memory DC, one with the BitBlt.
    const uint8_t failures[][2] = {{1, 0}, {4, 2}, {0, 6}};
    for (const uint8_t *choice : failures) {
        std::vector<uint8_t> seed(choice, choice + 2);
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        if (!WriteFile(output + "/failure/" + name + "-" + std::to_string(choice[0]) + "-" +
                           std::to_string(choice[1]), seed))
            return 1;
        (*written)++;
    }

    TiffContext image;
    memset(&image, 0, sizeof image);
    image.fileData = bytes.data();
    image.cursor = bytes.data();
    image.fileSize = static_cast<uint32_t>(bytes.size());
    const char *folder = nullptr;
    if (LoadTiffImage(&image) == FILTER_OK && image.stripByteCounts != nullptr)
        folder = CodecFolder(image.compression);
    for (uint32_t i = 0; folder != nullptr && i < image.stripCount && i < kStripsPerFile; i++) {
        uint32_t offset = image.stripOffsets[i], count = image.stripByteCounts[i];
        if (offset > bytes.size() || count > bytes.size() - offset) continue;
        std::vector<uint8_t> seed = Options(image);
        seed.insert(seed.end(), bytes.begin() + offset, bytes.begin() + offset + count);
        if (!WriteFile(output + "/" + folder + "/" + name + "-" + std::to_string(i), seed)) {
            FreeTiffContext(&image);
            return 1;
        }
        (*written)++;
    }
    FreeTiffContext(&image);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make_fuzz_seeds OUTPUT_FOLDER INPUT...\n");
        return 2;
    }
    std::string output = argv[1];
    for (const char *folder : {"", "/file", "/failure", "/lzw", "/packbits", "/fax"}) {
        std::string path = output + folder;
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            perror(path.c_str());
            return 1;
        }
    }
    int written = 0;
    for (int i = 2; i < argc; i++) {
        struct stat info;
        if (stat(argv[i], &info) != 0) continue;
        std::vector<std::string> paths;
        if (S_ISDIR(info.st_mode)) {
            DIR *folder = opendir(argv[i]);
            if (folder == nullptr) continue;
            while (dirent *entry = readdir(folder)) {
                if (entry->d_name[0] != '.') paths.push_back(std::string(argv[i]) + "/" + entry->d_name);
            }
            closedir(folder);
        } else {
            paths.push_back(argv[i]);
        }
        for (const std::string &path : paths) {
            if (WriteSeeds(output, path, &written) != 0) {
                fprintf(stderr, "make_fuzz_seeds: cannot write the seeds of %s\n", path.c_str());
                return 1;
            }
        }
    }
    printf("make_fuzz_seeds: %d seeds in %s\n", written, output.c_str());
    return 0;
}
