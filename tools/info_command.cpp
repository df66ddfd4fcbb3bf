// tifffilter info: GetImageInfo on a file's bytes; with -v the directory as read.
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "filter/module.h"
#include "tiff/context.h"
#include "tiff/directory.h"
#include "tiff_probe.h"
#include "tool_io.h"

namespace {

std::string Named(uint32_t value, const char *name) {
    return std::to_string(value) + (*name ? std::string(" (") + name + ")" : std::string());
}

std::string Rational(const uint32_t value[2]) {
    return std::to_string(value[0]) + "/" + std::to_string(value[1]);
}

const char *UnitName(uint32_t unit) {
    switch (unit) {
    case 1: return "none";
    case 2: return "inch";
    case 3: return "centimetre";
    default: return "";
    }
}

// The facts of the chosen directory: the filter's own reading of it, and
// from the second look what the filter does not keep.
void PrintDirectory(const uint8_t *data, size_t size) {
    TiffContext context;
    memset(&context, 0, sizeof context);
    context.fileData = data;
    context.cursor = data;
    context.fileSize = static_cast<uint32_t>(size);
    FilterResult loaded = LoadTiffImage(&context);
    TiffProbe probe;
    ProbeTiff(data, size, &probe);
    const ProbedDirectory *chosen = ChosenDirectory(probe);
    if (loaded == FILTER_OK) {
        size_t index = chosen != nullptr ? chosen - probe.directories.data() : 0;
        printf("byte order: %s\n", context.swapBytes ? "big-endian (MM)" : "little-endian (II)");
        if (chosen != nullptr)
            printf("directory: %lu of %lu, at offset %lu\n", (unsigned long)index + 1,
                   (unsigned long)probe.directories.size(), (unsigned long)chosen->offset);
        printf("width: %u\n", context.width);
        printf("height: %u\n", context.height);
        printf("bits per sample: %u\n", context.bitsPerSample);
        printf("samples per pixel: %u\n", context.samplesPerPixel);
        printf("compression: %s\n", Named(context.compression, CompressionName(context.compression)).c_str());
        printf("predictor: %s\n",
               Named(context.predictor, context.predictor == 2 ? "horizontal differencing" : "none").c_str());
        printf("photometric: %s\n", Named(context.photometric, PhotometricName(context.photometric)).c_str());
        printf("strips: %u\n", context.stripCount);
        printf("rows per strip: %u\n", context.rowsPerStrip);
        if (chosen != nullptr) {
            printf("x resolution: %s\n",
                   chosen->hasXResolution ? Rational(chosen->xResolution).c_str() : "absent");
            printf("y resolution: %s\n",
                   chosen->hasYResolution ? Rational(chosen->yResolution).c_str() : "absent");
            printf("resolution unit: %s\n",
                   Named(chosen->resolutionUnit, UnitName(chosen->resolutionUnit)).c_str());
        }
        // Reduced-resolution images and masks belong to the page before them.
        size_t pages = 0;
        for (const ProbedDirectory &directory : probe.directories) pages += !directory.passedOver;
        printf("pages in chain: %lu", (unsigned long)pages);
        if (pages != probe.directories.size())
            printf(" (%lu directories)", (unsigned long)probe.directories.size());
        printf("%s\n", probe.chainBroken ? ", then a broken link" : "");
    }
    FreeTiffContext(&context);
}

// The facts GetImageInfoEx tells, one line each.
void PrintFacts(const ImageFacts &facts) {
    printf("page: %u of %u\n", facts.page, facts.pageCount);
    printf("width: %u\n", facts.width);
    printf("height: %u\n", facts.height);
    printf("x resolution: %s\n", facts.resolutionGiven & 1 ? Rational(facts.xResolution).c_str() : "absent");
    printf("y resolution: %s\n", facts.resolutionGiven & 2 ? Rational(facts.yResolution).c_str() : "absent");
    printf("resolution unit: %s\n", Named(facts.resolutionUnit, UnitName(facts.resolutionUnit)).c_str());
    printf("bits per sample: %u\n", facts.bitsPerSample);
    printf("samples per pixel: %u\n", facts.samplesPerPixel);
    printf("extra samples: %u\n", facts.extraSamples);
    printf("alpha: %s\n", facts.alpha == 1 ? "associated" : facts.alpha == 2 ? "unassociated" : "none");
    printf("sample format: %s\n",
           Named(facts.sampleFormat, facts.sampleFormat == 1 ? "unsigned integer"
                                     : facts.sampleFormat == 2 ? "signed integer"
                                     : facts.sampleFormat == 3 ? "floating point" : "").c_str());
    printf("photometric: %s\n", Named(facts.photometric, PhotometricName(facts.photometric)).c_str());
    printf("compression: %s\n", Named(facts.compression, CompressionName(facts.compression)).c_str());
    printf("predictor: %s\n",
           Named(facts.predictor, facts.predictor == 2 ? "horizontal differencing" : "none").c_str());
    printf("planar configuration: %s\n",
           Named(facts.planarConfiguration, facts.planarConfiguration == 2 ? "separate planes" : "contiguous").c_str());
    if (facts.tileWidth != 0) printf("tiles: %u x %u\n", facts.tileWidth, facts.tileLength);
    else printf("tiles: none (strips)\n");
    printf("orientation: %u\n", facts.orientation);
    printf("fill order: %u\n", facts.fillOrder);
    printf("bigtiff: %s\n", facts.bigTiff ? "yes" : "no");
}

// info -x: GetImageInfoEx with the extended reader.
bool RunExtendedInfo(const char *path, const InputBytes &input, bool namePrefix, bool verbose,
                     const ReaderChoice &reader) {
    FilterOptions options = OptionsOf(reader);
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    FilterResult result = FILTER_ERR_UNRECOGNIZED;
    if (input.size <= UINT32_MAX)
        result = GetImageInfoEx(input.data, static_cast<uint32_t>(input.size), &options, &facts);
    if (result != FILTER_OK) {
        std::string reason = ReasonText(static_cast<FilterReason>(facts.reason));
        if (reason.empty()) reason = ExplainFailure(input.data, input.size, result, false);
        ReportFailure(path, result, reason);
        if (verbose) PrintFacts(facts);
        return false;
    }
    if (namePrefix) printf("%s: ", path);
    printf("width=%u height=%u dpi=%u\n", facts.width, facts.height, facts.dpi);
    if (verbose) PrintFacts(facts);
    return true;
}

}  // namespace

bool RunInfo(const char *path, bool namePrefix, bool verbose, const ReaderChoice &reader) {
    InputBytes input;
    std::string reason;
    if (!LoadInput(path, &input, &reason)) {
        ReportLine(std::string(path) + ": cannot read: " + reason);
        return false;
    }
    if (reader.extended) {
        bool read = RunExtendedInfo(path, input, namePrefix, verbose, reader);
        ReleaseInput(&input);
        return read;
    }
    uint32_t dimensions[2] = {0, 0};
    uint32_t dpi = 0;
    FilterResult result =
        GetImageInfo(input.data, static_cast<uint32_t>(input.size), dimensions, &dpi);
    if (result != FILTER_OK) {
        ReportFailure(path, result,
                      JoinHint(ExplainFailure(input.data, input.size, result, false),
                               ExtendedReadsIt(input.data, input.size, result, false, reader)));
        ReleaseInput(&input);
        return false;
    }
    if (namePrefix) printf("%s: ", path);
    printf("width=%u height=%u dpi=%u\n", dimensions[0], dimensions[1], dpi);
    if (verbose) PrintDirectory(input.data, input.size);
    ReleaseInput(&input);
    return true;
}
