// A picture whose bitmap fits a 32-bit process but whose copy inside the
// metafile may not: a valid 13,500 x 13,500 bilevel TIFF, imported through the
// released DLL. Its 24-bit bitmap takes 547 MB and the BitBlt record another
// 547 MB, so the recording can fail after the bitmap was made. The import
// must then fail with FILTER_ERR_NO_MEMORY and release everything; when it
// succeeds, the metafile must hold the whole bitmap. A metafile without the
// picture must never pass for it.
#include <stdio.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/loaded_filter.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "tifffilter.h"

namespace {

const uint32_t kSide = 13500;

TEST(LargeImport, RecordedWholeOrRefusedWithNoMemory) {
    LoadedFilter filter;
    ASSERT_NE(filter.module, nullptr);
    auto importGR = Find<ImportGRFunction>(filter.module, "ImportGR");
    auto convert = Find<ConvertBufToBmpFunction>(filter.module, "ConvertBufToBmp");
    ASSERT_NE(importGR, nullptr);
    ASSERT_NE(convert, nullptr);

    // Stripes of 4 pixels, in a file of 378 KB.
    std::vector<uint8_t> image = BuildFilledBilevelImage(kSide, kSide, 0x0F, kSide);
    TempFile file("large_import_test.tif", image);
    ImportFileSpec spec;
    memset(&spec, 0, sizeof spec);
    snprintf(spec.path, sizeof spec.path, "%s", file.path.c_str());
    ImportedPicture picture;
    memset(&picture, 0xAB, sizeof picture);
    const HMETAFILE untouched = picture.metafile;
    uint16_t result = importGR(reinterpret_cast<HANDLE>(1), &spec, &picture, nullptr);

    const uint64_t bitmapBytes = static_cast<uint64_t>((kSide * 3 + 3) / 4 * 4) * kSide;
    if (result == FILTER_OK) {
        printf("recorded: metafile of %u bytes\n", GetMetaFileBitsEx(picture.metafile, 0, nullptr));
        ASSERT_NE(picture.metafile, nullptr);
        EXPECT_GT(GetMetaFileBitsEx(picture.metafile, 0, nullptr), bitmapBytes);
        EXPECT_TRUE(DeleteMetaFile(picture.metafile));
    } else {
        printf("refused with %u\n", result);
        EXPECT_EQ(result, FILTER_ERR_NO_MEMORY);
        EXPECT_EQ(picture.metafile, untouched) << "a refused picture leaves no metafile";
        EXPECT_EQ(picture.bounds.right, static_cast<LONG>(kSide));
        EXPECT_EQ(picture.bounds.bottom, static_cast<LONG>(kSide));
    }
    // Nothing of the import holds memory any longer: the bitmap alone fits again.
    BitmapResult record;
    memset(&record, 0, sizeof record);
    convert(&record, image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_NE(record.bitmap, nullptr) << "the import left too little memory for the bitmap";
    EXPECT_TRUE(DeleteObject(record.bitmap));
}

}  // namespace
