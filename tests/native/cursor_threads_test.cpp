// The cursor under concurrent calls. Win32 keeps the current cursor and the
// display count per thread, so each caller's wait-cursor bracket restores its
// own cursor whatever other threads do meanwhile; the stand-in must too, or
// a caller is left with another thread's wait cursor.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/standin.h"
#include "support/import_records.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"

namespace {

const HANDLE kHost = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(7));

TEST(CursorThreads, EachThreadHasItsOwnCursorAndDisplayCount) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
    ASSERT_NE(arrow, nullptr);
    ASSERT_NE(wait, nullptr);
    SetCursor(arrow);
    int count = standin::CursorDisplayCount();
    HCURSOR seenByOther = arrow;
    int otherCount = -1;
    std::thread other([&] {
        seenByOther = standin::CurrentCursor();
        SetCursor(wait);
        otherCount = ShowCursor(TRUE);
    });
    other.join();
    EXPECT_EQ(seenByOther, nullptr);
    EXPECT_EQ(otherCount, 1);
    EXPECT_EQ(standin::CurrentCursor(), arrow);
    EXPECT_EQ(standin::CursorDisplayCount(), count);
}

TEST(CursorThreads, ConcurrentCallsLeaveEveryCallerItsOwnCursor) {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(64, 48), {std::vector<uint8_t>(64 * 48, 7)});
    const std::vector<uint8_t> image = tiff.Build();
    TempFile file("cursor_threads.tif", image);
    ImportFileSpec spec = SpecFor(file.path);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
    const uint64_t heapBlocks = standin::LiveHeapBlocks();
    const uint64_t gdiObjects = standin::LiveGdiObjects();
    const int kThreads = 8;
    const int kCalls = 100;
    std::atomic<int> failures{0}, cursorsLost{0}, countsLost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            SetCursor(arrow);
            for (int i = 0; i < kCalls; i++) {
                if ((i + t) % 4 == 0) {
                    ImportedPicture picture = UntouchedPicture();
                    if (ImportGR(kHost, &spec, &picture, nullptr) != FILTER_OK) failures++;
                    else DeleteMetaFile(picture.metafile);
                } else {
                    BitmapResult record = {nullptr, 0, 0, 0};
                    ConvertBufToBmp(&record, image.data(), static_cast<uint32_t>(image.size()));
                    if (record.bitmap == nullptr) failures++;
                    else DeleteObject(record.bitmap);
                }
                if (standin::CurrentCursor() != arrow) cursorsLost++;
                if (standin::CursorDisplayCount() != 0) countsLost++;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cursorsLost.load(), 0);
    EXPECT_EQ(countsLost.load(), 0);
    EXPECT_NE(standin::CurrentCursor(), wait);
    EXPECT_EQ(standin::LiveHeapBlocks(), heapBlocks);
    EXPECT_EQ(standin::LiveGdiObjects(), gdiObjects);
}

}  // namespace
