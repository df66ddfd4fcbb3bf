// Conversions from eight threads at once, through every reader: each call
// gives the pixels it gives alone, and nothing is left behind. Run under
// ThreadSanitizer too (docs/testing.md), which then watches the codecs and
// the libraries they wrap for data shared between calls.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/standin.h"
#include "support/bitmap_pixels.h"
#include "support/lzw_encoder.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "tifffilter.h"

namespace {

struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool extended;
    uint16_t result;                // alone
    std::vector<uint8_t> pixels;    // alone; empty without a bitmap
};

uint16_t Convert(const Case &c, std::vector<uint8_t> *pixels) {
    const FilterOptions options = {sizeof(FilterOptions), c.extended ? FILTER_OPTION_EXTENDED : 0u, 0, 0, 0, nullptr, 0, 0};
    BitmapResult record = {nullptr, 0, 0, 0};
    const uint16_t result = ConvertBufToBmpEx(&record, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                                              &options);
    pixels->clear();
    if (record.bitmap != nullptr) {
        *pixels = ReadBitmapPixels(record.bitmap).bytes;
        DeleteObject(record.bitmap);
    }
    return result;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto add = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        if (bytes.empty()) return;
        for (bool extended : {false, true}) cases.push_back({name, bytes, extended, 0, {}});
    };
    // JPEG and Deflate in strips and tiles, from the fuzz seeds.
    const std::string seeds = std::string(TIFFFILTER_SOURCE_DIR) + "/tests/fuzz/seeds/";
    for (const char *name : {"jpeg-rgb-strips.tif", "jpeg-ycbcr-tiles.tif", "deflate-tiles.tif",
                             "deflate-predictor.tif"})
        add(name, ReadWholeFile(seeds + name));
    // CCITT T.6, old JPEG, 16 bits, alpha, from the peer corpus when it is there.
    const std::string corpus = std::string(TIFFFILTER_CORPUS_DIR) + "/libtiff/";
    for (const char *name : {"testfax4.tiff", "testfax3_bug54_1dnoEOL.tif", "quad-tile.jpg.tiff",
                             "ojpeg_zackthecat_subsamp22_single_strip.tiff", "rgb-3c-16b.tiff",
                             "minisblack-2c-8b-alpha.tiff", "palette-1c-4b.tiff"})
        add(name, ReadWholeFile(corpus + name));
    // The classic codecs: LZW and a damaged LZW strip.
    std::vector<uint8_t> gray(96 * 40);
    for (size_t i = 0; i < gray.size(); i++) gray[i] = static_cast<uint8_t>(i * 13 / 7);
    TiffBuilder lzw;
    AddImage(lzw, ImageSpec(96, 40).Compression(5), {PackLzwCodes(EncodeLzwCodes(gray))});
    add("lzw", lzw.Build());
    TiffBuilder damaged;
    AddImage(damaged, ImageSpec(96, 40).Compression(5), {PackLzwCodes({kClear, 4000, kEnd})});
    add("damaged lzw", damaged.Build());
    return cases;
}

TEST(ConvertThreads, EightThreadsGiveEveryCallThePixelsItGivesAlone) {
    std::vector<Case> cases = Cases();
    ASSERT_GE(cases.size(), 12u);
    for (Case &c : cases) c.result = Convert(c, &c.pixels);
    const uint64_t heapBlocks = standin::LiveHeapBlocks();
    const uint64_t gdiObjects = standin::LiveGdiObjects();
    const int kThreads = 8;
    const int kRounds = 6;
    std::atomic<int> differences{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> pixels;
            for (int round = 0; round < kRounds; round++) {
                for (size_t i = 0; i < cases.size(); i++) {
                    const Case &c = cases[(i + t * 3) % cases.size()];
                    if (Convert(c, &pixels) != c.result || pixels != c.pixels) differences++;
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(differences.load(), 0);
    EXPECT_EQ(standin::LiveHeapBlocks(), heapBlocks);
    EXPECT_EQ(standin::LiveGdiObjects(), gdiObjects);
    // The table holds conversions that succeed and one that fails.
    int succeeded = 0;
    for (const Case &c : cases) succeeded += c.result == FILTER_OK;
    EXPECT_GE(succeeded, 8);
    EXPECT_LT(succeeded, static_cast<int>(cases.size()));
}

}  // namespace
