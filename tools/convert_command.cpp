// tifffilter convert: the ConvertBufToBmp pipeline, saved as a BMP or PNG file.
// Both writers take the rows straight from the DIB section: the image exists
// once in memory, and the input is released before the output is written.
#include <string.h>

#include "commands.h"
#include "filter/convert.h"
#include "picture_output.h"
#include "tiff_probe.h"
#include "tool_io.h"

namespace {

// Dots per inch to pixels per metre, rounded: dpi x 10000 / 254.
uint32_t PixelsPerMetre(uint32_t dpi) {
    uint64_t perMetre = ((uint64_t)dpi * 10000 + 127) / 254;
    return perMetre > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(perMetre);
}

}  // namespace

bool RunConvert(const char *path, const char *outputPath, const ConvertSettings &settings) {
    InputBytes input;
    std::string reason;
    if (!LoadInput(path, &input, &reason)) {
        ReportLine(std::string(path) + ": cannot read: " + reason);
        return false;
    }
    BitmapResult image;
    memset(&image, 0, sizeof image);
    FilterResult result =
        ConvertBufferToBitmap(&image, input.data, static_cast<uint32_t>(input.size));
    if (result != FILTER_OK) {
        ReportFailure(path, result, ExplainFailure(input.data, input.size, result, true));
        ReleaseInput(&input);
        return false;
    }
    ReleaseInput(&input);

    BITMAP section;
    memset(&section, 0, sizeof section);
    const uint32_t stride = (uint32_t)(((uint64_t)image.width * 24 + 31) / 32 * 4);
    bool readable = GetObjectA(image.bitmap, sizeof section, &section) == (int)sizeof section &&
                    section.bmBits != nullptr && (uint32_t)section.bmWidthBytes == stride;
    bool written = false;
    OutputFile output;
    if (!readable) {
        reason = "the bitmap cannot be read back";
    } else if (OpenOutput(outputPath, &output, &reason)) {
        PictureRows rows = {static_cast<const uint8_t *>(section.bmBits), stride, image.width,
                            image.height};
        PictureResolution resolution = {true, true, PixelsPerMetre(image.dpi),
                                        PixelsPerMetre(image.dpi)};
        written = settings.format == OutputFormat::Png
                      ? WritePng(rows, resolution, settings.pngLevel, &output, &reason)
                      : WriteBmp(rows, resolution, &output, &reason);
        if (written) {
            written = CommitOutput(&output, &reason);
        } else {
            AbandonOutput(&output);
        }
    }
    DeleteObject(image.bitmap);
    if (!written) ReportLine(std::string(path) + ": cannot write " + OutputName(outputPath) + ": " + reason);
    return written;
}
