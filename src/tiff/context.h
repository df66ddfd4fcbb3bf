// The per-call record of the image being read, and the bounded reads from the
// TIFF bytes held in memory.
#ifndef TIFFFILTER_TIFF_CONTEXT_H
#define TIFFFILTER_TIFF_CONTEXT_H

#include <assert.h>
#include <stdint.h>

#include "base/heap.h"
#include "tifffilter.h"
#include "tiff/container.h"

// What the directory being read says, entry by entry, for the facts of
// GetImageInfoEx: every entry of the directory, also those after an entry the
// reader refused. Reset with the directory; no decision of the reader
// consults it, except the words of a refusal (FILTER_REASON_SAMPLE_FORMAT).
struct DirectoryFacts {
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerSample;        // the first BitsPerSample value
    uint32_t bitsPerSampleCount;   // how many it gives; 0 without the tag
    uint32_t samplesPerPixel;      // 0 without the tag
    uint32_t photometric;
    uint32_t compression;
    uint32_t predictor;
    uint32_t orientation;
    uint32_t fillOrder;
    uint32_t planarConfiguration;
    uint32_t sampleFormat;         // the first SampleFormat value
    uint32_t extraSamples;         // how many ExtraSamples values
    uint32_t alpha;                // the first ExtraSamples value when 1 or 2, else 0
    uint32_t tileWidth;            // 0 without the tag
    uint32_t tileLength;
    TiffRational xResolution;      // as given, before ResolutionUnit
    TiffRational yResolution;
    uint32_t resolutionUnit;
    uint32_t resolutionGiven;      // bit 0: XResolution read, bit 1: YResolution
    int32_t photometricGiven;      // 1 when the directory holds PhotometricInterpretation
};

// Lives on the stack of one exported call. The entry point zeroes it, then sets
// fileData, cursor and fileSize; FreeTiffContext releases every block it owns.
//
// Ownership: the five value arrays, pixels and colorTable are blocks of
// FilterHeap owned by the record. fileData is the caller's, never released.
//
// The raster `pixels` holds `height` rows of stride = (rowBytes + 3) & ~3
// bytes, zero-filled, bottom-up (raster row 0 is the image's last row); 1-, 4-
// and 8-bit pixels packed as in the file, 24-bit pixels as blue, green, red.
// When pixelsInDib is set, pixels is instead the memory of the 24-bit DIB
// section that ConvertBufToBmp hands out, top-down, already zero, not owned by
// the record: 24-bit rows are decoded straight into it, and the rows of 1-,
// 4- and 8-bit images are expanded into it through the colour entries as each
// strip is decoded (codecs/raster_rows.h), so that no image-size raster, flip
// or copy is needed. TakeRaster, DropRaster and RasterRowOffset are the only
// places that tell the two apart.
struct TiffContext {
    const uint8_t *fileData;
    const uint8_t *cursor;
    uint32_t fileSize;
    int32_t swapBytes;             // 1 for "MM" files
    TiffRational xResolution;      // pixels per inch once ResolutionUnit is applied
    TiffRational yResolution;
    TiffRational xPosition;        // only the denominators are checked
    TiffRational yPosition;
    uint32_t *stripOffsets;        // stripCount values
    uint32_t *stripByteCounts;     // null, or at least stripCount values
    uint32_t *grayResponseCurve;   // grayResponseCurveCount values
    uint32_t *colorMap;            // colorMapCount values: all red, all green, all blue
    uint32_t *transferFunction;    // kept but not used
    uint32_t width;
    uint32_t height;
    uint32_t rowBytes;             // (bitsPerPixel * width + 7) / 8
    uint32_t stripCount;
    uint32_t rowsPerStrip;
    uint32_t photometric;
    uint32_t orientation;
    uint32_t compression;
    uint32_t faxOptions;
    uint32_t predictor;
    uint32_t grayResponseUnit;
    uint32_t bitsPerPixel;
    uint32_t samplesPerPixel;
    uint32_t bitsPerSample;
    int32_t fillOrderReversed;
    uint8_t *pixels;
    int32_t pixelsInDib;           // pixels is the DIB's memory (above), not a block of ours
    uint8_t *colorTable;           // BITMAPINFOHEADER followed by RGBQUAD entries
    uint32_t xDpi;
    uint32_t yDpi;
    // Value counts of the arrays the colour table reads, so that it never reads
    // past a short ColorMap or GrayResponseCurve. Kept with their arrays.
    uint32_t colorMapCount;
    uint32_t grayResponseCurveCount;
    uint32_t transferFunctionCount;
    uint32_t stripByteCountsCount;   // at least stripCount after a successful load
    // 1 when the directory holds TileWidth or TileLength: a tiled image,
    // which is refused even when it also lists strips.
    int32_t tiled;
    DirectoryFacts facts;
    int32_t bigTiff;               // 1 when the header's version is 43
    // Why the image was refused (FILTER_REASON_...), set beside the result
    // code by the step that fails; FILTER_REASON_NONE when none said.
    FilterReason reason;
};

// A failure and why, side by side: the reason goes into the context, the
// code is returned.
inline FilterResult Refuse(TiffContext *context, FilterResult result, FilterReason reason) {
    context->reason = reason;
    return result;
}

// Zeroes the record and points it at `size` bytes at `data`, the cursor at
// their start: how every call that reads a TIFF begins.
void OpenTiffContext(TiffContext *context, const uint8_t *data, uint32_t size);

// Puts the directory-dependent fields back to their defaults. Does not release
// the arrays it clears: the caller has released them or they are null.
void ResetTiffContext(TiffContext *context);

// Releases the value arrays, pixels (unless it is the DIB's memory) and
// colorTable, and sets them to null.
// Null context: nothing happens. A second call releases nothing more.
void FreeTiffContext(TiffContext *context);

// Gives the decoders their raster: a new block of `size` bytes (flags as for
// AllocateBlock) in pixels, or, when pixelsInDib is set, the DIB that is
// already there. False when the block cannot be had.
bool TakeRaster(TiffContext *context, uint32_t size, DWORD flags);

// Drops the raster after a failed decoding: releases a block of ours and
// leaves pixels null either way (the DIB goes with its bitmap).
void DropRaster(TiffContext *context);

// True when the decoders' rows are expanded into the DIB rather than stored
// as they are decoded (pixelsInDib with 1, 4 or 8 bits per pixel).
inline bool RowsExpandIntoDib(const TiffContext *context) {
    return context->pixelsInDib && context->bitsPerPixel != 24;
}

// 1 when cursor lies inside the data (offset 0 to fileSize inclusive), else 0.
int32_t IsCursorInFile(const TiffContext *context);

// Copies min(length, bytes left from cursor) bytes to destination and advances
// cursor by as many; with a null destination only tells the count. Stores the
// count in *copied. Returns 0 only for a null context, data or copied.
// The cursor must be inside the data (IsCursorInFile).
int32_t ReadBytes(TiffContext *context, void *destination, uint32_t length, uint32_t *copied);

// Reads an unsigned 16- or 32-bit value at data in the file's byte order.
inline uint16_t ReadFileWord(const TiffContext *context, const uint8_t *data) {
    return context->swapBytes ? static_cast<uint16_t>(data[0] << 8 | data[1])
                              : static_cast<uint16_t>(data[1] << 8 | data[0]);
}

inline uint32_t ReadFileLong(const TiffContext *context, const uint8_t *data) {
    return context->swapBytes
               ? (uint32_t)data[0] << 24 | (uint32_t)data[1] << 16 | (uint32_t)data[2] << 8 | data[3]
               : (uint32_t)data[3] << 24 | (uint32_t)data[2] << 16 | (uint32_t)data[1] << 8 | data[0];
}

// The context's bytes as the container reads them: a classic file, in the
// byte order the header set.
inline TiffContainer ClassicContainerOf(const TiffContext *context) {
    TiffContainer file = {};
    file.data = context->fileData;
    file.size = context->fileSize;
    file.swapBytes = context->swapBytes;
    return file;
}

// True when `length` bytes at file offset `offset` lie wholly within the data.
// Written so that no sum can wrap.
inline bool IsSpanInFile(const TiffContext *context, uint32_t offset, uint32_t length) {
    return offset <= context->fileSize && length <= context->fileSize - offset;
}

// True when `count` values of `elementSize` bytes (at least 1) at file offset
// `offset` lie wholly within the data; no product is formed.
inline bool IsArrayInFile(const TiffContext *context, uint32_t offset, uint32_t count,
                          uint32_t elementSize) {
    return offset <= context->fileSize && count <= (context->fileSize - offset) / elementSize;
}

// The raster's rows: rowBytes brought up to a multiple of 4. A loaded image's
// rowBytes is below 2^29, far from wrapping.
inline uint32_t RasterStride(uint32_t rowBytes) {
    assert(rowBytes <= UINT32_MAX - 3);
    return (rowBytes + 3) & ~3u;
}

// Sets *stride and *size (height x stride, the raster's bytes) for the
// context's rowBytes and height; false when the size does not fit in 32 bits,
// which every decoder refuses before it allocates anything.
inline bool GetRasterSize(const TiffContext *context, uint32_t *stride, uint32_t *size) {
    *stride = RasterStride(context->rowBytes);
    return MultiplySize(context->height, *stride, size);
}

// Byte offset in the raster of the row that holds image row `imageRow`
// (below height), rows `stride` bytes apart: in the bottom-up raster image
// row 0 is the last row; in the top-down DIB (pixelsInDib) image row r is
// DIB row r.
inline uint32_t RasterRowOffset(const TiffContext *context, uint32_t stride, uint32_t imageRow) {
    assert(imageRow < context->height);
    return (context->pixelsInDib ? imageRow : context->height - 1 - imageRow) * stride;
}

#endif
