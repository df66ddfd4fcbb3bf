// tifffilter import: ImportGR as a host calls it, saved as a placeable metafile.
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "filter/convert.h"
#include "filter/render.h"
#include "facts.h"
#include "tool_io.h"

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

// ImportGR tells the host nothing of why a file gave no picture: the tool
// looks at the file itself to say it.
std::string ExplainImportFailure(const char *path, FilterResult result, const ReaderChoice &reader) {
    InputBytes input;
    std::string reason;
    if (!LoadInput(path, &input, &reason)) return "the file cannot be opened: " + reason;
    const uint32_t size = static_cast<uint32_t>(input.size);
    if (result == FILTER_ERR_UNRECOGNIZED) {
        ImageFacts facts;
        FilterResult inner = ReadFacts(input.data, input.size, reader.extended, &facts, reader.page);
        FilterReason why = static_cast<FilterReason>(facts.reason);
        if (inner == FILTER_OK && (facts.width > 32767 || facts.height > 32767)) {
            reason = std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                     " pixels do not fit a metafile (32767 at the most)";
        } else if (inner == FILTER_OK) {
            BitmapResult image;
            memset(&image, 0, sizeof image);
            const FilterOptions options = OptionsOf(reader);
            inner = ConvertBufferWithOptions(&image, input.data, size, &options, &why);
            if (image.bitmap != nullptr) DeleteObject(image.bitmap);
        }
        std::string detail = ExplainRefusal(input.data, input.size, inner, why, facts, reader.extended);
        if (inner == FILTER_ERR_UNRECOGNIZED) {
            reason = detail;
        } else if (inner != FILTER_OK) {
            reason = DescribeResult(inner) + (detail.empty() ? "" : ": " + detail);
        }
    }
    if (InputChanged(&input)) reason = kInputChanged;
    ReleaseInput(&input);
    return reason;
}

bool WriteMetafile(const char *path, const char *outputPath, const ImportedPicture &picture) {
    std::string reason;
    std::vector<uint8_t> bytes;
    // The placeable header holds 16-bit bounds and units, as the metafile
    // itself holds 16-bit coordinates.
    if (picture.bounds.right > 32767 || picture.bounds.bottom > 32767 ||
        picture.unitsPerInch <= 0 || picture.unitsPerInch > 65535) {
        reason = std::to_string(picture.bounds.right) + " x " +
                 std::to_string(picture.bounds.bottom) + " pixels at " +
                 std::to_string(picture.unitsPerInch) + " dpi do not fit a metafile";
    } else {
        UINT size = GetMetaFileBitsEx(picture.metafile, 0, nullptr);
        AppendPlaceableHeader(&bytes, picture);
        size_t headerBytes = bytes.size();
        bytes.resize(headerBytes + size);
        if (size == 0 ||
            GetMetaFileBitsEx(picture.metafile, size, bytes.data() + headerBytes) != size)
            reason = "the metafile's bytes cannot be read";
    }
    OutputFile output;
    if (reason.empty() && OpenOutput(outputPath, &output, &reason)) {
        if (WriteOutput(&output, bytes.data(), bytes.size())) {
            if (CommitOutput(&output, &reason)) return true;
        } else {
            reason = ErrorText(output.error);
            AbandonOutput(&output);
        }
    }
    ReportLine(std::string(path) + ": cannot write " + OutputName(outputPath) + ": " + reason);
    return false;
}


// import -x: the file's bytes recorded as ImportGR records a classic bitmap,
// through the extended reader.
FilterResult ImportExtended(const char *path, const ReaderChoice &reader, ImportedPicture *picture) {
    InputBytes input;
    std::string reason;
    if (!LoadInput(path, &input, &reason)) return FILTER_ERR_UNRECOGNIZED;
    const FilterOptions options = OptionsOf(reader);
    FilterResult result = input.size != 0 && input.size <= UINT32_MAX
                              ? RenderToMetafileWithOptions(input.data, static_cast<uint32_t>(input.size),
                                                            &options, picture)
                              : FILTER_ERR_UNRECOGNIZED;
    ReleaseInput(&input);
    return result;
}

}  // namespace

bool RunImport(const char *path, const char *outputPath, const ReaderChoice &reader) {
    // ImportGR reads a file by its path: standard input goes through a
    // private temporary copy.
    std::string scratch;
    if (strcmp(path, "-") == 0) {
        InputBytes input;
        std::string reason;
        bool copied = LoadInput(path, &input, &reason) &&
                      WriteScratchFile(input.data, input.size, &scratch, &reason);
        ReleaseInput(&input);
        if (!copied) {
            ReportLine(std::string(path) + ": cannot read: " + reason);
            return false;
        }
    }
    const char *filePath = scratch.empty() ? path : scratch.c_str();

    // ImportGR opens the file with the system's ANSI calls.
    ImportFileSpec fileSpec;
    memset(&fileSpec, 0, sizeof fileSpec);
    std::string ansiPath, problem;
    if (!AnsiPath(filePath, &ansiPath, &problem)) {
        ReportLine(std::string(path) + ": cannot import: " + problem);
        if (!scratch.empty()) RemoveScratchFile(scratch);
        return false;
    }
    if (ansiPath.size() >= sizeof fileSpec.path) {
        ReportLine(std::string(path) + ": cannot import: path longer than " +
                   std::to_string(sizeof fileSpec.path - 1) + " bytes");
        if (!scratch.empty()) RemoveScratchFile(scratch);
        return false;
    }
    memcpy(fileSpec.path, ansiPath.c_str(), ansiPath.size() + 1);

    ImportedPicture picture;
    memset(&picture, 0, sizeof picture);
    // Any non-zero value stands for the host.
    HANDLE host = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(1));
    FilterResult result = reader.extended ? ImportExtended(filePath, reader, &picture)
                                          : ImportGR(host, &fileSpec, &picture, nullptr);
    bool written = false;
    if (result != FILTER_OK) {
        ReportFailure(path, result, ExplainImportFailure(filePath, result, reader));
    } else {
        written = WriteMetafile(path, outputPath, picture);
    }
    // Leave nothing behind, whatever a failure left in the record.
    if (picture.metafile != nullptr) DeleteMetaFile(picture.metafile);
    if (!scratch.empty()) RemoveScratchFile(scratch);
    return written;
}
