// Names of the TIFF tags the tests write, by their numbers in TIFF 6.0.
#ifndef TIFFFILTER_TESTS_TIFF_TAGS_H
#define TIFFFILTER_TESTS_TIFF_TAGS_H

#include <stdint.h>

enum TiffTag : uint16_t {
    kNewSubfileType = 254,
    kSubfileType = 255,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kOrientation = 274,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfiguration = 284,
    kXPosition = 286,
    kYPosition = 287,
    kGrayResponseUnit = 290,
    kGrayResponseCurve = 291,
    kT4Options = 292,
    kT6Options = 293,
    kResolutionUnit = 296,
    kTransferFunction = 301,
    kPredictor = 317,
    kColorMap = 320,
    kTileWidth = 322,
    kTileLength = 323,
};

#endif
