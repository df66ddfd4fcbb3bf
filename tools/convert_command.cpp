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

namespace {

// True when the PNG takes the image's straight samples rather than the
// bitmap's pixels: it has alpha that no --background composites, or 16-bit
// samples that --depth 8 does not narrow. A preview (--fit) is the bitmap's.
bool TakesStraightSamples(const StraightPicture &picture, const ConvertSettings &settings,
                          const ReaderChoice &reader) {
    if (picture.channels == 0 || reader.maxWidth != 0 || reader.maxHeight != 0) return false;
    const bool alpha = picture.channels % 2 == 0;
    if (alpha) return !reader.backgroundGiven;
    return settings.depth != 8;
}

// The PNG of a straight picture, its rows written as the conversion decodes
// them. The input stays mapped until the conversion ends.
bool ConvertStraight(const char *path, const char *outputPath, const ConvertSettings &settings,
                     const ReaderChoice &reader, InputBytes *input) {
    const FilterOptions options = OptionsOf(reader);
    ImageFacts facts;
    ReadFacts(input->data, input->size, true, &facts, reader.page);
    const PictureResolution resolution = ResolutionFromFacts(facts);
    std::string reason;
    OutputFile output;
    if (!OpenOutput(outputPath, &output, &reason)) {
        ReleaseInput(input);
        ReportLine(std::string(path) + ": cannot write " + OutputName(outputPath) + ": " + reason);
        return false;
    }
    FilterReason why = FILTER_REASON_NONE;
    const uint64_t size = input->size;
    // A file that shrank while it was read gives no output: for one written
    // where it stands, its held bytes are not let out.
    auto convert = [&](StraightRowSink sink, void *context) {
        FilterResult converted = ConvertExtendedStraight(
            input->data, size, &options, static_cast<uint32_t>(settings.depth), sink, context, &why);
        return converted == FILTER_OK && InputChanged(input) ? FILTER_ERR_UNRECOGNIZED : converted;
    };
    FilterResult result = FILTER_OK;
    bool written = WriteStraightPng(convert, resolution, settings.pngLevel, &output, &result, &reason);
    if (InputChanged(input)) {
        AbandonOutput(&output);
        ReleaseInput(input);
        ReportLine(std::string(path) + ": cannot read: " + kInputChanged);
        return false;
    }
    if (!written) {
        AbandonOutput(&output);
        if (reason.empty()) {
            // The conversion's own failure.
            const std::string explanation =
                ExplainRefusal(input->data, input->size, result, why, facts, true);
            ReleaseInput(input);
            ReportFailure(path, result, explanation);
            return false;
        }
    } else {
        written = CommitOutput(&output, &reason);
    }
    ReleaseInput(input);
    if (!written) ReportLine(std::string(path) + ": cannot write " + OutputName(outputPath) + ": " + reason);
    return written;
}

}  // namespace

bool RunConvert(const char *path, const char *outputPath, const ConvertSettings &settings,
                const ReaderChoice &reader) {
    InputBytes input;
    std::string reason;
    if (!LoadInput(path, &input, &reason)) {
        ReportLine(std::string(path) + ": cannot read: " + reason);
        return false;
    }
    if (settings.format == OutputFormat::Png && reader.extended) {
        const FilterOptions options = OptionsOf(reader);
        StraightPicture picture;
        if (DescribeExtendedStraight(input.data, input.size, &options,
                                     static_cast<uint32_t>(settings.depth), &picture,
                                     nullptr) == FILTER_OK &&
            TakesStraightSamples(picture, settings, reader))
            return ConvertStraight(path, outputPath, settings, reader, &input);
    }
    BitmapResult image;
    memset(&image, 0, sizeof image);
#ifdef TIFFFILTER_TOOL_TEST_HOOKS
    if (getenv("TIFFFILTER_TEST_FAULT_IN_CONVERSION") != nullptr) ArmTestFault(TEST_FAULT_CONVERT_DECODE);
#endif
    FilterReason why = FILTER_REASON_NONE;
    const FilterOptions options = OptionsOf(reader);
    FilterResult result = ConvertBufferWithOptions(&image, input.data, input.size, &options, &why);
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
                      ? WritePng(rows, resolution, settings.pngLevel, settings.depth == 16,
                                 &output, &reason)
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
