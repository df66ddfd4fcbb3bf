// tifffilter info: GetImageInfoEx on a file's bytes; with -v its facts, with
// --json all of it as one JSON object a line.
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "facts.h"
#include "filter/module.h"
#include "names.h"
#include "tool_io.h"

namespace {

std::string Named(uint32_t value, const char *name) {
    return std::to_string(value) + (*name ? std::string(" (") + name + ")" : std::string());
}

std::string Rational(const uint32_t value[2]) {
    return std::to_string(value[0]) + "/" + std::to_string(value[1]);
}

// The facts, one `name: value` line each, as the filter read them (also
// those of a refused file, as far as it read).
void PrintFacts(const ImageFacts &f) {
    printf("width: %u\n", f.width);
    printf("height: %u\n", f.height);
    printf("bits per sample: %u\n", f.bitsPerSample);
    printf("samples per pixel: %u\n", f.samplesPerPixel);
    printf("extra samples: %u\n", f.extraSamples);
    printf("alpha: %s\n", Named(f.alpha, AlphaName(f.alpha)).c_str());
    printf("sample format: %s\n", Named(f.sampleFormat, SampleFormatName(f.sampleFormat)).c_str());
    printf("photometric: %s\n", Named(f.photometric, PhotometricName(f.photometric)).c_str());
    printf("compression: %s\n", Named(f.compression, CompressionName(f.compression)).c_str());
    printf("predictor: %s\n",
           Named(f.predictor, f.predictor == 1   ? "none"
                              : f.predictor == 2 ? "horizontal differencing"
                              : f.predictor == 3 ? "floating point"
                                                 : "").c_str());
    printf("planar configuration: %s\n",
           Named(f.planarConfiguration, f.planarConfiguration == 1 ? "contiguous"
                                        : f.planarConfiguration == 2 ? "separate planes" : "").c_str());
    if (f.tileWidth != 0 || f.tileLength != 0)
        printf("tiles: %u x %u\n", f.tileWidth, f.tileLength);
    else
        printf("tiles: none (strips)\n");
    printf("orientation: %s\n", Named(f.orientation, OrientationName(f.orientation)).c_str());
    printf("fill order: %u\n", f.fillOrder);
    printf("x resolution: %s\n", f.resolutionGiven & 1 ? Rational(f.xResolution).c_str() : "absent");
    printf("y resolution: %s\n", f.resolutionGiven & 2 ? Rational(f.yResolution).c_str() : "absent");
    printf("resolution unit: %s\n", Named(f.resolutionUnit, ResolutionUnitName(f.resolutionUnit)).c_str());
    printf("pages: %u\n", f.pageCount);
    printf("page: %u\n", f.page);
    printf("BigTIFF: %s\n", f.bigTiff ? "yes" : "no");
    if (f.reason != FILTER_REASON_NONE) printf("reason: %s\n", ReasonName(f.reason));
}

// A name on standard output, escaped as on stderr when that is a terminal.
std::string ShownName(const char *path) {
    return IsStdoutTerminal() ? TerminalText(path) : std::string(path);
}

std::string JsonNumber(uint64_t value) { return std::to_string(value); }

// A resolution as a number, null when the file gives none (or 0 as its
// denominator).
std::string JsonResolution(const uint32_t value[2], bool given) {
    if (!given || value[1] == 0) return "null";
    char text[32];
    snprintf(text, sizeof text, "%.10g", (double)value[0] / value[1]);
    return text;
}

std::string JsonName(const char *name) { return *name ? JsonString(name) : "null"; }

// One line: {"file": ..., ...}. Without facts (the file could not be read)
// every fact is null.
void PrintJson(const char *path, const FilterResult *result, const ImageFacts *facts,
               const std::string &reasonText) {
    struct Field {
        const char *key;
        std::string value;
    };
    const bool read = result != nullptr;
    const bool ok = read && *result == FILTER_OK;
    const ImageFacts empty = {};
    const ImageFacts &f = facts != nullptr ? *facts : empty;
    const bool tiled = f.tileWidth != 0 || f.tileLength != 0;
    auto fact = [&](uint64_t value) { return facts != nullptr ? JsonNumber(value) : "null"; };
    const Field fields[] = {
        {"file", JsonString(path)},
        {"code", read ? JsonNumber(*result) : "null"},
        {"codeName", read ? JsonString(ResultCodeName(*result)) : "null"},
        {"reason", read && !ok && f.reason != FILTER_REASON_NONE ? JsonString(ReasonName(f.reason)) : "null"},
        {"reasonText", ok ? "null" : JsonString(reasonText)},
        {"width", fact(f.width)},
        {"height", fact(f.height)},
        {"dpi", ok ? JsonNumber(f.dpi) : "null"},
        {"xResolution", JsonResolution(f.xResolution, facts != nullptr && (f.resolutionGiven & 1))},
        {"yResolution", JsonResolution(f.yResolution, facts != nullptr && (f.resolutionGiven & 2))},
        {"resolutionUnit", fact(f.resolutionUnit)},
        {"resolutionUnitName", facts != nullptr ? JsonName(ResolutionUnitName(f.resolutionUnit)) : "null"},
        {"photometric", fact(f.photometric)},
        {"kind", facts != nullptr ? JsonName(PhotometricName(f.photometric)) : "null"},
        {"compression", fact(f.compression)},
        {"compressionName", facts != nullptr ? JsonName(CompressionName(f.compression)) : "null"},
        {"bitsPerSample", fact(f.bitsPerSample)},
        {"samplesPerPixel", fact(f.samplesPerPixel)},
        {"extraSamples", fact(f.extraSamples)},
        {"alpha", facts != nullptr ? JsonName(AlphaName(f.alpha)) : "null"},
        {"sampleFormat", fact(f.sampleFormat)},
        {"predictor", fact(f.predictor)},
        {"planarConfiguration", fact(f.planarConfiguration)},
        {"tileWidth", tiled ? JsonNumber(f.tileWidth) : "null"},
        {"tileLength", tiled ? JsonNumber(f.tileLength) : "null"},
        {"orientation", fact(f.orientation)},
        {"fillOrder", fact(f.fillOrder)},
        {"bigTiff", facts != nullptr ? (f.bigTiff ? "true" : "false") : "null"},
        {"pages", fact(f.pageCount)},
        {"page", fact(f.page)},
        // A name that is no UTF-8 shows U+FFFD in "file" for each stray byte;
        // its exact bytes come here.
        {"fileBytes", IsUtf8(path) ? "null" : JsonString(HexBytes(path))},
    };
    std::string line = "{";
    for (const Field &field : fields) {
        if (line.size() > 1) line += ", ";
        line += JsonString(field.key) + ": " + field.value;
    }
    line += "}\n";
    fputs(line.c_str(), stdout);
}

}  // namespace

bool RunInfo(const char *path, const InfoRequest &request) {
    InputBytes input;
    std::string reason;
    if (!LoadInput(path, &input, &reason)) {
        ReportLine(std::string(path) + ": cannot read: " + reason);
        if (request.json) PrintJson(path, nullptr, nullptr, "cannot read: " + reason);
        return false;
    }
    ImageFacts facts;
    FilterResult result = ReadFacts(input.data, input.size, request.extended, &facts, request.page);
    std::string explained;
    if (result != FILTER_OK)
        explained = ExplainRefusal(input.data, input.size, result, facts.reason, facts,
                                   request.extended);
    // What was read of a file that shrank meanwhile is not the file.
    if (InputChanged(&input)) {
        ReportLine(std::string(path) + ": cannot read: " + kInputChanged);
        if (request.json) PrintJson(path, nullptr, nullptr, std::string("cannot read: ") + kInputChanged);
        ReleaseInput(&input);
        return false;
    }
    if (result != FILTER_OK) ReportFailure(path, result, explained);
    if (request.json) {
        PrintJson(path, &result, &facts, explained);
    } else {
        if (result == FILTER_OK) {
            if (request.namePrefix) printf("%s: ", ShownName(path).c_str());
            printf("width=%u height=%u dpi=%u\n", facts.width, facts.height, facts.dpi);
        } else if (request.verbose && request.namePrefix) {
            printf("%s:\n", ShownName(path).c_str());
        }
        if (request.verbose) PrintFacts(facts);
    }
    ReleaseInput(&input);
    return result == FILTER_OK;
}
