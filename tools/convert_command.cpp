// tifffilter convert: the ConvertBufToBmp pipeline, saved as a BMP or PNG file.
// Both writers take the rows straight from the DIB section: the image exists
// once in memory, and the input is released before the output is written.
#include <stdlib.h>
#include <string.h>

#include "commands.h"
#include "facts.h"
#include "filter/convert.h"
#include "filter/module.h"
#ifdef TIFFFILTER_TOOL_TEST_HOOKS
#include "filter/test_hooks.h"
#endif
#include "picture_output.h"
#include "tool_io.h"

bool RunConvert(const char *path, const char *outputPath, const ConvertSettings &settings,
                const ReaderChoice &reader) {
    InputBytes input;
    std::string reason;
    if (!LoadInput(path, &input, &reason)) {
        ReportLine(std::string(path) + ": cannot read: " + reason);
        return false;
    }
    BitmapResult image;
    memset(&image, 0, sizeof image);
#ifdef TIFFFILTER_TOOL_TEST_HOOKS
    if (getenv("TIFFFILTER_TEST_FAULT_IN_CONVERSION") != nullptr) ArmTestFault(TEST_FAULT_CONVERT_DECODE);
#endif
    FilterReason why = FILTER_REASON_NONE;
    const FilterOptions options = OptionsOf(reader);
    FilterResult result = ConvertBufferWithOptions(&image, input.data,
                                                   static_cast<uint32_t>(input.size), &options, &why);
    // The facts tell a refusal's reason and, of a picture, its resolution.
    ImageFacts facts;
    ReadFacts(input.data, input.size, reader.extended, &facts, reader.page);
    std::string explanation;
    if (result != FILTER_OK)
        explanation = ExplainRefusal(input.data, input.size, result, why, facts, reader.extended);
    // What was read of a file that shrank meanwhile is not the file, whatever
    // came of it.
    if (InputChanged(&input)) {
        ReportLine(std::string(path) + ": cannot read: " + kInputChanged);
        if (image.bitmap != nullptr) DeleteObject(image.bitmap);
        ReleaseInput(&input);
        return false;
    }
    ReleaseInput(&input);
    if (result == FILTER_ERR_FAULT) {
        // The code's own words speak of an import; this was a conversion.
        ReportLine(std::string(path) + ": " + ResultCodeName(result) + " (" + std::to_string(result) +
                   "): a fault was caught during the conversion" +
                   (explanation.empty() ? "" : ": " + explanation));
        return false;
    }
    if (result != FILTER_OK) {
        ReportFailure(path, result, explanation);
        return false;
    }
    const PictureResolution resolution = ResolutionFromFacts(facts);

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
