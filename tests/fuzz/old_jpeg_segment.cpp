// Fuzz target: old-style JPEG (compression 6) through the extended road.
// The first eight bytes choose the image: width and height (1 to 256), one
// or three samples, the YCbCr subsampling, one to four strips, the form (the
// interchange format as the whole stream, as a header cut at a chosen
// point, or absent; the tables in the tags, at chosen places in the bytes,
// or absent), and a restart interval. The rest is the JPEG stream (the
// seeds: libtiff's JPEG segments), wrapped in a directory built here, the
// strips the stream cut at chosen points. The conversion must end with a
// code its record agrees with, within the work bound, and leave no heap
// block or GDI object behind.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "filter/extended.h"
#include "fuzz/work_bound.h"
#include "platform/posix/standin.h"
#include "tiff/tags.h"

namespace {

struct Directory {
    std::vector<uint8_t> file;
    std::vector<uint8_t> entries;
    uint32_t count = 0;

    void Put32(std::vector<uint8_t> *out, uint32_t value) {
        for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    // An entry of SHORT or LONG values; more than fit in the field go to the file.
    void Add(uint16_t tag, uint16_t type, const std::vector<uint32_t> &values) {
        std::vector<uint8_t> bytes;
        for (uint32_t value : values) {
            if (type == kTypeShort) {
                bytes.push_back(static_cast<uint8_t>(value));
                bytes.push_back(static_cast<uint8_t>(value >> 8));
            } else {
                Put32(&bytes, value);
            }
        }
        entries.push_back(static_cast<uint8_t>(tag));
        entries.push_back(static_cast<uint8_t>(tag >> 8));
        entries.push_back(static_cast<uint8_t>(type));
        entries.push_back(0);
        Put32(&entries, static_cast<uint32_t>(values.size()));
        if (bytes.size() <= 4) {
            bytes.resize(4, 0);
            entries.insert(entries.end(), bytes.begin(), bytes.end());
        } else {
            Put32(&entries, static_cast<uint32_t>(file.size()));
            file.insert(file.end(), bytes.begin(), bytes.end());
        }
        count++;
    }
    std::vector<uint8_t> Build() {
        std::vector<uint8_t> out = file;
        if (out.size() % 2) out.push_back(0);
        const uint32_t at = static_cast<uint32_t>(out.size());
        memcpy(&out[4], &at, 4);   // the fuzz machines are little-endian
        out.push_back(static_cast<uint8_t>(count));
        out.push_back(static_cast<uint8_t>(count >> 8));
        out.insert(out.end(), entries.begin(), entries.end());
        for (int i = 0; i < 4; i++) out.push_back(0);
        return out;
    }
};

void Fail(const char *what, FilterResult result) {
    fprintf(stderr, "old-style JPEG (result %u): %s\n", result, what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    standin::CapAllocationSize(32u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8 || size > 1000000) return 0;
    const uint32_t width = 1 + data[0];
    const uint32_t height = 1 + data[1];
    const uint32_t samples = data[2] & 1 ? 3 : 1;
    static const uint32_t kFactors[4] = {1, 2, 4, 2};
    const uint32_t h = kFactors[data[2] >> 1 & 3];
    const uint32_t v = kFactors[data[2] >> 3 & 3];
    const uint32_t strips = 1 + (data[2] >> 5 & 3);
    const uint32_t form = data[3] % 3;          // interchange: whole stream, header, none
    const bool tagTables = (data[3] & 4) != 0;
    const uint32_t restart = data[3] >> 4;
    const uint32_t streamBytes = static_cast<uint32_t>(size - 8);
    const uint32_t cut = streamBytes == 0 ? 0 : (static_cast<uint32_t>(data[4]) << 8 | data[5]) % (streamBytes + 1);
    const uint32_t tableAt = data[6];
    const uint32_t stripSpread = data[7];

    Directory directory;
    directory.file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const uint32_t stream = static_cast<uint32_t>(directory.file.size());
    directory.file.insert(directory.file.end(), data + 8, data + size);
    const uint32_t rowsPerStrip = (height + strips - 1) / strips;
    const uint32_t stripCount = (height + rowsPerStrip - 1) / rowsPerStrip;
    // The strips: the stream after the cut, in stripCount pieces of chosen sizes.
    std::vector<uint32_t> offsets, counts;
    const uint32_t first = form == 1 ? cut : 0;
    const uint32_t left = streamBytes - first;
    for (uint32_t s = 0; s < stripCount; s++) {
        const uint32_t from = left * s / stripCount;
        const uint32_t to = s + 1 == stripCount ? left : left * (s + 1) / stripCount + stripSpread % 7;
        offsets.push_back(stream + first + from);
        counts.push_back((to < left ? to : left) - from);
    }
    directory.Add(kImageWidth, kTypeLong, {width});
    directory.Add(kImageLength, kTypeLong, {height});
    directory.Add(kBitsPerSample, kTypeShort, std::vector<uint32_t>(samples, 8));
    directory.Add(kCompression, kTypeShort, {kCompressionOldJpeg});
    directory.Add(kPhotometric, kTypeShort, {samples == 3 ? kPhotometricYCbCr : kPhotometricBlackIsZero});
    if (form != 2 || stripSpread & 1) {
        directory.Add(kStripOffsets, kTypeLong, offsets);
        directory.Add(kStripByteCounts, kTypeLong, counts);
    }
    directory.Add(kSamplesPerPixel, kTypeShort, {samples});
    directory.Add(kRowsPerStrip, kTypeLong, {rowsPerStrip});
    if (form != 2) {
        directory.Add(kJpegInterchangeFormat, kTypeLong, {stream});
        directory.Add(kJpegInterchangeFormatLength, kTypeLong, {form == 1 ? cut : streamBytes});
    }
    if (restart != 0) directory.Add(kJpegRestartInterval, kTypeShort, {restart});
    if (tagTables) {
        std::vector<uint32_t> tables;
        for (uint32_t k = 0; k < samples; k++) tables.push_back(stream + (tableAt * (k + 1)) % (streamBytes + 1));
        directory.Add(kJpegQTables, kTypeLong, tables);
        directory.Add(kJpegDcTables, kTypeLong, tables);
        directory.Add(kJpegAcTables, kTypeLong, tables);
    }
    if (samples == 3) directory.Add(kYCbCrSubSampling, kTypeShort, {h, v});
    const std::vector<uint8_t> file = directory.Build();
    uint8_t *copy = static_cast<uint8_t *>(malloc(file.size()));
    memcpy(copy, file.data(), file.size());
    const uint32_t length = static_cast<uint32_t>(file.size());

    const uint64_t blocks = standin::LiveHeapBlocks();
    const uint64_t objects = standin::LiveGdiObjects();
    FilterOptions options = {sizeof(FilterOptions), FILTER_OPTION_EXTENDED, 0, 0, 0, nullptr, 0, 0};
    BitmapResult record = {nullptr, 0, 0, 0};
    ClearWorkMeter();
    FilterResult result = ConvertExtended(&record, copy, length, &options);
    CheckWorkBoundFor(length, width, height, 8);
    switch (result) {
    case FILTER_OK:
    case FILTER_ERR_BAD_DATA:
    case FILTER_ERR_OUT_OF_RANGE:
    case FILTER_ERR_COMPRESSION:
    case FILTER_ERR_PIXEL_FORMAT:
    case FILTER_ERR_NO_MEMORY:
        break;
    default:
        Fail("an unexpected result", result);
    }
    if ((result == FILTER_OK) != (record.bitmap != nullptr)) Fail("code and bitmap disagree", result);
    if (record.bitmap != nullptr) DeleteObject(record.bitmap);
    if (standin::LiveHeapBlocks() != blocks) Fail("heap blocks were left", result);
    if (standin::LiveGdiObjects() != objects) Fail("GDI objects were left", result);
    free(copy);
    return 0;
}
