// tifffilter convert: the ConvertBufToBmp pipeline, saved as a 24-bit BMP file.
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "filter/convert.h"

namespace {

const uint32_t kFileHeaderBytes = 14;
const uint32_t kInfoHeaderBytes = 40;

// Dots per inch to pixels per metre, rounded: dpi x 10000 / 254.
int32_t PixelsPerMetre(uint32_t dpi) {
    uint64_t perMetre = ((uint64_t)dpi * 10000 + 127) / 254;
    return perMetre > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(perMetre);
}

// The DIB section's rows, written bottom-up as BMP files usually store them.
bool BuildBmpFile(const BitmapResult &image, std::vector<uint8_t> *out) {
    BITMAP info;
    memset(&info, 0, sizeof info);
    if (GetObjectA(image.bitmap, sizeof info, &info) != (int)sizeof info || info.bmBits == nullptr)
        return false;
    const uint64_t stride = ((uint64_t)image.width * 24 + 31) / 32 * 4;
    if ((uint64_t)info.bmWidthBytes != stride) return false;
    const uint64_t imageBytes = stride * image.height;
    if (imageBytes > 0xFFFFFFFFu - kFileHeaderBytes - kInfoHeaderBytes) return false;

    out->clear();
    out->reserve(static_cast<size_t>(kFileHeaderBytes + kInfoHeaderBytes + imageBytes));
    out->push_back('B');
    out->push_back('M');
    AppendLong(out, static_cast<uint32_t>(kFileHeaderBytes + kInfoHeaderBytes + imageBytes));
    AppendLong(out, 0);   // two reserved words
    AppendLong(out, kFileHeaderBytes + kInfoHeaderBytes);

    AppendLong(out, kInfoHeaderBytes);
    AppendLong(out, image.width);
    AppendLong(out, image.height);   // positive: bottom-up rows
    AppendWord(out, 1);              // planes
    AppendWord(out, 24);
    AppendLong(out, BI_RGB);
    AppendLong(out, static_cast<uint32_t>(imageBytes));
    AppendLong(out, static_cast<uint32_t>(PixelsPerMetre(image.dpi)));
    AppendLong(out, static_cast<uint32_t>(PixelsPerMetre(image.dpi)));
    AppendLong(out, 0);   // colours used
    AppendLong(out, 0);   // colours important

    // The section is top-down: its last row is the file's first.
    const uint8_t *bits = static_cast<const uint8_t *>(info.bmBits);
    for (uint32_t row = image.height; row-- > 0;) {
        const uint8_t *line = bits + (size_t)(row * stride);
        out->insert(out->end(), line, line + stride);
    }
    return true;
}

}  // namespace

bool RunConvert(const char *path, const char *outputPath) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes)) return false;
    BitmapResult image;
    memset(&image, 0, sizeof image);
    FilterResult result =
        ConvertBufferToBitmap(&image, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (result != FILTER_OK) {
        PrintFailure(path, result);
        return false;
    }

    std::vector<uint8_t> file;
    bool built = BuildBmpFile(image, &file);
    DeleteObject(image.bitmap);
    if (!built) {
        fprintf(stderr, "%s: cannot write %s: the bitmap cannot be read back\n", path, outputPath);
        return false;
    }
    return WriteFileAtomically(path, outputPath, file);
}
