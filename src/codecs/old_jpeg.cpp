#include "codecs/old_jpeg.h"

#include <string.h>

#include "base/heap.h"
#include "codecs/jpeg.h"
#include "tiff/tags.h"

// The JPEG markers a header is read from and made of.
enum : uint8_t {
    kMarkerSof0 = 0xC0,   // baseline
    kMarkerSof1 = 0xC1,   // extended sequential, Huffman codes
    kMarkerDht = 0xC4,
    kMarkerRst0 = 0xD0,
    kMarkerRst7 = 0xD7,
    kMarkerSoi = 0xD8,
    kMarkerEoi = 0xD9,
    kMarkerSos = 0xDA,
    kMarkerDqt = 0xDB,
    kMarkerDri = 0xDD,
};

struct OldJpegTables {
    const ExtendedImage *image;
    uint8_t quant[4][64];              // 8-bit tables in zigzag order, by id
    uint32_t quantGiven;               // bit per id
    uint8_t huffCounts[2][4][16];      // DC (0) and AC (1) tables, by id
    uint8_t huffValues[2][4][256];
    uint16_t huffValueCount[2][4];
    uint32_t huffGiven[2];             // bit per id
    uint32_t restartInterval;
    int32_t restartGiven;
    uint8_t frameMarker;               // 0 until a frame is read
    uint32_t frameComponents;
    uint8_t componentId[4];
    uint8_t sampling[4];               // horizontal << 4 | vertical
    uint8_t quantTable[4];
    uint32_t scanComponents;           // 0 until a scan header is read
    uint8_t scanId[4];
    uint8_t scanTables[4];             // DC << 4 | AC
    uint8_t scanTail[3];               // spectral start, end, approximation
    int32_t damaged;                   // markers that cannot be read or are not read
};

namespace {

// Stream headers are at most this long: every table of both kinds, a frame
// and a scan of four components, a restart interval.
const uint32_t kMaxHeaderBytes = 2 + 4 * 69 + 8 * (5 + 16 + 256) + 6 + 22 + 16;

uint32_t Big16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

void ReadQuantTables(OldJpegTables *header, const uint8_t *body, uint32_t size) {
    uint32_t at = 0;
    while (at < size) {
        const uint32_t precision = body[at] >> 4;
        const uint32_t id = body[at] & 15;
        // 16-bit tables belong to 12-bit data, which is not read.
        if (precision != 0 || id > 3 || size - at < 65) {
            header->damaged = 1;
            return;
        }
        memcpy(header->quant[id], body + at + 1, 64);
        header->quantGiven |= 1u << id;
        at += 65;
    }
}

// One Huffman table: 16 counts, then their values. False when it does not
// fit in `size` bytes or holds more than 256 values. *used: its bytes.
bool ReadHuffmanTable(OldJpegTables *header, uint32_t kind, uint32_t id, const uint8_t *bytes,
                      uint32_t size, uint32_t *used) {
    if (kind > 1 || id > 3 || size < 16) return false;
    uint32_t values = 0;
    for (uint32_t i = 0; i < 16; i++) values += bytes[i];
    if (values > 256 || size - 16 < values) return false;
    memcpy(header->huffCounts[kind][id], bytes, 16);
    memcpy(header->huffValues[kind][id], bytes + 16, values);
    header->huffValueCount[kind][id] = static_cast<uint16_t>(values);
    header->huffGiven[kind] |= 1u << id;
    *used = 16 + values;
    return true;
}

void ReadHuffmanTables(OldJpegTables *header, const uint8_t *body, uint32_t size) {
    uint32_t at = 0;
    while (at < size) {
        uint32_t used = 0;
        if (!ReadHuffmanTable(header, body[at] >> 4, body[at] & 15, body + at + 1, size - at - 1,
                              &used)) {
            header->damaged = 1;
            return;
        }
        at += 1 + used;
    }
}

void ReadFrame(OldJpegTables *header, uint8_t marker, const uint8_t *body, uint32_t size) {
    // Precision, height, width, components, then three bytes per component.
    if (size < 6 || body[0] != 8 || body[5] == 0 || body[5] > 4 || size != 6 + 3u * body[5]) {
        header->damaged = 1;
        return;
    }
    header->frameMarker = marker;
    header->frameComponents = body[5];
    for (uint32_t k = 0; k < header->frameComponents; k++) {
        header->componentId[k] = body[6 + 3 * k];
        header->sampling[k] = body[7 + 3 * k];
        header->quantTable[k] = body[8 + 3 * k];
    }
}

void ReadScan(OldJpegTables *header, const uint8_t *body, uint32_t size) {
    if (size < 1 || body[0] == 0 || body[0] > 4 || size != 4 + 2u * body[0]) {
        header->damaged = 1;
        return;
    }
    header->scanComponents = body[0];
    for (uint32_t k = 0; k < header->scanComponents; k++) {
        header->scanId[k] = body[1 + 2 * k];
        header->scanTables[k] = body[2 + 2 * k];
    }
    memcpy(header->scanTail, body + 1 + 2 * header->scanComponents, 3);
}

// Reads the markers at the start of `bytes` up to and with a scan header, or
// up to coded data or the end of the image; returns where they end (where
// the coded data starts). A marker that cannot be read ends the reading and
// marks the header damaged.
uint32_t ReadMarkers(OldJpegTables *header, const uint8_t *bytes, uint32_t count) {
    uint32_t at = 0;
    while (count - at >= 2 && bytes[at] == 0xFF) {
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {   // a fill byte
            at++;
            continue;
        }
        // A stuffed byte or a restart marker: coded data.
        if (marker == 0 || (marker >= kMarkerRst0 && marker <= kMarkerRst7)) break;
        // The start and end of a stream: a tables-only stream may come
        // before the image's own.
        if (marker == kMarkerSoi || marker == kMarkerEoi) {
            at += 2;
            continue;
        }
        if (count - at < 4 || Big16(bytes + at + 2) < 2 || Big16(bytes + at + 2) > count - at - 2) {
            header->damaged = 1;
            return count;
        }
        const uint32_t length = Big16(bytes + at + 2);
        const uint8_t *body = bytes + at + 4;
        const uint32_t size = length - 2;
        switch (marker) {
        case kMarkerDqt: ReadQuantTables(header, body, size); break;
        case kMarkerDht: ReadHuffmanTables(header, body, size); break;
        case kMarkerDri:
            if (size != 2) header->damaged = 1;
            else {
                header->restartInterval = Big16(body);
                header->restartGiven = 1;
            }
            break;
        case kMarkerSof0:
        case kMarkerSof1: ReadFrame(header, marker, body, size); break;
        case kMarkerSos: ReadScan(header, body, size); break;
        default:
            // Frames of the other processes (progressive, lossless,
            // arithmetic codes) are not read; every other marker is passed over.
            if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                marker != 0xCC)
                header->damaged = 1;
            break;
        }
        at += 2 + length;
        if (marker == kMarkerSos || header->damaged) break;
    }
    return at;
}

// The image's interchange-format stream, where it lies in the data.
bool FindInterchange(const ExtendedImage *image, const uint8_t **bytes, uint32_t *count) {
    const OldJpegTags *tags = &image->oldJpeg;
    if (tags->interchange.count == 0) return false;
    const uint64_t offset = ReadArrayValue(&image->file, &tags->interchange, 0);
    if (offset == 0 || offset >= image->file.size) return false;
    const uint32_t left = BytesLeftFrom(&image->file, offset);
    uint64_t length = tags->interchangeLength.count != 0
                          ? ReadArrayValue(&image->file, &tags->interchangeLength, 0)
                          : 0;
    if (length == 0 || length > left) length = left;
    *bytes = image->file.data + offset;
    *count = static_cast<uint32_t>(length);
    return true;
}

// The first segment's bytes (its leading markers count for the image).
bool FindFirstSegment(const ExtendedImage *image, const uint8_t **bytes, uint32_t *count) {
    if (image->offsets.count == 0) return false;
    const uint64_t offset = ReadArrayValue(&image->file, &image->offsets, 0);
    if (offset >= image->file.size) return false;
    const uint32_t left = BytesLeftFrom(&image->file, offset);
    uint64_t length = image->byteCounts.count != 0 ? ReadArrayValue(&image->file, &image->byteCounts, 0) : 0;
    if (length == 0 || length > left) length = left;
    *bytes = image->file.data + offset;
    *count = static_cast<uint32_t>(length);
    return true;
}

// A table of a tag: `size` bytes at the offset the tag gives for component
// k; false when they do not lie in the data.
bool TagTable(const ExtendedImage *image, const TiffArray *array, uint32_t k, uint32_t size,
              const uint8_t **bytes, uint32_t *left) {
    const uint64_t offset = ReadArrayValue(&image->file, array, k);
    if (offset >= image->file.size || image->file.size - offset < size) return false;
    *bytes = image->file.data + offset;
    *left = BytesLeftFrom(&image->file, offset);
    return true;
}

// The tables of the tags, one of each kind per component (id k), where the
// stream does not define that id.
void ReadTagTables(OldJpegTables *header) {
    const ExtendedImage *image = header->image;
    const OldJpegTags *tags = &image->oldJpeg;
    const uint32_t components = image->samplesPerPixel < 4 ? image->samplesPerPixel : 4;
    for (uint32_t k = 0; k < components; k++) {
        const uint8_t *bytes = nullptr;
        uint32_t left = 0;
        if (k < tags->qTables.count && (header->quantGiven & 1u << k) == 0) {
            if (TagTable(image, &tags->qTables, k, 64, &bytes, &left)) {
                memcpy(header->quant[k], bytes, 64);
                header->quantGiven |= 1u << k;
            } else {
                header->damaged = 1;
            }
        }
        const TiffArray *huffman[2] = {&tags->dcTables, &tags->acTables};
        for (uint32_t kind = 0; kind < 2; kind++) {
            if (k >= huffman[kind]->count || (header->huffGiven[kind] & 1u << k) != 0) continue;
            uint32_t used = 0;
            if (!TagTable(image, huffman[kind], k, 16, &bytes, &left) ||
                !ReadHuffmanTable(header, kind, k, bytes, left, &used))
                header->damaged = 1;
        }
    }
    if (!header->restartGiven) header->restartInterval = tags->restartInterval;
}

// The image's header: its interchange format's markers, its first segment's
// leading markers, then the tags' tables where those give none.
void ReadImageHeader(const ExtendedImage *image, OldJpegTables *header) {
    memset(header, 0, sizeof *header);
    header->image = image;
    const uint8_t *bytes = nullptr;
    uint32_t count = 0;
    if (FindInterchange(image, &bytes, &count)) ReadMarkers(header, bytes, count);
    if (!header->damaged && FindFirstSegment(image, &bytes, &count)) ReadMarkers(header, bytes, count);
    ReadTagTables(header);
}

bool IsYCbCrBlocks(const ExtendedImage *image) {
    return image->photometric == kPhotometricYCbCr && image->samplesPerPixel == 3;
}

// The subsampling blocks the stored samples take: TIFF's for YCbCr, else one
// pixel.
void StoredBlocks(const ExtendedImage *image, uint32_t *h, uint32_t *v) {
    *h = *v = 1;
    if (!IsYCbCrBlocks(image)) return;
    *h = image->ycbcrSubsampling[0];
    *v = image->ycbcrSubsampling[1];
}

bool IsBlockSize(uint32_t n) { return n == 1 || n == 2 || n == 4; }

struct HeaderWriter {
    uint8_t *bytes;
    uint32_t size;
};

void Put8(HeaderWriter *writer, uint32_t value) {
    writer->bytes[writer->size++] = static_cast<uint8_t>(value);
}

void Put16(HeaderWriter *writer, uint32_t value) {
    Put8(writer, value >> 8);
    Put8(writer, value & 0xFF);
}

// A stream's header for a segment of width x rows: SOI, the tables, the
// restart interval, the frame (the stream's, or one of the image's samples
// and subsampling) and the scan (the stream's, or every component with the
// tables of its number, or the last defined before it). False when it names
// a table that is not defined or cannot be written.
bool WriteHeader(const OldJpegTables *header, uint32_t width, uint32_t rows, HeaderWriter *writer) {
    const ExtendedImage *image = header->image;
    if (width > 0xFFFF || rows > 0xFFFF || header->damaged) return false;
    uint32_t components = header->frameComponents;
    uint8_t ids[4], sampling[4], quant[4];
    if (header->frameMarker != 0) {
        memcpy(ids, header->componentId, 4);
        memcpy(sampling, header->sampling, 4);
        memcpy(quant, header->quantTable, 4);
    } else {
        components = image->samplesPerPixel;
        if (components > 4) return false;
        uint32_t h = 1, v = 1;
        StoredBlocks(image, &h, &v);
        for (uint32_t k = 0; k < components; k++) {
            ids[k] = static_cast<uint8_t>(k + 1);
            sampling[k] = k == 0 ? static_cast<uint8_t>(h << 4 | v) : 0x11;
            quant[k] = static_cast<uint8_t>(k);
        }
    }
    Put16(writer, 0xFF00 | kMarkerSoi);
    for (uint32_t id = 0; id < 4; id++) {
        if ((header->quantGiven & 1u << id) == 0) continue;
        Put16(writer, 0xFF00 | kMarkerDqt);
        Put16(writer, 2 + 65);
        Put8(writer, id);
        memcpy(writer->bytes + writer->size, header->quant[id], 64);
        writer->size += 64;
    }
    for (uint32_t kind = 0; kind < 2; kind++) {
        for (uint32_t id = 0; id < 4; id++) {
            if ((header->huffGiven[kind] & 1u << id) == 0) continue;
            const uint32_t values = header->huffValueCount[kind][id];
            Put16(writer, 0xFF00 | kMarkerDht);
            Put16(writer, 2 + 17 + values);
            Put8(writer, kind << 4 | id);
            memcpy(writer->bytes + writer->size, header->huffCounts[kind][id], 16);
            memcpy(writer->bytes + writer->size + 16, header->huffValues[kind][id], values);
            writer->size += 16 + values;
        }
    }
    if (header->restartInterval != 0) {
        if (header->restartInterval > 0xFFFF) return false;
        Put16(writer, 0xFF00 | kMarkerDri);
        Put16(writer, 4);
        Put16(writer, header->restartInterval);
    }
    Put16(writer, 0xFF00 | (header->frameMarker != 0 ? header->frameMarker : uint32_t{kMarkerSof0}));
    Put16(writer, 8 + 3 * components);
    Put8(writer, 8);
    Put16(writer, rows);
    Put16(writer, width);
    Put8(writer, components);
    for (uint32_t k = 0; k < components; k++) {
        Put8(writer, ids[k]);
        Put8(writer, sampling[k]);
        Put8(writer, quant[k]);
    }
    Put16(writer, 0xFF00 | kMarkerSos);
    if (header->scanComponents != 0) {
        Put16(writer, 6 + 2 * header->scanComponents);
        Put8(writer, header->scanComponents);
        for (uint32_t k = 0; k < header->scanComponents; k++) {
            Put8(writer, header->scanId[k]);
            Put8(writer, header->scanTables[k]);
        }
        for (uint32_t i = 0; i < 3; i++) Put8(writer, header->scanTail[i]);
        return true;
    }
    Put16(writer, 6 + 2 * components);
    Put8(writer, components);
    for (uint32_t k = 0; k < components; k++) {
        uint32_t tables = 0;
        for (uint32_t kind = 0; kind < 2; kind++) {
            int32_t id = static_cast<int32_t>(k);
            while (id >= 0 && (header->huffGiven[kind] & 1u << id) == 0) id--;
            if (id < 0) return false;
            tables = tables << 4 | static_cast<uint32_t>(id);
        }
        Put8(writer, ids[k]);
        Put8(writer, tables);
    }
    Put8(writer, 0);
    Put8(writer, 63);
    Put8(writer, 0);
    return true;
}

}  // namespace

// The image's tables, and room for one segment's own and its stream's
// header: off the stack, which a worker thread may have little of.
struct OldJpegHeader {
    OldJpegTables image;
    OldJpegTables segment;
    uint8_t bytes[kMaxHeaderBytes];
};

void TakeOldJpegSubsampling(ExtendedImage *image) {
    if (image->compression != kCompressionOldJpeg || !IsYCbCrBlocks(image)) return;
    OldJpegTables *header = static_cast<OldJpegTables *>(AllocateBlock(1, sizeof(OldJpegTables), 0));
    if (header == nullptr) return;   // the decoder's own allocation fails then
    ReadImageHeader(image, header);
    const uint32_t h = header->sampling[0] >> 4;
    const uint32_t v = header->sampling[0] & 15;
    if (!header->damaged && header->frameMarker != 0 && header->frameComponents == 3 &&
        header->sampling[1] == 0x11 && header->sampling[2] == 0x11 && IsBlockSize(h) &&
        IsBlockSize(v)) {
        image->ycbcrSubsampling[0] = h;
        image->ycbcrSubsampling[1] = v;
    }
    ReleaseBlock(header);
}

FilterResult OpenOldJpeg(const ExtendedImage *image, OldJpegHeader **header, FilterReason *reason) {
    *header = static_cast<OldJpegHeader *>(AllocateBlock(1, sizeof(OldJpegHeader), 0));
    if (*header == nullptr) {
        *reason = FILTER_REASON_NO_MEMORY;
        return FILTER_ERR_NO_MEMORY;
    }
    ReadImageHeader(image, &(*header)->image);
    return FILTER_OK;
}

void CloseOldJpeg(OldJpegHeader *header) { ReleaseBlock(header); }

FilterResult DecodeOldJpegSegment(OldJpegHeader *header, const uint8_t *data, uint32_t count,
                                  uint32_t width, uint32_t rows, uint8_t *out, uint32_t stride,
                                  uint32_t *rowsDecoded, FilterReason *reason, JpegRawBand band,
                                  void *context) {
    *rowsDecoded = 0;
    // A segment's own leading markers count for it alone (the first
    // segment's are in the image's header already).
    const OldJpegTables *used = &header->image;
    uint32_t skipped = 0;
    if (count >= 2 && data[0] == 0xFF && data[1] != 0 &&
        !(data[1] >= kMarkerRst0 && data[1] <= kMarkerRst7)) {
        header->segment = header->image;
        skipped = ReadMarkers(&header->segment, data, count);
        used = &header->segment;
    }
    // A segment cut at a restart marker may start with it: its coded data,
    // which resets the predictions as a new stream does, follows.
    if (count - skipped >= 2 && data[skipped] == 0xFF && data[skipped + 1] >= kMarkerRst0 &&
        data[skipped + 1] <= kMarkerRst7)
        skipped += 2;
    HeaderWriter writer = {header->bytes, 0};
    const ExtendedImage *image = header->image.image;
    const uint32_t samples = image->samplesPerPixel;
    if (!WriteHeader(used, width, rows, &writer) || samples > 4) {
        *reason = FILTER_REASON_DAMAGED_CODES;
        return FILTER_ERR_BAD_DATA;
    }
    static const uint8_t kEnd[2] = {0xFF, kMarkerEoi};
    JpegRawSegment segment;
    segment.pieces[0] = header->bytes;
    segment.pieceSizes[0] = writer.size;
    segment.pieces[1] = data + skipped;
    segment.pieceSizes[1] = count - skipped;
    segment.pieces[2] = kEnd;
    segment.pieceSizes[2] = sizeof kEnd;
    segment.width = width;
    segment.rows = rows;
    segment.samples = samples;
    StoredBlocks(image, &segment.blockWidth, &segment.blockHeight);
    segment.band = band;
    segment.bandContext = context;
    return DecodeJpegRawSegment(&segment, out, stride, rowsDecoded, reason);
}
