// The directory reader and the row-coded driver against their references
// (tests/support/reference_*.cpp) on many generated files: the same results,
// contexts and rasters.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/reference_checks.h"
#include "support/tiff_builder.h"

namespace {

// Directories built from a pool of entries that repeat the array tags over
// shared, overlapping, unreadable and in-entry values, among the tags that
// decide skipping, failing and the strip count.
std::vector<uint8_t> RandomDirectory(std::mt19937 &random) {
    auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    TiffBuilder tiff(pick(2) ? ByteOrder::Big : ByteOrder::Little);
    std::vector<uint8_t> pool(600);
    for (uint8_t &byte : pool) byte = static_cast<uint8_t>(random());
    uint32_t poolOffset = tiff.AddBlob(pool);
    const uint16_t arrayTags[] = {kStripOffsets, kStripByteCounts, kGrayResponseCurve,
                                  kTransferFunction, kColorMap};
    const uint16_t otherTags[] = {kImageWidth,     kImageLength,   kNewSubfileType, kPhotometric,
                                  kCompression,    kBitsPerSample, kTileWidth,      kResolutionUnit,
                                  kOrientation,    kSamplesPerPixel, kExtraSamples, kSampleFormat,
                                  kPlanarConfiguration, kPredictor, kT4Options,     kT6Options,
                                  kSubfileType,    kFillOrder,     kRowsPerStrip};
    const uint16_t valueTags[] = {kXResolution, kYResolution, kXPosition, kYPosition,
                                  kSampleFormat, kExtraSamples, kBitsPerSample};
    uint32_t entries = 1 + pick(24);
    for (uint32_t i = 0; i < entries; i++) {
        if (pick(6) == 0) {
            // Values at an offset, or cut by the end of the data: rationals,
            // and the SHORT lists whose first value the facts take.
            const uint16_t types[] = {kTypeShort, kTypeLong, kTypeRational, kTypeByte};
            const uint32_t counts[] = {0, 1, 2, 3, 4};
            uint32_t field = pick(5) == 0 ? 0xFFFFFFF0u + pick(16) : poolOffset + pick(620);
            tiff.RawEntry(valueTags[pick(7)], types[pick(4)], counts[pick(5)], field);
        } else if (pick(3) != 0) {
            uint16_t tag = arrayTags[pick(5)];
            const uint16_t types[] = {kTypeShort, kTypeLong, kTypeShort, kTypeLong, kTypeByte};
            const uint32_t counts[] = {0, 1, 2, 3, 4, 16, 48, 150, 300, 0x40000000u};
            uint16_t type = types[pick(5)];
            uint32_t count = counts[pick(10)];
            uint32_t field = pick(4) == 0 ? pick(0x10000) * 0x10001u : poolOffset + pick(620);
            tiff.RawEntry(tag, type, count, field);
        } else {
            uint16_t tag = otherTags[pick(sizeof otherTags / sizeof otherTags[0])];
            const uint32_t values[] = {0, 1, 2, 3, 4, 5, 7, 8, 32773};
            uint32_t value = values[pick(9)];
            if (tag == kBitsPerSample && pick(3) == 0) {
                tiff.RawEntry(tag, kTypeShort, 3, poolOffset + pick(600));
            } else {
                tiff.Long(tag, {value});
            }
        }
    }
    return tiff.Build();
}

TEST(ReferenceDrivers, DirectoryReadsOnlyTheOccurrencesThatCount) {
    std::mt19937 random(11);
    for (int i = 0; i < 20000; i++) {
        std::vector<uint8_t> file = RandomDirectory(random);
        std::string differs = CompareParseDirectory(file.data(), static_cast<uint32_t>(file.size()));
        ASSERT_EQ(differs, "") << "directory " << i;
    }
}

// PackBits rows of `rowBytes`: runs of literals and repeats, now and then a
// no-op or a damaged run.
std::vector<uint8_t> PackBitsRow(std::mt19937 &random, uint32_t rowBytes) {
    std::vector<uint8_t> codes;
    uint32_t left = rowBytes;
    while (left > 0) {
        uint32_t n = 1 + random() % (left < 128 ? left : 128);
        if (random() % 40 == 0) codes.push_back(0x80);
        if (random() % 3000 == 0) n = left + 1;   // runs past the row's end
        if (random() % 2) {
            codes.push_back(static_cast<uint8_t>(n - 1));
            for (uint32_t k = 0; k < n; k++) codes.push_back(static_cast<uint8_t>(random()));
        } else if (n >= 2) {
            codes.push_back(static_cast<uint8_t>(257 - n));
            codes.push_back(static_cast<uint8_t>(random()));
        } else {
            codes.push_back(0);
            codes.push_back(static_cast<uint8_t>(random()));
        }
        if (n > left) break;
        left -= n;
    }
    return codes;
}

// One stream of rows, and strips that start where rows start, share offsets,
// go back, overlap, point into the middle of a row or past the end.
std::vector<uint8_t> RandomRowCodedImage(std::mt19937 &random) {
    auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const bool fax = pick(4) == 0;
    const uint32_t width = fax ? 8 * (1 + pick(5)) : 1 + pick(300);
    const uint32_t samples = !fax && pick(3) == 0 ? 3 : 1;
    const uint32_t rowBytes = width * samples;
    const uint32_t height = 1 + pick(60);
    // Rows long enough now and then that loads of the window end inside them.
    const uint32_t rows = pick(3) == 0 ? 60000 / (rowBytes + 3) + 8 : height + pick(8);
    std::vector<uint8_t> stream;
    std::vector<uint32_t> rowStarts;
    for (uint32_t r = 0; r < rows; r++) {
        rowStarts.push_back(static_cast<uint32_t>(stream.size()));
        std::vector<uint8_t> codes;
        if (fax) {
            // Bytes of 8 white (10011) or of 2 white and 6 black (0111 0010),
            // and now and then a byte too many or invalid codes.
            for (uint32_t k = 0; k < width / 8; k++) codes.push_back(pick(2) ? 0x98 : 0x72);
            if (pick(20) == 0) codes.push_back(0x98);
            if (pick(400) == 0) codes.push_back(0x00);
        } else {
            codes = PackBitsRow(random, rowBytes);
        }
        stream.insert(stream.end(), codes.begin(), codes.end());
    }
    TiffBuilder tiff;
    uint32_t base = tiff.AddBlob(stream);
    uint32_t rowsPerStrip = 1 + pick(height < 6 ? height : 6);
    uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip + pick(3);
    std::vector<uint32_t> offsets;
    for (uint32_t s = 0; s < strips; s++) {
        switch (pick(12)) {
        case 0: offsets.push_back(offsets.empty() ? base : offsets.back()); break;   // shared
        case 1: offsets.push_back(base + rowStarts[pick(static_cast<uint32_t>(rowStarts.size()))]); break;
        case 2: offsets.push_back(base + pick(static_cast<uint32_t>(stream.size()) + 4)); break;
        case 3: offsets.push_back(offsets.empty() ? base : offsets[pick(static_cast<uint32_t>(offsets.size()))]); break;
        default: {
            uint32_t row = s * rowsPerStrip;
            offsets.push_back(base + rowStarts[row < rowStarts.size() ? row : 0]);
        }
        }
    }
    tiff.Long(kImageWidth, {width}).Long(kImageLength, {height});
    tiff.Short(kBitsPerSample, samples == 3 ? std::vector<uint32_t>{8, 8, 8}
                                            : std::vector<uint32_t>{fax ? 1u : 8u});
    tiff.Short(kSamplesPerPixel, {samples}).Short(kPhotometric, {samples == 3 ? 2u : 1u});
    tiff.Short(kCompression, {fax ? 2u : 32773u}).Long(kRowsPerStrip, {rowsPerStrip});
    tiff.Long(kStripOffsets, offsets);
    return tiff.Build();
}

TEST(ReferenceDrivers, RowCodedStripsDecodeAsWithAReloadForEveryStrip) {
    std::mt19937 random(7);
    for (int i = 0; i < 3000; i++) {
        std::vector<uint8_t> file = RandomRowCodedImage(random);
        std::string differs = CompareRowCodedDecoding(file.data(), static_cast<uint32_t>(file.size()));
        ASSERT_EQ(differs, "") << "image " << i;
    }
}

}  // namespace
