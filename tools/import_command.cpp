// tifffilter import: ImportGR as a host calls it, saved as a placeable metafile.
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "filter/convert.h"
#include "filter/module.h"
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
// looks at the file's bytes itself to say it.
std::string ExplainImportFailure(const uint8_t *data, size_t size, FilterResult result,
                                 const ReaderChoice &reader) {
    std::string reason;
    // ImportGR reads a file into memory with a 32-bit size.
    if (result == FILTER_ERR_NO_MEMORY && size > UINT32_MAX && !reader.extended)
        return ReasonText(FILTER_REASON_FILE_TOO_LARGE);
    if (result == FILTER_ERR_UNRECOGNIZED) {
        ImageFacts facts;
        FilterResult inner = ReadFacts(data, size, reader.extended, &facts, reader.page);
        FilterReason why = static_cast<FilterReason>(facts.reason);
        if (inner == FILTER_OK && (facts.width > 32767 || facts.height > 32767)) {
            reason = std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                     " pixels do not fit a metafile (32767 at the most)";
        } else if (inner == FILTER_OK) {
            BitmapResult image;
            memset(&image, 0, sizeof image);
            const FilterOptions options = OptionsOf(reader);
            inner = ConvertBufferWithOptions(&image, data, size, &options, &why);
            if (image.bitmap != nullptr) DeleteObject(image.bitmap);
        }
        std::string detail = ExplainRefusal(data, size, inner, why, facts, reader.extended);
        if (inner == FILTER_ERR_UNRECOGNIZED) {
            reason = detail;
        } else if (inner != FILTER_OK) {
            reason = DescribeResult(inner) + (detail.empty() ? "" : ": " + detail);
        }
    }
    return reason;
}

// The same for a file named by its path.
std::string ExplainImportFailure(const char *path, FilterResult result, const ReaderChoice &reader) {
    InputBytes input;
    std::string reason;
    if (!LoadInput(path, &input, &reason)) return "the file cannot be opened: " + reason;
    reason = ExplainImportFailure(input.data, input.size, result, reader);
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
FilterResult ImportExtended(const InputBytes &input, const ReaderChoice &reader, ImportedPicture *picture) {
    const FilterOptions options = OptionsOf(reader);
    return input.size != 0 ? RenderToMetafileWithOptions(input.data, input.size, &options, picture)
                           : FILTER_ERR_UNRECOGNIZED;
}

// The import of the file at filePath, reported as `path`: false when it
// has reported a failure of its own, else the import's result in *result
// and, on failure, its explanation.
bool ImportFromPath(const char *path, const char *filePath, const ReaderChoice &reader,
                    ImportedPicture *picture, FilterResult *result, std::string *explanation) {
    if (reader.extended) {
        InputBytes input;
        std::string reason;
        *result = LoadInput(filePath, &input, &reason) ? ImportExtended(input, reader, picture)
                                                       : FILTER_ERR_UNRECOGNIZED;
        ReleaseInput(&input);
    } else {
        // ImportGR opens the file with the system's ANSI calls.
        ImportFileSpec fileSpec;
        memset(&fileSpec, 0, sizeof fileSpec);
        std::string ansiPath, problem;
        if (!AnsiPath(filePath, &ansiPath, &problem)) {
            ReportLine(std::string(path) + ": cannot import: " + problem);
            return false;
        }
        if (ansiPath.size() >= sizeof fileSpec.path) {
            ReportLine(std::string(path) + ": cannot import: path longer than " +
                       std::to_string(sizeof fileSpec.path - 1) + " bytes");
            return false;
        }
        memcpy(fileSpec.path, ansiPath.c_str(), ansiPath.size() + 1);
        // Any non-zero value stands for the host.
        HANDLE host = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(1));
        *result = ImportGR(host, &fileSpec, picture, nullptr);
    }
    if (*result != FILTER_OK) *explanation = ExplainImportFailure(filePath, *result, reader);
    return true;
}

// ImportGR, which reads a file by its path, on standard input: through a
// private temporary copy, made only once the bytes have been looked at. When
// the classic reader refuses them (a header that is no TIFF's, a directory
// it rejects), ImportGR would answer FILTER_ERR_UNRECOGNIZED before drawing,
// as it does for a path; that answer is given without copying anything.
bool ImportStandardInput(const ReaderChoice &reader, ImportedPicture *picture, FilterResult *result,
                         std::string *explanation) {
    InputBytes input;
    std::string reason;
    if (!LoadInput("-", &input, &reason)) {
        ReportLine("-: cannot read: " + reason);
        return false;
    }
    if (reader.extended) {
        *result = ImportExtended(input, reader, picture);
        if (*result != FILTER_OK) *explanation = ExplainImportFailure(input.data, input.size, *result, reader);
        ReleaseInput(&input);
        return true;
    }
    ImageFacts facts;
    if (ReadFacts(input.data, input.size, false, &facts) != FILTER_OK) {
        *result = FILTER_ERR_UNRECOGNIZED;
        *explanation = ExplainImportFailure(input.data, input.size, *result, reader);
        ReleaseInput(&input);
        return true;
    }
    std::string scratch;
    bool copied = WriteScratchFile(input.data, input.size, &scratch, &reason);
    ReleaseInput(&input);
    if (!copied) {
        ReportLine("-: cannot read: " + reason);
        return false;
    }
    bool done = ImportFromPath("-", scratch.c_str(), reader, picture, result, explanation);
    RemoveScratchFile(scratch);
    return done;
}

}  // namespace

bool RunImport(const char *path, const char *outputPath, const ReaderChoice &reader) {
    ImportedPicture picture;
    memset(&picture, 0, sizeof picture);
    FilterResult result = FILTER_ERR_UNRECOGNIZED;
    std::string explanation;
    bool done = strcmp(path, "-") == 0
                    ? ImportStandardInput(reader, &picture, &result, &explanation)
                    : ImportFromPath(path, path, reader, &picture, &result, &explanation);
    bool written = false;
    if (done && result != FILTER_OK) {
        ReportFailure(path, result, explanation);
    } else if (done) {
        written = WriteMetafile(path, outputPath, picture);
    }
    // Leave nothing behind, whatever a failure left in the record.
    if (picture.metafile != nullptr) DeleteMetaFile(picture.metafile);
    return written;
}
