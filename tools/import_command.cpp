// tifffilter import: ImportGR as a host calls it, saved as a placeable metafile.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "commands.h"

namespace {

const uint32_t kPlaceableKey = 0x9AC6CDD7u;

// The 22-byte header that lets programs place and scale a metafile file:
// key, handle 0, bounds, units per inch, reserved 0, then the XOR of the ten
// words before it.
void AppendPlaceableHeader(std::vector<uint8_t> *out, const ImportedPicture &picture) {
    size_t start = out->size();
    AppendLong(out, kPlaceableKey);
    AppendWord(out, 0);
    AppendWord(out, static_cast<uint16_t>(picture.bounds.left));
    AppendWord(out, static_cast<uint16_t>(picture.bounds.top));
    AppendWord(out, static_cast<uint16_t>(picture.bounds.right));
    AppendWord(out, static_cast<uint16_t>(picture.bounds.bottom));
    AppendWord(out, static_cast<uint16_t>(picture.unitsPerInch));
    AppendLong(out, 0);
    uint16_t checksum = 0;
    for (size_t i = start; i < out->size(); i += 2)
        checksum ^= static_cast<uint16_t>((*out)[i] | ((*out)[i + 1] << 8));
    AppendWord(out, checksum);
}

// ImportGR does not say why no picture came. Its one refusal of its own, an
// image too large for a metafile's 16-bit coordinates, shows in the
// directory; empty when that is not the reason.
std::string MetafileSizeRefusal(const char *path, FilterResult result) {
    if (result != FILTER_ERR_UNRECOGNIZED) return "";
    FILE *file = fopen(path, "rb");
    if (file == nullptr) return "";
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() < 0xFFFFFFFFu - got)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    uint32_t dimensions[2] = {0, 0};
    if (GetImageInfo(bytes.data(), static_cast<uint32_t>(bytes.size()), dimensions, nullptr) !=
            FILTER_OK ||
        (dimensions[0] <= 32767 && dimensions[1] <= 32767))
        return "";
    char text[128];
    snprintf(text, sizeof text, "%u x %u pixels do not fit a metafile (32767 at the most)",
             (unsigned)dimensions[0], (unsigned)dimensions[1]);
    return text;
}

}  // namespace

bool RunImport(const char *path, const char *outputPath) {
    ImportFileSpec fileSpec;
    memset(&fileSpec, 0, sizeof fileSpec);
    size_t length = strlen(path);
    if (length >= sizeof fileSpec.path) {
        fprintf(stderr, "%s: cannot import: path longer than %u bytes\n", path,
                (unsigned)sizeof fileSpec.path - 1);
        return false;
    }
    memcpy(fileSpec.path, path, length + 1);

    ImportedPicture picture;
    memset(&picture, 0, sizeof picture);
    // Any non-zero value stands for the host.
    HANDLE host = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(1));
    FilterResult result = ImportGR(host, &fileSpec, &picture, nullptr);
    if (result != FILTER_OK) {
        // Leave nothing behind, whatever the failure left in the record.
        if (picture.metafile != nullptr) DeleteMetaFile(picture.metafile);
        std::string reason = MetafileSizeRefusal(path, result);
        PrintFailure(path, result, reason.empty() ? nullptr : reason.c_str());
        return false;
    }

    bool written = false;
    // The placeable header holds 16-bit bounds and units, as the metafile
    // itself holds 16-bit coordinates.
    if (picture.bounds.right > 32767 || picture.bounds.bottom > 32767 ||
        picture.unitsPerInch <= 0 || picture.unitsPerInch > 65535) {
        fprintf(stderr, "%s: cannot write %s: %ld x %ld pixels at %ld dpi do not fit a metafile\n",
                path, outputPath, (long)picture.bounds.right, (long)picture.bounds.bottom,
                (long)picture.unitsPerInch);
    } else {
        UINT size = GetMetaFileBitsEx(picture.metafile, 0, nullptr);
        std::vector<uint8_t> bytes;
        AppendPlaceableHeader(&bytes, picture);
        size_t headerBytes = bytes.size();
        bytes.resize(headerBytes + size);
        if (size == 0 ||
            GetMetaFileBitsEx(picture.metafile, size, bytes.data() + headerBytes) != size) {
            fprintf(stderr, "%s: cannot write %s: the metafile's bytes cannot be read\n", path,
                    outputPath);
        } else {
            written = WriteFileAtomically(path, outputPath, bytes);
        }
    }
    DeleteMetaFile(picture.metafile);
    return written;
}
