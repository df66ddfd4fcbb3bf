// The extended road: the directory (tiff/extended_directory.h), each segment
// decoded (codecs/segments.h), its samples turned into the DIB's pixels
// through the orientation (bitmap/samples.h).
#include "filter/extended.h"

#include <setjmp.h>
#include <string.h>

#include "base/heap.h"
#include "bitmap/dib.h"
#include "base/limits.h"
#include "bitmap/samples.h"
#include "codecs/compressions.h"
#include "codecs/segments.h"
#include "filter/module.h"
#include "platform/fault_guard.h"
#include "tiff/extended_directory.h"
#include "tiff/tags.h"

namespace {

uint32_t PageOf(const FilterOptions *options) {
    if (options == nullptr || options->size < offsetof(FilterOptions, page) + sizeof options->page)
        return 0;
    return options->page;
}

uint32_t BackgroundOf(const FilterOptions *options) {
    if (options == nullptr ||
        options->size < offsetof(FilterOptions, background) + sizeof options->background ||
        (options->flags & FILTER_OPTION_BACKGROUND) == 0)
        return 0xFFFFFF;
    return options->background & 0xFFFFFF;
}

// A resolution in whole dots per inch, as GetImageInfo gives it: 96 below 1.
uint32_t DotsPerInch(const TiffRational &perInch) {
    const uint32_t dpi = perInch.denominator != 0 ? perInch.numerator / perInch.denominator : 0;
    return dpi != 0 ? dpi : 96;
}

// The photometric the samples arrive in: JPEG's YCbCr comes out of the codec
// as RGB.
uint32_t DecodedPhotometric(const ExtendedImage *image) {
    if (image->compression == kCompressionJpeg && image->photometric == kPhotometricYCbCr)
        return kPhotometricRgb;
    return image->photometric;
}

void RationalPair(const ExtendedImage *image, const TiffArray *array, uint32_t index,
                  uint32_t pair[2]) {
    if (array->count <= index) return;   // absent: the denominator stays 0
    TiffRational value = ReadArrayRational(&image->file, array, index);
    pair[0] = value.numerator;
    pair[1] = value.denominator;
}

// The converter's description of the image. colorMap, when the image has a
// palette, points into `colors` (3 x 256 values).
void DescribeSamples(const ExtendedImage *image, uint32_t background, uint16_t *colors,
                     SampleLayout *layout) {
    memset(layout, 0, sizeof *layout);
    layout->width = image->width;
    layout->height = image->height;
    layout->orientation = image->orientation;
    layout->photometric = DecodedPhotometric(image);
    layout->bitsPerSample = image->bitsPerSample;
    layout->samplesPerPixel = image->samplesPerPixel;
    layout->alpha = AlphaOfExtraSamples(layout->photometric, image->samplesPerPixel,
                                        image->extraSamples, image->firstExtraSample);
    layout->sampleFormat = image->sampleFormat;
    layout->planarConfiguration = image->planar;
    layout->inkSet = image->inkSet;
    if (image->photometric == kPhotometricPalette && colors != nullptr &&
        image->bitsPerSample <= 8) {
        const uint32_t entries = 1u << image->bitsPerSample;
        for (uint32_t channel = 0; channel < 3; channel++) {
            for (uint32_t i = 0; i < entries; i++)
                colors[channel * 256 + i] = static_cast<uint16_t>(
                    ReadArrayValue(&image->file, &image->colorMap, channel * entries + i));
            layout->colorMap[channel] = colors + channel * 256;
        }
    }
    layout->subsampling[0] = image->ycbcrSubsampling[0];
    layout->subsampling[1] = image->ycbcrSubsampling[1];
    for (uint32_t i = 0; i < 3; i++)
        RationalPair(image, &image->ycbcrCoefficients, i, layout->ycbcrCoefficients[i]);
    for (uint32_t i = 0; i < 6; i++)
        RationalPair(image, &image->referenceBlackWhite, i, layout->referenceBlackWhite[i]);
    layout->background = background;
}

// What the decoding holds, released on every path, also after a fault.
struct ExtendedWork {
    SegmentDecoder decoder;
    SampleConverter converter;
    uint8_t *buffers[kMaxSamplePlanes];
    HBITMAP bitmap;
};

void ReleaseWork(volatile ExtendedWork *work) {
    ExtendedWork *plain = const_cast<ExtendedWork *>(work);
    CloseSegmentDecoder(&plain->decoder);
    ReleaseSampleConverter(&plain->converter);
    for (uint32_t i = 0; i < kMaxSamplePlanes; i++) {
        ReleaseBlock(plain->buffers[i]);
        plain->buffers[i] = nullptr;
    }
}

// True when the strips are decoded straight into the bitmap's rows: an
// upright image whose codec gives the DIB's own pixels (rgb-jpeg, 12
// megapixels: no buffer and no conversion pass; rgb-deflate-predictor: no
// buffer where the rows have no padding, and the differencing undone in the
// pass that turns the colour order).
bool DecodesToBgr(const ExtendedImage *image, const SegmentDecoder *decoder) {
    return image->orientation == 1 && CanDecodeSegmentsToBgr(decoder);
}

FilterResult DecodeSegmentsToBgr(const ExtendedImage *image, ExtendedWork *work,
                                 uint8_t *bits, FilterReason *reason) {
    const uint32_t stride = work->converter.dibStride;
    for (uint32_t down = 0; down < image->segmentsDown; down++) {
        const uint32_t y = down * image->segmentRows;
        const uint32_t rowsLeft = image->height - y;
        const uint32_t rows = rowsLeft < image->segmentRows ? rowsLeft : image->segmentRows;
        FilterResult result = DecodeSegmentToBgr(&work->decoder, down, rows,
                                                 bits + (size_t)y * stride, stride,
                                                 work->buffers[0], reason);
        if (result != FILTER_OK) return result;
    }
    return FILTER_OK;
}

// Every segment, row of segments by row, each plane's segment at the same
// place decoded side by side.
FilterResult DecodeSegments(const ExtendedImage *image, ExtendedWork *work, uint8_t *bits,
                            FilterReason *reason) {
    if (DecodesToBgr(image, &work->decoder)) return DecodeSegmentsToBgr(image, work, bits, reason);
    const uint32_t perPlane = image->segmentsAcross * image->segmentsDown;
    const uint32_t planes = image->planar == 2 ? work->converter.planesUsed : 1;
    for (uint32_t down = 0; down < image->segmentsDown; down++) {
        const uint32_t y = down * image->segmentRows;
        const uint32_t rowsLeft = image->height - y;
        const uint32_t rows = rowsLeft < image->segmentRows ? rowsLeft : image->segmentRows;
        for (uint32_t across = 0; across < image->segmentsAcross; across++) {
            SampleBlock block;
            memset(&block, 0, sizeof block);
            for (uint32_t plane = 0; plane < planes; plane++) {
                const uint32_t index = plane * perPlane + down * image->segmentsAcross + across;
                FilterResult result = DecodeSegment(&work->decoder, index, rows,
                                                    work->buffers[plane], &block.planes[plane],
                                                    reason);
                if (result != FILTER_OK) return result;
            }
            block.planeSize = work->decoder.segmentBytes;
            block.stride = work->decoder.rowBytes;
            block.width = image->segmentWidth;
            block.rows = rows;
            block.x = across * image->segmentWidth;
            block.y = y;
            FilterResult result = ConvertSampleBlock(&work->converter, &block, bits);
            if (result != FILTER_OK) {
                *reason = FILTER_REASON_DAMAGED_CODES;
                return result;
            }
        }
    }
    return FILTER_OK;
}

FilterResult RunExtended(BitmapResult *record, const uint8_t *data, uint32_t size,
                         const FilterOptions *options, volatile ExtendedWork *volatileWork,
                         FilterReason *reason) {
    ExtendedWork *work = const_cast<ExtendedWork *>(volatileWork);
    ExtendedImage image;
    FilterResult result = ReadExtendedImage(data, size, PageOf(options), FindCompressionRules, &image);
    if (result != FILTER_OK) {
        *reason = image.reason;
        return result;
    }
    uint16_t colors[3 * 256];
    SampleLayout layout;
    DescribeSamples(&image, BackgroundOf(options), colors, &layout);
    result = CheckSampleLayout(&layout, reason);
    if (result != FILTER_OK) return result;

    uint32_t dibWidth = 0;
    uint32_t dibHeight = 0;
    OrientedSize(image.orientation, image.width, image.height, &dibWidth, &dibHeight);
    if (!IsDibSizeSupported(dibWidth, dibHeight, 24)) {
        *reason = FILTER_REASON_IMAGE_TOO_LARGE;
        return FILTER_ERR_NO_MEMORY;
    }
    if (image.planar == 2 && image.compression == kCompressionJpeg) {
        *reason = FILTER_REASON_PLANAR;
        return FILTER_ERR_PIXEL_FORMAT;
    }
    uint32_t rowBytes = 0;
    if (!SampleRowBytes(&layout, image.segmentWidth, &rowBytes)) {
        *reason = FILTER_REASON_ROW_TOO_LARGE;
        return FILTER_ERR_BAD_DATA;
    }
    result = OpenSegmentDecoder(&work->decoder, &image, rowBytes, SampleRowsPerUnit(&layout), reason);
    if (result != FILTER_OK) return result;
    const uint64_t dibBytes = (uint64_t)DibStride(dibWidth, 24) * dibHeight;
    if (SegmentBufferSize(&work->decoder) > 4 * dibBytes + SEGMENT_SLACK_BYTES) {
        *reason = FILTER_REASON_IMAGE_TOO_LARGE;
        return FILTER_ERR_NO_MEMORY;
    }
    result = PrepareSampleConverter(&layout, &work->converter, reason);
    if (result != FILTER_OK) return result;
    const uint32_t planes = image.planar == 2 ? work->converter.planesUsed : 1;
    const uint32_t bufferBytes = DecodesToBgr(&image, &work->decoder)
                                     ? BgrBufferSize(&work->decoder, work->converter.dibStride)
                                     : SegmentBufferSize(&work->decoder);
    for (uint32_t plane = 0; plane < planes && bufferBytes != 0; plane++) {
        work->buffers[plane] = static_cast<uint8_t *>(AllocateBlock(bufferBytes, 1, 0));
        if (work->buffers[plane] == nullptr) {
            *reason = FILTER_REASON_NO_MEMORY;
            return FILTER_ERR_NO_MEMORY;
        }
    }

    void *bits = nullptr;
    HBITMAP bitmap = CreateTopDownDib(static_cast<int32_t>(dibWidth),
                                      static_cast<int32_t>(dibHeight), 24, &bits, nullptr);
    if (bitmap == nullptr || bits == nullptr) {
        if (bitmap != nullptr) DeleteObject(bitmap);
        *reason = FILTER_REASON_NO_MEMORY;
        return FILTER_ERR_NO_MEMORY;
    }
    record->bitmap = bitmap;
    result = DecodeSegments(&image, work, static_cast<uint8_t *>(bits), reason);
    if (result != FILTER_OK) return result;
    record->width = dibWidth;
    record->height = dibHeight;
    // Turned a quarter, the bitmap's rows run along the file's columns.
    const bool turned = image.orientation >= 5;
    record->dpi = DotsPerInch(turned ? image.yPerInch : image.xPerInch);
    *reason = FILTER_REASON_NONE;
    return FILTER_OK;
}

}  // namespace

FilterResult ReadExtendedFacts(const uint8_t *data, uint32_t size, const FilterOptions *options,
                               ImageFacts *facts) {
    if (facts == nullptr || facts->size < 8) return FILTER_ERR_UNRECOGNIZED;
    ImageFacts all;
    memset(&all, 0, sizeof all);
    ExtendedImage image;
    FilterResult result = FILTER_ERR_UNRECOGNIZED;
    FilterReason reason = FILTER_REASON_NONE;
    if (data != nullptr && size != 0) {
        result = ReadExtendedImage(data, size, PageOf(options), FindCompressionRules, &image);
        reason = image.reason;
        all.width = image.width;
        all.height = image.height;
        all.xResolution[0] = image.xResolution.numerator;
        all.xResolution[1] = image.xResolution.denominator;
        all.yResolution[0] = image.yResolution.numerator;
        all.yResolution[1] = image.yResolution.denominator;
        all.resolutionUnit = image.resolutionUnit;
        all.resolutionGiven = image.resolutionGiven;
        all.dpi = DotsPerInch(image.xPerInch);
        all.pageCount = image.pageCount;
        all.page = image.page;
        all.bitsPerSample = image.bitsPerSample;
        all.samplesPerPixel = image.samplesPerPixel;
        all.extraSamples = image.extraSamples;
        all.sampleFormat = image.sampleFormat;
        all.photometric = image.photometric;
        all.compression = image.compression;
        all.predictor = image.predictor;
        all.planarConfiguration = image.planar;
        all.tileWidth = image.tiled ? image.segmentWidth : 0;
        all.tileLength = image.tiled ? image.segmentRows : 0;
        all.orientation = image.orientation;
        all.fillOrder = image.fillOrder;
        all.bigTiff = image.file.bigTiff;
        if (result == FILTER_OK) {
            SampleLayout layout;
            uint16_t colors[3 * 256];
            DescribeSamples(&image, 0xFFFFFF, colors, &layout);
            all.alpha = layout.alpha;
            result = CheckSampleLayout(&layout, &reason);
            uint32_t dibWidth = 0;
            uint32_t dibHeight = 0;
            OrientedSize(image.orientation, image.width, image.height, &dibWidth, &dibHeight);
            if (result == FILTER_OK && image.orientation >= 5) {
                all.width = dibWidth;
                all.height = dibHeight;
                all.dpi = DotsPerInch(image.yPerInch);
            }
        }
    }
    all.reason = result == FILTER_OK ? FILTER_REASON_NONE : reason;
    const uint32_t bytes = facts->size < sizeof all ? facts->size : sizeof all;
    const uint32_t keep = sizeof facts->size;
    memcpy(reinterpret_cast<uint8_t *>(facts) + keep, reinterpret_cast<uint8_t *>(&all) + keep,
           bytes - keep);
    return result;
}

FilterResult ConvertExtendedWithReason(BitmapResult *record, const uint8_t *data, uint32_t size,
                                       const FilterOptions *options, FilterReason *reason) {
    if (reason != nullptr) *reason = FILTER_REASON_NONE;
    if (record == nullptr || data == nullptr || size == 0) return FILTER_ERR_UNRECOGNIZED;
    HCURSOR previousCursor = OpenWaitCursor();
    volatile ExtendedWork work;
    memset(const_cast<ExtendedWork *>(&work), 0, sizeof work);
    volatile FilterResult result = FILTER_ERR_UNRECOGNIZED;
    volatile FilterReason innerReason = FILTER_REASON_NONE;
    HeapLedger ledger;
    OpenHeapLedger(&ledger);

    FaultGuard guard;
    if (setjmp(guard.jump) == 0) {
        OpenFaultGuard(&guard);
        memset(record, 0, sizeof *record);
        result = RunExtended(record, data, size, options, &work,
                             const_cast<FilterReason *>(&innerReason));
    }
    CloseFaultGuard(&guard);
    if (guard.faulted) {
        result = FILTER_ERR_FAULT;
        innerReason = FILTER_REASON_FAULT;
    }
    if (result != FILTER_OK) {
        if (record->bitmap != nullptr) DeleteObject(record->bitmap);
        memset(record, 0, sizeof *record);
    }
    ReleaseWork(&work);
    // What a fault left unreleased (a codec's state and tables) goes now.
    CloseHeapLedger(&ledger, guard.faulted != 0);
    CloseWaitCursor(previousCursor);
    if (reason != nullptr) *reason = innerReason;
    return result;
}

FilterResult ConvertExtended(BitmapResult *record, const uint8_t *data, uint32_t size,
                             const FilterOptions *options) {
    FilterReason reason = FILTER_REASON_NONE;
    return ConvertExtendedWithReason(record, data, size, options, &reason);
}

bool DoesExtendedReaderTakeOver(const uint8_t *data, uint32_t size, const FilterOptions *options) {
    if (PageOf(options) != 0) return true;
    ExtendedImage image;
    return ReadExtendedImage(data, size, 0, FindCompressionRules, &image) == FILTER_OK && image.fillOrder == 2;
}

bool MayExtendedReaderLift(FilterResult classicResult) {
    switch (classicResult) {
    case FILTER_ERR_BAD_DATA:
    case FILTER_ERR_OUT_OF_RANGE:
    case FILTER_ERR_COMPRESSION:
    case FILTER_ERR_VERSION:
    case FILTER_ERR_PIXEL_FORMAT:
        return true;
    default:
        return false;
    }
}
