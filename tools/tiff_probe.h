// A light second look at a TIFF's header and directories, for the tool's own
// words: why a file was refused, and the facts `info -v` prints that the
// filter does not keep (the resolution unit, the length of the chain). It
// never decides anything the filter decides.
#ifndef TIFFFILTER_TOOLS_TIFF_PROBE_H
#define TIFFFILTER_TOOLS_TIFF_PROBE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct ProbedDirectory {
    uint32_t offset;
    bool tiled;                  // TileWidth, TileLength, TileOffsets or TileByteCounts
    bool page;                   // NewSubfileType bit 1 or SubfileType 3
    bool passedOver;             // reduced resolution, transparency mask
    uint32_t bitsPerSample;      // the first value
    uint32_t bitsPerSampleCount;
    uint32_t samplesPerPixel;
    uint32_t compression;
    uint32_t predictor;
    uint32_t photometric;
    bool hasPhotometric;
    uint32_t planarConfiguration;
    uint32_t orientation;
    uint32_t extraSamples;       // count of ExtraSamples values
    uint32_t sampleFormat;       // 1 unsigned integer, 2 signed, 3 floating point
    uint32_t resolutionUnit;     // 1 none, 2 inch, 3 centimetre
    uint32_t xResolution[2];     // as in the file: numerator, denominator
    uint32_t yResolution[2];
    bool hasXResolution;
    bool hasYResolution;
};

struct TiffProbe {
    bool tiffHeader;             // "II" or "MM" and at least 8 bytes
    uint32_t version;
    std::vector<ProbedDirectory> directories;   // the chain, as far as it can be followed
    bool chainBroken;            // a directory or link lies outside the data, or loops
};

void ProbeTiff(const uint8_t *data, size_t size, TiffProbe *probe);

// The directory the filter reads: the first not passed over; null when none.
const ProbedDirectory *ChosenDirectory(const TiffProbe &probe);

// What kind of file this is when it is no TIFF ("a JPEG file"); empty when unknown.
std::string NameFileKind(const uint8_t *data, size_t size);

// The specific reason behind a result code, as far as the file shows it;
// empty when the tool cannot tell. `converting`: the code came from the whole
// conversion, which may have failed after the directory was accepted.
std::string ExplainFailure(const uint8_t *data, size_t size, uint16_t result, bool converting);

// "JPEG" for 7, "" for a number without a name.
const char *CompressionName(uint32_t compression);
const char *PhotometricName(uint32_t photometric);

#endif
