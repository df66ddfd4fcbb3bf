// The reproducers of tests/data/crashers/ through the released DLL, under
// Wine against the real GDI: GetImageInfo and ImportGR give the codes of
// expected.txt, ConvertBufToBmp a bitmap exactly when the conversion
// succeeds, in time. (Natively tests/native/crashers_test.cpp runs them with
// the stand-in's counters.)
#ifdef _WIN32

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/module.h"
#include "support/crasher_table.h"
#include "support/import_records.h"
#include "support/test_files.h"
#include "tifffilter.h"

namespace {

typedef uint16_t(WINAPI *GetImageInfoFunction)(const uint8_t *, uint32_t, uint32_t *, uint32_t *);
typedef uint16_t(WINAPI *ImportGRFunction)(HANDLE, ImportFileSpec *, ImportedPicture *, HANDLE);
typedef uint16_t(WINAPI *ConvertBufToBmpFunction)(BitmapResult *, const uint8_t *, uint32_t);

template <typename Function>
Function Find(HMODULE module, const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

void ExpectCode(const char *call, const std::string &want, FilterResult have) {
    if (want != "-") {
        EXPECT_EQ(ResultCodeName(have), want) << call;
    }
}

TEST(CrashersThroughTheDll, EveryReproducerEndsCleanlyWithItsCodeInTime) {
    std::string error;
    std::vector<Reproducer> table = ReadCrasherTable(&error);
    ASSERT_EQ(error, "");
    HMODULE module = LoadLibraryA(TIFFFILTER_DLL_NAME);
    ASSERT_NE(module, nullptr);
    auto getImageInfo = Find<GetImageInfoFunction>(module, "GetImageInfo");
    auto convert = Find<ConvertBufToBmpFunction>(module, "ConvertBufToBmp");
    auto importGR = Find<ImportGRFunction>(module, "ImportGR");
    ASSERT_TRUE(getImageInfo != nullptr && convert != nullptr && importGR != nullptr);
    for (const Reproducer &r : table) {
        SCOPED_TRACE("expected.txt line " + std::to_string(r.line) + ": " + r.file);
        std::string path = CrasherFolder() + r.file;
        std::vector<uint8_t> bytes = ReadWholeFile(path);
        ASSERT_FALSE(bytes.empty()) << "cannot read " << path;
        uint32_t size = static_cast<uint32_t>(bytes.size());

        auto start = std::chrono::steady_clock::now();
        uint32_t dimensions[2];
        uint32_t dpi;
        FilterResult info = getImageInfo(bytes.data(), size, dimensions, &dpi);
        BitmapResult record = {nullptr, 0, 0, 0};
        convert(&record, bytes.data(), size);
        ImportFileSpec spec = SpecFor(path);
        ImportedPicture picture = UntouchedPicture();
        FilterResult import = importGR(reinterpret_cast<HANDLE>(1), &spec, &picture, nullptr);
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);

        ExpectCode("GetImageInfo", r.info, info);
        if (r.convert != "-") {
            EXPECT_EQ(record.bitmap != nullptr, r.convert == "FILTER_OK");
        }
        if (record.bitmap != nullptr) {
            EXPECT_TRUE(DeleteObject(record.bitmap));
        }
        ExpectCode("ImportGR", r.import, import);
        if (import == FILTER_OK) {
            EXPECT_TRUE(DeleteMetaFile(picture.metafile));
        }
        EXPECT_LE(elapsed.count(), r.milliseconds);
    }
    FreeLibrary(module);
}

}  // namespace

#endif
