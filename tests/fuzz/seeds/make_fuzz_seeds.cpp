// Writes the fuzz targets' seed corpora from TIFF files: each file whole (for
// the targets that take files), and its first strips as the codec targets
// take them, behind the option bytes that make the target decode the strip
// as the image would.
//
//   make_fuzz_seeds OUTPUT_FOLDER INPUT...    (an INPUT is a file or a folder)
//
// Writes OUTPUT_FOLDER/{file,failure,lzw,packbits,fax,deflate,jpeg,zstd,lzma,
// webp,thunderscan}/: failure/ holds each file behind the two bytes that
// choose what fails; the folders of the extended reader's codecs the first
// segments (strips or tiles) of the files of those compressions, which the
// classic directory reader does not load, found by a walk of the first
// directory here. Inputs that do not exist or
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

// The first directory's facts that the segment codecs' targets take.
struct SegmentImage {
    uint32_t width = 0, height = 0, rowsPerStrip = 0xFFFFFFFFu, tileWidth = 0, tileLength = 0;
    uint32_t compression = 1, photometric = 0, samples = 1, bits = 1, predictor = 1;
    std::vector<uint32_t> offsets, counts;
    uint32_t tablesOffset = 0, tablesSize = 0;
};

bool WalkFirstDirectory(const std::vector<uint8_t> &bytes, SegmentImage *image) {
    const bool little = bytes[0] == 'I';
    auto read16 = [&](size_t at) -> uint32_t {
        return little ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1];
    };
    auto read32 = [&](size_t at) -> uint32_t {
        return little ? read16(at) | read16(at + 2) << 16 : read16(at) << 16 | read16(at + 2);
    };
    if (read16(2) != 42) return false;
    size_t directory = read32(4);
    if (directory + 2 > bytes.size()) return false;
    uint32_t entries = read16(directory);
    if (directory + 2 + size_t{entries} * 12 > bytes.size()) return false;
    for (uint32_t e = 0; e < entries; e++) {
        size_t entry = directory + 2 + size_t{e} * 12;
        uint32_t tag = read16(entry), type = read16(entry + 2), count = read32(entry + 4);
        uint32_t unit = type == 3 ? 2 : type == 4 ? 4 : 1;
        size_t at = uint64_t{count} * unit <= 4 ? entry + 8 : read32(entry + 8);
        if (uint64_t{count} * unit > bytes.size() || at + uint64_t{count} * unit > bytes.size()) continue;
        auto value = [&](uint32_t i) { return unit == 2 ? read16(at + 2 * i) : unit == 4 ? read32(at + 4 * i) : bytes[at + i]; };
        switch (tag) {
        case 256: image->width = value(0); break;
        case 257: image->height = value(0); break;
        case 259: image->compression = value(0); break;
        case 258: image->bits = value(0); break;
        case 262: image->photometric = value(0); break;
        case 317: image->predictor = value(0); break;
        case 277: image->samples = value(0); break;
        case 278: image->rowsPerStrip = value(0); break;
        case 322: image->tileWidth = value(0); break;
        case 323: image->tileLength = value(0); break;
        case 273: case 324:
            for (uint32_t i = 0; i < count && i < kStripsPerFile; i++) image->offsets.push_back(value(i));
            break;
        case 279: case 325:
            for (uint32_t i = 0; i < count && i < kStripsPerFile; i++) image->counts.push_back(value(i));
            break;
        case 347:
            image->tablesOffset = static_cast<uint32_t>(at);
            image->tablesSize = count;
            break;
        default: break;
        }
    }
    return image->width > 0 && image->height > 0;
}

// The option bytes of the segment targets for one segment of the image.
std::vector<uint8_t> SegmentOptions(const SegmentImage &image, uint32_t index, uint32_t tablesSize) {
    uint32_t width = image.tileWidth ? image.tileWidth : image.width;
    uint32_t rows = image.tileLength ? image.tileLength
                                     : (image.rowsPerStrip < image.height ? image.rowsPerStrip : image.height);
    if (!image.tileLength && uint64_t{index} * rows + rows > image.height) rows = image.height - index * rows;
    if (image.compression == 50000 || image.compression == 34925 || image.compression == 50001 ||
        image.compression == 32809) {
        // tests/fuzz/segment_image.h: width, rows, bits and samples,
        // predictor and tiles.
        const uint8_t bits = image.bits == 16 ? 1 : image.bits == 32 ? 2 : 0;
        const uint8_t samples = uint8_t((image.samples - 1) & 3);
        return {uint8_t((width - 1) & 0xFF), uint8_t((rows - 1) & 0xFF), uint8_t(bits | samples << 3),
                uint8_t(((image.predictor - 1) % 3) | (image.tileLength ? 4 : 0))};
    }
    if (image.compression != 7) {   // the room: the segment's rows, 3 bytes (18 bits used)
        uint64_t room = uint64_t{width} * image.samples * rows - 1;
        if (room > 0x3FFFF) room = 0x3FFFF;
        return {uint8_t(room >> 16), uint8_t(room >> 8), uint8_t(room)};
    }
    uint32_t w = (width - 1) & 0x3FF, r = (rows - 1) & 0x3FF;
    uint8_t samples = image.samples == 1 ? 0 : image.samples == 4 ? 2 : 1;
    return {uint8_t(w >> 8), uint8_t(w), uint8_t(r >> 8), uint8_t(r), samples,
            uint8_t(image.photometric == 6 ? 1 : 0), uint8_t(tablesSize >> 8), uint8_t(tablesSize)};
}

// The first segments of a Deflate or JPEG file, behind their option bytes
// (JPEG's behind its JPEGTables).
bool WriteSegmentSeeds(const std::string &output, const std::string &name, const std::vector<uint8_t> &bytes,
                       int *written) {
    SegmentImage image;
    if (!WalkFirstDirectory(bytes, &image)) return true;
    const char *folder = nullptr;
    switch (image.compression) {
    case 7: folder = "jpeg"; break;
    case 8: case 32946: case 50013: folder = "deflate"; break;
    case 50000: folder = "zstd"; break;
    case 34925: folder = "lzma"; break;
    case 50001: folder = "webp"; break;
    case 32809: folder = "thunderscan"; break;
    default: break;
    }
    if (folder == nullptr) return true;
    uint32_t tablesSize = image.compression == 7 && image.tablesSize <= 0xFFFF ? image.tablesSize : 0;
    for (uint32_t i = 0; i < image.offsets.size() && i < image.counts.size(); i++) {
        uint32_t offset = image.offsets[i], count = image.counts[i];
        if (offset > bytes.size() || count > bytes.size() - offset) continue;
        std::vector<uint8_t> seed = SegmentOptions(image, i, tablesSize);
        seed.insert(seed.end(), bytes.begin() + image.tablesOffset, bytes.begin() + image.tablesOffset + tablesSize);
        seed.insert(seed.end(), bytes.begin() + offset, bytes.begin() + offset + count);
        if (!WriteFile(output + "/" + folder + "/" + name + "-" + std::to_string(i), seed)) return false;
        (*written)++;
    }
    return true;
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
    if (!WriteSegmentSeeds(output, name, bytes, written)) return 1;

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
    for (const char *folder : {"", "/file", "/failure", "/lzw", "/packbits", "/fax", "/deflate", "/jpeg", "/zstd",
                               "/lzma", "/webp", "/thunderscan"}) {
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
