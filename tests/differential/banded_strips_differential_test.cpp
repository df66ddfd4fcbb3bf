// Strips of stored or PackBits rows too large for a buffer beside the bitmap
// are decoded in bands: their pictures must be libtiff's, and, where the
// classic reader reads them too, its bitmap byte for byte, whatever crosses
// a band's end (a run, a literal, the data's end).
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "differential/picture_support.h"
#include "filter/convert.h"
#include "filter/extended.h"
#include "support/bitmap_pixels.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "tifffilter.h"

namespace {

// Rows of one strip: 1500 x 1000 8-bit gray is 1.5 MB, past the band size.
const uint32_t kWidth = 1500, kHeight = 1000;

std::vector<uint8_t> Levels() {
    std::vector<uint8_t> levels((size_t)kWidth * kHeight);
    uint32_t seed = 3;
    for (size_t i = 0; i < levels.size(); i++) {
        // Stretches of one level and of noise, so that PackBits has runs and literals.
        seed = seed * 1103515245 + 12345;
        levels[i] = (i / 700) % 2 ? static_cast<uint8_t>(i / 7000) : static_cast<uint8_t>(seed >> 24);
    }
    return levels;
}

// PackBits codes of the whole strip as one sequence: runs and literals of up
// to 128 bytes that cross rows and bands.
std::vector<uint8_t> PackBitsAcrossRows(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> codes;
    size_t i = 0;
    while (i < bytes.size()) {
        size_t run = 1;
        while (i + run < bytes.size() && run < 128 && bytes[i + run] == bytes[i]) run++;
        if (run >= 3) {
            codes.push_back(static_cast<uint8_t>(257 - run));
            codes.push_back(bytes[i]);
            i += run;
            continue;
        }
        size_t length = 0;
        while (i + length < bytes.size() && length < 128 &&
               !(i + length + 2 < bytes.size() && bytes[i + length] == bytes[i + length + 1] &&
                 bytes[i + length] == bytes[i + length + 2]))
            length++;
        if (length == 0) length = 1;
        codes.push_back(static_cast<uint8_t>(length - 1));
        codes.insert(codes.end(), bytes.begin() + i, bytes.begin() + i + length);
        i += length;
    }
    return codes;
}

std::vector<uint8_t> OneStrip(uint32_t compression, const std::vector<uint8_t> &strip,
                              ByteOrder order = ByteOrder::Little, uint32_t bits = 8,
                              uint32_t samples = 1, uint32_t photometric = 1) {
    TiffBuilder tiff(order);
    AddImage(tiff, ImageSpec(bits == 8 && samples == 1 ? kWidth : kWidth / 2, kHeight)
                       .Bits(bits)
                       .Samples(samples)
                       .Photometric(photometric)
                       .Compression(compression),
             {strip});
    return tiff.Build();
}

std::vector<uint8_t> Pixels(const std::vector<uint8_t> &file, bool extendedAlone, FilterResult *result) {
    BitmapResult record = {nullptr, 0, 0, 0};
    FilterReason reason = FILTER_REASON_NONE;
    const FilterOptions options = {sizeof options, FILTER_OPTION_EXTENDED, 0, 0, 0, nullptr, 0, 0};
    *result = extendedAlone
                  ? ConvertExtendedWithReason(&record, file.data(), (uint32_t)file.size(), &options, &reason)
                  : ConvertBufferToBitmap(&record, file.data(), (uint32_t)file.size());
    std::vector<uint8_t> pixels;
    if (record.bitmap != nullptr) {
        pixels = ReadBitmapPixels(record.bitmap).bytes;
        DeleteObject(record.bitmap);
    }
    return pixels;
}

TEST(BandedStrips, TheClassicReadersBitmapWhateverCrossesABand) {
    const std::vector<uint8_t> levels = Levels();
    std::vector<uint8_t> cut = levels;
    cut.resize(cut.size() * 2 / 3 + 17);   // the data ends inside a band
    struct Case {
        const char *name;
        uint32_t compression;
        std::vector<uint8_t> strip;
    };
    // PackBits as libtiff writes it, row by row: the classic reader reads
    // each row's codes on their own.
    std::vector<uint8_t> rowByRow;
    for (uint32_t y = 0; y < kHeight; y++) {
        const std::vector<uint8_t> row(levels.begin() + (size_t)y * kWidth, levels.begin() + (size_t)(y + 1) * kWidth);
        const std::vector<uint8_t> codes = PackBitsAcrossRows(row);
        rowByRow.insert(rowByRow.end(), codes.begin(), codes.end());
    }
    const Case cases[] = {
        {"stored rows", kCompressionNone, levels},
        {"stored rows the data cuts short", kCompressionNone, cut},
        {"PackBits row by row", kCompressionPackBits, rowByRow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = OneStrip(c.compression, c.strip);
        FilterResult classic = FILTER_OK, banded = FILTER_OK;
        const std::vector<uint8_t> want = Pixels(file, false, &classic);
        const std::vector<uint8_t> got = Pixels(file, true, &banded);
        EXPECT_EQ(banded, classic);
        EXPECT_TRUE(got == want);
    }
}

// The strip's codes as one sequence, runs and literals crossing rows and
// bands (which the classic reader, row by row, refuses): the levels
// themselves, gray as blue, green, red.
TEST(BandedStrips, PackBitsAcrossRowsAndBandsGivesItsLevels) {
    const std::vector<uint8_t> levels = Levels();
    const std::vector<uint8_t> codes = PackBitsAcrossRows(levels);
    FilterResult result = FILTER_OK;
    const std::vector<uint8_t> pixels = Pixels(OneStrip(kCompressionPackBits, codes), true, &result);
    ASSERT_EQ(result, FILTER_OK);
    const size_t stride = ((size_t)kWidth * 3 + 3) & ~size_t{3};
    ASSERT_EQ(pixels.size(), stride * kHeight);
    size_t wrong = 0;
    for (uint32_t y = 0; y < kHeight; y++)
        for (uint32_t x = 0; x < kWidth; x++)
            for (uint32_t c = 0; c < 3; c++)
                wrong += pixels[y * stride + 3 * x + c] != levels[(size_t)y * kWidth + x];
    EXPECT_EQ(wrong, 0u);

    // Codes cut short: the rows after stay zero, and success.
    const std::vector<uint8_t> early(codes.begin(), codes.begin() + codes.size() / 2);
    const std::vector<uint8_t> earlyPixels = Pixels(OneStrip(kCompressionPackBits, early), true, &result);
    EXPECT_EQ(result, FILTER_OK);
    ASSERT_FALSE(earlyPixels.empty());
    EXPECT_EQ(earlyPixels[earlyPixels.size() - 4], 0);
    // A run that passes the strip's last row: damage.
    std::vector<uint8_t> head(levels.begin(), levels.end() - 10);
    std::vector<uint8_t> past = PackBitsAcrossRows(head);
    past.insert(past.end(), {0x81, 0x55});
    Pixels(OneStrip(kCompressionPackBits, past), true, &result);
    EXPECT_EQ(result, FILTER_ERR_BAD_DATA);
}

TEST(BandedStrips, WideSamplesAreLibtiffs) {
    // 16-bit RGBA, 750 x 1000 in one strip of 6 MB, in both byte orders and
    // both codings: only the extended reader reads them.
    std::vector<uint8_t> samples((size_t)kWidth / 2 * kHeight * 8);
    uint32_t seed = 9;
    for (size_t i = 0; i < samples.size(); i++) {
        seed = seed * 1103515245 + 12345;
        samples[i] = (i / 4000) % 2 ? static_cast<uint8_t>(i / 40000) : static_cast<uint8_t>(seed >> 24);
    }
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        for (uint32_t compression : {kCompressionNone, kCompressionPackBits}) {
            SCOPED_TRACE(std::string(order == ByteOrder::Big ? "big" : "little") + "-endian, compression " +
                         std::to_string(compression));
            const std::vector<uint8_t> strip =
                compression == kCompressionNone ? samples : PackBitsAcrossRows(samples);
            TiffBuilder tiff(order);
            AddImage(tiff, ImageSpec(kWidth / 2, kHeight).Bits(16).Samples(4).Photometric(2).Compression(compression),
                     {strip});
            tiff.Short(kExtraSamples, {2});
            const std::vector<uint8_t> file = tiff.Build();
            const std::string path = "banded-" + std::to_string(getpid()) + ".tif";
            ASSERT_TRUE(WriteWholeFile(path, file));
            Picture theirs, ours;
            const bool read = LibtiffRgbaPicture(path, &theirs);
            unlink(path.c_str());
            ASSERT_TRUE(read);
            ASSERT_EQ(ConvertedPicture(file, true, &ours), FILTER_OK);
            EXPECT_EQ(Differences(ours, theirs), "");
        }
    }
}

}  // namespace
