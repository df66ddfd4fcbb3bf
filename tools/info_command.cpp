// tifffilter info: GetImageInfo on a file's bytes; with -v the directory as read.
#include <stdio.h>
#include <string.h>

#include "commands.h"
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

}  // namespace

bool RunInfo(const char *path, bool namePrefix, bool verbose) {
    InputBytes input;
    std::string reason;
    if (!LoadInput(path, &input, &reason)) {
        ReportLine(std::string(path) + ": cannot read: " + reason);
        return false;
    }
    uint32_t dimensions[2] = {0, 0};
    uint32_t dpi = 0;
    FilterResult result =
        GetImageInfo(input.data, static_cast<uint32_t>(input.size), dimensions, &dpi);
    std::string explanation;
    if (result != FILTER_OK) explanation = ExplainFailure(input.data, input.size, result, false);
    if (!InputChanged(&input)) {
        if (result != FILTER_OK) {
            ReportFailure(path, result, explanation);
        } else {
            if (namePrefix) printf("%s: ", path);
            printf("width=%u height=%u dpi=%u\n", dimensions[0], dimensions[1], dpi);
            if (verbose) PrintDirectory(input.data, input.size);
        }
    }
    // Also when the directory's lines showed what a shrinking file left.
    bool changed = InputChanged(&input);
    if (changed) ReportLine(std::string(path) + ": cannot read: " + kInputChanged);
    ReleaseInput(&input);
    return result == FILTER_OK && !changed;
}
