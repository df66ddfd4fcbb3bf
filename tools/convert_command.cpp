// tifffilter convert: the ConvertBufToBmp pipeline, saved as a BMP or PNG file.
// Both writers take the rows straight from the DIB section: the image exists
// once in memory, and the input is released before the output is written.
#include <stdlib.h>
#include <string.h>

#ifdef TIFFFILTER_WITH_PNG
#include <png.h>
#endif

#include "commands.h"
#include "filter/convert.h"
#include "facts.h"
#include "filter/module.h"
#ifdef TIFFFILTER_TOOL_TEST_HOOKS
#include "filter/test_hooks.h"
#endif
#include "tool_io.h"

namespace {

const uint32_t kBmpHeaderBytes = 14 + 40;

// Dots per inch to pixels per metre, rounded: dpi x 10000 / 254.
uint32_t PixelsPerMetre(uint32_t dpi) {
    uint64_t perMetre = ((uint64_t)dpi * 10000 + 127) / 254;
    return perMetre > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(perMetre);
}

struct Rows {
    const uint8_t *top;   // the image's first row
    uint32_t stride;      // bytes from one row to the next, padding included
    uint32_t width;
    uint32_t height;
    uint32_t dpi;
};

// The section's rows, bottom-up as BMP files usually store them.
bool WriteBmp(const Rows &rows, OutputFile *output, std::string *reason) {
    const uint64_t imageBytes = (uint64_t)rows.stride * rows.height;
    if (imageBytes > 0xFFFFFFFFu - kBmpHeaderBytes) {
        *reason = "the image is too large for a BMP file";
        return false;
    }
    std::vector<uint8_t> header;
    header.reserve(kBmpHeaderBytes);
    header.push_back('B');
    header.push_back('M');
    AppendLong(&header, static_cast<uint32_t>(kBmpHeaderBytes + imageBytes));
    AppendLong(&header, 0);   // two reserved words
    AppendLong(&header, kBmpHeaderBytes);
    AppendLong(&header, 40);
    AppendLong(&header, rows.width);
    AppendLong(&header, rows.height);   // positive: bottom-up rows
    AppendWord(&header, 1);             // planes
    AppendWord(&header, 24);
    AppendLong(&header, BI_RGB);
    AppendLong(&header, static_cast<uint32_t>(imageBytes));
    AppendLong(&header, PixelsPerMetre(rows.dpi));
    AppendLong(&header, PixelsPerMetre(rows.dpi));
    AppendLong(&header, 0);   // colours used
    AppendLong(&header, 0);   // colours important
    const uint8_t *bottom = rows.top + (size_t)(rows.height - 1) * rows.stride;
    if (WriteOutput(output, header.data(), header.size()) &&
        WriteOutputRows(output, bottom, -(ptrdiff_t)rows.stride, rows.stride, rows.height))
        return true;
    *reason = ErrorText(output->error);
    return false;
}

#ifdef TIFFFILTER_WITH_PNG
const size_t kPngFailureBytes = 256;

void PngWrite(png_structp png, png_bytep bytes, png_size_t count) {
    OutputFile *output = static_cast<OutputFile *>(png_get_io_ptr(png));
    if (!WriteOutput(output, bytes, count)) png_error(png, "write failed");
}

void PngFlush(png_structp) {}

void PngWarning(png_structp, png_const_charp) {}

// libpng's errors become the tool's one line: the message is kept for it
// (in the buffer given as the error pointer) instead of being printed.
void PngError(png_structp png, png_const_charp message) {
    char *failure = static_cast<char *>(png_get_error_ptr(png));
    snprintf(failure, kPngFailureBytes, "libpng: %s", message);
    png_longjmp(png, 1);
}

// libpng leaves by longjmp on an error: only plain values live in here.
bool WritePngRows(const Rows &rows, OutputFile *output, char *failure, size_t failureBytes) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, PngError, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        snprintf(failure, failureBytes, "libpng has no memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // A failed write is told by its system error; anything else by libpng.
        if (output->error != 0 || failure[0] == '\0')
            snprintf(failure, failureBytes, "%s",
                     output->error != 0 ? ErrorText(output->error).c_str() : "libpng failed");
        return false;
    }
    png_set_write_fn(png, output, PngWrite, PngFlush);
    png_set_IHDR(png, info, rows.width, rows.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    uint32_t perMetre = PixelsPerMetre(rows.dpi);
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_set_bgr(png);   // the section's pixels are blue, green, red
    for (uint32_t y = 0; y < rows.height; y++)
        png_write_row(png, const_cast<png_bytep>(rows.top + (size_t)y * rows.stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePng(const Rows &rows, OutputFile *output, std::string *reason) {
    char failure[kPngFailureBytes] = "";
    if (WritePngRows(rows, output, failure, sizeof failure)) return true;
    *reason = failure;
    return false;
}
#endif

}  // namespace

bool RunConvert(const char *path, const char *outputPath, OutputFormat format,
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
    std::string explanation;
    if (result != FILTER_OK) {
        ImageFacts facts;
        ReadFacts(input.data, input.size, reader.extended, &facts, reader.page);
        explanation = ExplainRefusal(input.data, input.size, result, why, facts, reader.extended);
    }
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
        Rows rows = {static_cast<const uint8_t *>(section.bmBits), stride, image.width, image.height,
                     image.dpi};
#ifdef TIFFFILTER_WITH_PNG
        written = format == OutputFormat::Png ? WritePng(rows, &output, &reason)
                                              : WriteBmp(rows, &output, &reason);
#else
        (void)format;
        written = WriteBmp(rows, &output, &reason);
#endif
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
