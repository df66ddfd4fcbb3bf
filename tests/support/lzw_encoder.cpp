#include "support/lzw_encoder.h"

#include <stddef.h>

#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "codecs/lzw.h"
#include "support/context_fixture.h"
#include "tiff/directory.h"

std::vector<uint8_t> PackLzwCodes(const std::vector<uint16_t> &codes) {
    std::vector<uint8_t> out;
    uint64_t accumulator = 0;
    uint32_t held = 0;
    uint32_t width = 9;
    uint32_t limit = 512;
    uint32_t counter = 258;
    for (uint16_t code : codes) {
        accumulator = accumulator << width | code;
        held += width;
        while (held >= 8) {
            held -= 8;
            out.push_back(static_cast<uint8_t>(accumulator >> held));
        }
        if (code == kClear) {
            width = 9;
            limit = 512;
            counter = 258;
        } else if (++counter == limit && width < 12) {
            // A stream that runs past 12 bits is refused by any decoder;
            // it is written on at 12 bits.
            width++;
            limit *= 2;
        }
    }
    if (held > 0) out.push_back(static_cast<uint8_t>(accumulator << (8 - held)));
    return out;
}

std::vector<uint16_t> EncodeLzwCodes(const std::vector<uint8_t> &data,
                                     const LzwEncoderOptions &options) {
    std::vector<uint16_t> codes{kClear};
    if (data.empty()) {
        if (options.endOfInformation) codes.push_back(kEnd);
        return codes;
    }
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
    uint32_t nextCode = 258;
    uint32_t sentWhileFull = 0;
    uint32_t current = data[0];
    for (size_t i = 1; i < data.size(); i++) {
        auto found = table.find({current, data[i]});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        codes.push_back(static_cast<uint16_t>(current));
        if (nextCode < 4096) {
            table[{current, data[i]}] = nextCode++;
            sentWhileFull = 0;
        } else {
            sentWhileFull++;
        }
        if (nextCode == options.clearAtEntries || sentWhileFull > options.codesWhileFull) {
            codes.push_back(kClear);
            table.clear();
            nextCode = 258;
            sentWhileFull = 0;
        }
        current = data[i];
    }
    codes.push_back(static_cast<uint16_t>(current));
    if (options.endOfInformation) codes.push_back(kEnd);
    return codes;
}

std::vector<uint8_t> EncodeLzw(const std::vector<uint8_t> &data, const LzwEncoderOptions &options) {
    return PackLzwCodes(EncodeLzwCodes(data, options));
}

std::vector<uint8_t> PaddedLzwStream(size_t bytes) {
    for (size_t clears = 1; clears < 256; clears++) {
        std::vector<uint16_t> codes(clears, kClear);
        for (uint16_t c = 1; c <= 8; c++) codes.push_back(c);
        codes.push_back(kEnd);
        std::vector<uint8_t> packed = PackLzwCodes(codes);
        if (packed.size() == bytes) return packed;
    }
    ADD_FAILURE() << "no padded stream of " << bytes << " bytes";
    return {};
}

std::vector<uint8_t> BuildLzwTiff(const LzwTiffImage &image) {
    TiffBuilder tiff(image.order);
    tiff.Long(kImageWidth, {image.width}).Long(kImageLength, {image.height});
    if (image.samples == 3)
        tiff.Short(kBitsPerSample, {image.bitsPerSample, image.bitsPerSample, image.bitsPerSample});
    else
        tiff.Short(kBitsPerSample, {image.bitsPerSample});
    tiff.Short(kCompression, {5}).Short(kPhotometric, {image.samples == 3 ? 2u : 1u});
    tiff.Short(kSamplesPerPixel, {image.samples}).Long(kRowsPerStrip, {image.rowsPerStrip});
    if (image.predictor != 1) tiff.Short(kPredictor, {image.predictor});
    if (image.byteCounts) {
        tiff.Strips(image.strips);
    } else {
        std::vector<uint32_t> offsets;
        for (const std::vector<uint8_t> &strip : image.strips) offsets.push_back(tiff.AddBlob(strip));
        tiff.Long(kStripOffsets, offsets);
    }
    return tiff.Build();
}

LzwDecoded DecodeLzwFile(const std::vector<uint8_t> &file) {
    TiffContext context = ContextOver(file);
    LzwDecoded decoded;
    FilterResult loaded = LoadTiffImage(&context);
    EXPECT_EQ(loaded, FILTER_OK);
    decoded.result = loaded;
    if (loaded == FILTER_OK) {
        decoded.result = DecodeLzwImage(&context);
        decoded.stride = RasterStride(context);
        decoded.raster = CopyRaster(context);
        decoded.cursorOffset = static_cast<uint32_t>(context.cursor - context.fileData);
    }
    FreeTiffContext(&context);
    return decoded;
}
