// The extended directory reader: classic TIFF and BigTIFF, every page of the
// chain, strips and tiles, one plane or separate planes, and the tags of
// today's TIFFs (ExtraSamples, SampleFormat, InkSet, JPEGTables, YCbCr).
//
// Nothing is copied or allocated: the record points into the caller's bytes,
// and array values (offsets, byte counts, ColorMap, ...) are read in place,
// one at a time, through ReadArrayValue. Every span is checked against the
// data once, when the directory is read, so that the readers can rely on it.
#ifndef TIFFFILTER_TIFF_EXTENDED_DIRECTORY_H
#define TIFFFILTER_TIFF_EXTENDED_DIRECTORY_H

#include <stdint.h>

#include "base/limits.h"
#include "tifffilter.h"
#include "tiff/container.h"

// What a compression takes, as the directory is checked against it: the
// part of a row of the table of compressions (codecs/compressions.h) that
// concerns the directory.
struct CompressionRules {
    uint32_t compression;
    uint64_t bitsPerSample;        // bit b set: b-bit samples; 0: every size the reader takes
    uint32_t samplesPerPixel;      // bit n set: n samples a pixel; 0: any count
    FilterReason samplesRefusal;   // the reason of a sample count it does not take
    uint32_t predictors;           // bit p set: Predictor p besides 1; 0: Predictor is not read
    uint64_t predictorBits;        // bit b set: b-bit samples may be differenced
    uint32_t faxOptions;           // the option bits it knows; 0: the options are not read
    int32_t onePlane;              // 1: one sample a pixel with separate planes
};

// The rules of a compression, or null for one the reader does not decode.
typedef const CompressionRules *(*CompressionRulesOf)(uint32_t compression);

// Old-style JPEG's tags (compression 6): the interchange-format stream and
// the tables a stream is made from. Absent ones have count 0.
struct OldJpegTags {
    uint32_t process;                  // JPEGProc: 1 baseline (the default), 14 lossless
    uint32_t restartInterval;          // JPEGRestartInterval, 0 when absent
    TiffArray interchange;             // JPEGInterchangeFormat: one offset
    TiffArray interchangeLength;       // JPEGInterchangeFormatLength: one count
    TiffArray qTables;                 // offsets of 64 bytes, one per component
    TiffArray dcTables;                // offsets of 16 counts and their values
    TiffArray acTables;
};

// One image of the chain, as read. Fields the file does not give hold the
// TIFF default. Owns nothing.
struct ExtendedImage {
    TiffContainer file;                // the caller's bytes and their header
    const CompressionRules *rules;     // of the compression, once it is taken
    uint32_t pageCount;                // main images of the chain
    uint32_t page;                     // the one read, from 0
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerSample;            // every sample has this many
    uint32_t samplesPerPixel;
    uint32_t extraSamples;             // count of ExtraSamples values
    uint32_t firstExtraSample;         // the first of them: 0 unspecified, 1 associated alpha, 2 unassociated
    uint32_t sampleFormat;
    uint32_t photometric;
    int32_t photometricGiven;
    uint32_t compression;
    uint32_t predictor;
    uint32_t planar;                   // 1 contiguous, 2 separate planes
    uint32_t orientation;
    uint32_t fillOrder;
    uint32_t inkSet;
    uint32_t faxOptions;               // T4Options or T6Options
    uint32_t ycbcrSubsampling[2];      // horizontal, vertical: 1, 2 or 4
    TiffRational xResolution;          // as in the file
    TiffRational yResolution;
    uint32_t resolutionUnit;
    // The resolutions in pixels per inch as the classic reader derives them:
    // 300 / 1 by default, ResolutionUnit 3 converting what stands when it is
    // read from centimetres (32-bit products), so that both readers tell the
    // same dpi.
    TiffRational xPerInch;
    TiffRational yPerInch;
    uint32_t resolutionGiven;          // bit 0 XResolution, bit 1 YResolution
    // Segments: strips (tiled 0) or tiles. segmentWidth x segmentRows pixels
    // each (a strip is the image's width; the last strip and the edge tiles
    // hold fewer pixels of the image), segmentsAcross x segmentsDown per
    // plane, planes one (planar 1) or samplesPerPixel (planar 2).
    int32_t tiled;
    uint32_t segmentWidth;
    uint32_t segmentRows;
    uint32_t segmentsAcross;
    uint32_t segmentsDown;
    uint32_t planes;
    uint32_t segmentCount;             // segmentsAcross x segmentsDown x planes
    TiffArray offsets;                 // at least segmentCount values
    TiffArray byteCounts;              // count 0 (absent) or at least segmentCount values
    TiffArray colorMap;                // SHORT, 3 x 2^bitsPerSample values for palette images
    TiffArray jpegTables;              // UNDEFINED bytes, count 0 when absent
    TiffArray ycbcrCoefficients;       // RATIONAL, 3 values, or absent
    TiffArray referenceBlackWhite;     // RATIONAL or an integer type, 6 values, or absent
    TiffArray extraSampleValues;
    TiffArray whitePoint;              // RATIONAL, 2 values (x, y), or absent
    TiffArray gdalNodata;              // ASCII, or absent
    OldJpegTags oldJpeg;
    TiffArray subIfds;                 // SubIFDs: the offsets of the image's own sub-directories
    uint32_t newSubfileType;           // bit 0: a reduced-resolution version of another image
    uint64_t directoryOffset;          // where the directory read lies
    uint64_t nextDirectory;            // its link to the next one (0: the chain ends)
    // 0 or 1, or 2, 4, 8: a JPEG image read at 1 / dctScale of its size
    // (a preview), every size above then the scaled one's.
    uint32_t dctScale;
    FilterReason reason;               // why the image was refused
};

// Reads the header, counts the main images of the chain (WalkChainPages)
// and reads directory `page` of them into *image, then validates it against
// the rules of its compression (rulesOf). *image is filled as far as it was
// read also on failure, with the reason in image->reason.
// Results: FILTER_OK; FILTER_ERR_BYTE_ORDER; FILTER_ERR_VERSION;
// FILTER_ERR_BAD_DATA (structure, page missing, values that cannot be read);
// FILTER_ERR_OUT_OF_RANGE (an entry past the end); FILTER_ERR_COMPRESSION
// (compression or predictor not read); FILTER_ERR_PIXEL_FORMAT (samples,
// colour space, orientation not read).
// Work: linear in the directories' entries, at most one pass over the chain
// for the count plus one over the chosen directory.
FilterResult ReadExtendedImage(const uint8_t *data, uint64_t size, uint32_t page,
                               CompressionRulesOf rulesOf, ExtendedImage *image);

// The directory at `offset` of a file whose header *file holds, read and
// validated as ReadExtendedImage reads a page (pageCount and page stay 0):
// a reduced-resolution image of the chain or a SubIFD. Results as
// ReadExtendedImage's; LocateDirectory's for a directory that cannot be read.
FilterResult ReadExtendedDirectoryAt(const TiffContainer *file, uint64_t offset,
                                     CompressionRulesOf rulesOf, ExtendedImage *image);

// True when the compression's rows may be differenced; Predictor means
// nothing to the others.
inline bool UsesPredictor(const ExtendedImage *image) {
    return image->rules != nullptr && image->rules->predictors != 0;
}

#endif
