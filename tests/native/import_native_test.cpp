// ImportGR on every path, watched through the stand-in: the cursor is back,
// no heap block, file, global block or GDI object outlives the call but the
// metafile it hands over, and each failure of the system gives its result.
#include <fcntl.h>
#include <sys/resource.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/render.h"
#include "filter/test_hooks.h"
#include "platform/posix/metafile.h"
#include "platform/posix/objects.h"
#include "platform/posix/standin.h"
#include "support/allocation_sweep.h"
#include "support/import_records.h"
#include "support/sanitizer.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "support/wmf_records.h"
#include "support/work_clock.h"

namespace {

using standin::GdiFailure;

const HANDLE kHost = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(7));

uint64_t LiveOfKind(standin::ObjectKind kind) {
    // The count takes a plain function, so the kind travels in a static.
    static standin::ObjectKind wanted;
    wanted = kind;
    return standin::CountLiveObjects([](standin::ObjectKind k) { return k == wanted; });
}

struct Snapshot {
    int displayCount;
    HCURSOR cursor;
    uint64_t heapBlocks, gdiObjects, files, globals;
};

Snapshot Take() {
    return {standin::CursorDisplayCount(), standin::CurrentCursor(), standin::LiveHeapBlocks(),
            standin::LiveGdiObjects(), LiveOfKind(standin::ObjectKind::File),
            LiveOfKind(standin::ObjectKind::Global)};
}

void ExpectSame(const Snapshot &have, const Snapshot &want) {
    EXPECT_EQ(have.displayCount, want.displayCount);
    EXPECT_EQ(have.cursor, want.cursor);
    EXPECT_EQ(have.heapBlocks, want.heapBlocks);
    EXPECT_EQ(have.gdiObjects, want.gdiObjects);
    EXPECT_EQ(have.files, want.files);
    EXPECT_EQ(have.globals, want.globals);
}

// 24-bit RGB, 3 x 2, 72 dpi.
std::vector<uint8_t> RgbImage() {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(3, 2).Rgb(),
             {{255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 250, 128, 7, 60, 70, 80}});
    tiff.Rational(kXResolution, 72, 1);
    return tiff.Build();
}

enum class Arm {
    Nothing, ShortHeaderRead, ShortRead, NoFileBuffer, NoRecording, NoMemoryDc, NoSelect, NoBlit, NoPalette, NoClose,
    FaultAfterRead, FaultWhileRecording, FaultWhileReleasing, FaultInConversion,
};

void ArmFor(Arm arm) {
    switch (arm) {
    case Arm::Nothing: break;
    case Arm::ShortHeaderRead: standin::LimitNextFileRead(4); break;
    // The read after the header's: the rest of the file.
    case Arm::ShortRead: standin::LimitNextFileRead(10, 1); break;
    case Arm::NoFileBuffer: standin::FailHeapAllocation(1); break;
    case Arm::NoRecording: standin::FailNextGdiCall(GdiFailure::CreateMetaFile); break;
    case Arm::NoMemoryDc: standin::FailNextGdiCall(GdiFailure::CreateCompatibleDC); break;
    case Arm::NoSelect: standin::FailNextGdiCall(GdiFailure::SelectObject); break;
    case Arm::NoBlit: standin::FailNextGdiCall(GdiFailure::BitBlt); break;
    case Arm::NoPalette: standin::FailNextGdiCall(GdiFailure::CreatePalette); break;
    case Arm::NoClose: standin::FailNextGdiCall(GdiFailure::CloseMetaFile); break;
    case Arm::FaultAfterRead: ArmTestFault(TEST_FAULT_IMPORT_READ); break;
    case Arm::FaultWhileRecording: ArmTestFault(TEST_FAULT_RENDER_RECORD); break;
    case Arm::FaultWhileReleasing: ArmTestFault(TEST_FAULT_RENDER_RELEASE); break;
    case Arm::FaultInConversion: ArmTestFault(TEST_FAULT_CONVERT_DECODE); break;
    }
}

void Disarm() {
    standin::LimitNextFileRead(~0u);
    standin::FailHeapAllocation(0);
    standin::FailNextGdiCall(GdiFailure::None);
    ArmTestFault(TEST_FAULT_NONE, 0);
}

// What the host finds in its record afterwards.
enum class Picture { Untouched, BoundsOnly, NullMetafile, Complete };

TEST(ImportNative, EveryPathReleasesEverythingAndRestoresTheCursor) {
    struct Case {
        const char *name;
        bool host;
        std::vector<uint8_t> bytes;
        Arm arm;
        FilterResult want;
        Picture picture;
    };
    std::vector<uint8_t> valid = RgbImage();
    std::vector<uint8_t> wrongVersion = valid;
    wrongVersion[2] = 43;
    const Case cases[] = {
        {"zero host handle", false, valid, Arm::Nothing, FILTER_ERR_UNRECOGNIZED, Picture::Untouched},
        {"8-byte file", true, {'M', 'M', 0, 42, 0, 0, 0, 8}, Arm::Nothing, FILTER_ERR_UNRECOGNIZED,
         Picture::Untouched},
        {"not a TIFF", true, std::vector<uint8_t>(64, 'B'), Arm::Nothing, FILTER_ERR_UNRECOGNIZED,
         Picture::Untouched},
        {"refused by the reader", true, wrongVersion, Arm::Nothing, FILTER_ERR_UNRECOGNIZED,
         Picture::Untouched},
        {"short read of the header", true, valid, Arm::ShortHeaderRead, FILTER_ERR_BAD_DATA,
         Picture::Untouched},
        {"short read", true, valid, Arm::ShortRead, FILTER_ERR_BAD_DATA, Picture::Untouched},
        {"no file buffer", true, valid, Arm::NoFileBuffer, FILTER_ERR_NO_MEMORY, Picture::Untouched},
        {"no recording", true, valid, Arm::NoRecording, FILTER_ERR_UNRECOGNIZED, Picture::BoundsOnly},
        {"no memory DC", true, valid, Arm::NoMemoryDc, FILTER_ERR_NO_MEMORY, Picture::BoundsOnly},
        // Nothing of the picture would be recorded: the recording goes.
        {"bitmap not selected", true, valid, Arm::NoSelect, FILTER_ERR_NO_MEMORY, Picture::BoundsOnly},
        {"bitmap not blitted", true, valid, Arm::NoBlit, FILTER_ERR_NO_MEMORY, Picture::BoundsOnly},
        {"closing yields nothing", true, valid, Arm::NoClose, FILTER_ERR_NO_MEMORY,
         Picture::NullMetafile},
        {"no palette", true, valid, Arm::NoPalette, FILTER_OK, Picture::Complete},
        {"fault after the read", true, valid, Arm::FaultAfterRead, FILTER_ERR_FAULT,
         Picture::Untouched},
        {"fault while recording", true, valid, Arm::FaultWhileRecording, FILTER_ERR_FAULT,
         Picture::BoundsOnly},
        {"fault while releasing", true, valid, Arm::FaultWhileReleasing, FILTER_OK,
         Picture::Complete},
        {"fault in the conversion", true, valid, Arm::FaultInConversion, FILTER_ERR_UNRECOGNIZED,
         Picture::Untouched},
        {"success", true, valid, Arm::Nothing, FILTER_OK, Picture::Complete},
    };
    HCURSOR hostCursor = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(hostCursor, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file("import_native_path.tif", c.bytes);
        ImportFileSpec spec = SpecFor(file.path);
        ImportedPicture picture = UntouchedPicture();
        SetCursor(hostCursor);
        Snapshot before = Take();
        ArmFor(c.arm);
        FilterResult result = ImportGR(c.host ? kHost : nullptr, &spec, &picture, nullptr);
        Disarm();
        EXPECT_EQ(result, c.want);
        Snapshot after = Take();
        EXPECT_EQ(after.cursor, hostCursor);

        ImportedPicture pattern = UntouchedPicture();
        bool metafileUntouched = memcmp(&picture.metafile, &pattern.metafile, sizeof picture.metafile) == 0;
        bool boundsUntouched = memcmp(&picture.bounds, &pattern.bounds,
                                      sizeof picture - offsetof(ImportedPicture, bounds)) == 0;
        switch (c.picture) {
        case Picture::Untouched:
            EXPECT_TRUE(metafileUntouched);
            EXPECT_TRUE(boundsUntouched);
            break;
        case Picture::BoundsOnly:
        case Picture::NullMetafile:
        case Picture::Complete:
            EXPECT_EQ(picture.bounds.left, 0);
            EXPECT_EQ(picture.bounds.top, 0);
            EXPECT_EQ(picture.bounds.right, 3);
            EXPECT_EQ(picture.bounds.bottom, 2);
            EXPECT_EQ(picture.unitsPerInch, 72);
            if (c.picture == Picture::BoundsOnly) {
                EXPECT_TRUE(metafileUntouched);
            }
            if (c.picture == Picture::NullMetafile) {
                EXPECT_EQ(picture.metafile, nullptr);
            }
            break;
        }
        if (c.picture == Picture::Complete) {
            // The metafile is the one object left, until the host deletes it.
            ASSERT_NE(picture.metafile, nullptr);
            EXPECT_EQ(after.gdiObjects, before.gdiObjects + 1);
            EXPECT_TRUE(DeleteMetaFile(picture.metafile));
            after = Take();
        }
        ExpectSame(after, before);
    }
}

// Without its palette the recording is the picture alone.
TEST(ImportNative, WithoutAPaletteOnlyThePictureIsRecorded) {
    TempFile file("import_native_nopalette.tif", RgbImage());
    ImportFileSpec spec = SpecFor(file.path);
    ImportedPicture picture = UntouchedPicture();
    standin::FailNextGdiCall(GdiFailure::CreatePalette);
    ASSERT_EQ(ImportGR(kHost, &spec, &picture, nullptr), FILTER_OK);
    Wmf wmf;
    ASSERT_EQ(ParseWmf(MetafileBytes(picture.metafile), &wmf), "");
    std::vector<uint16_t> functions;
    for (const WmfRecord &r : wmf.records) functions.push_back(r.function);
    EXPECT_TRUE(functions == (std::vector<uint16_t>{0x0107, 0x020B, 0x020C, 0x0940, 0x0000}));
    EXPECT_EQ(wmf.objects, 0);
    EXPECT_TRUE(DeleteMetaFile(picture.metafile));
}

// Each heap allocation of an import made to fail in turn: the file buffer
// gives FILTER_ERR_NO_MEMORY, any block of the conversion
// FILTER_ERR_UNRECOGNIZED, the halftone palette's block a picture without
// palette. Nothing is left behind.
TEST(ImportNative, EveryAllocationFailureIsCleanlyReported) {
    TempFile file("import_native_sweep.tif", RgbImage());
    ImportFileSpec spec = SpecFor(file.path);
    ImportedPicture picture = UntouchedPicture();
    Snapshot before;
    uint64_t allocations = SweepAllocationFailures(
        [&] {
            before = Take();
            picture = UntouchedPicture();
        },
        [&] { return ImportGR(kHost, &spec, &picture, nullptr); },
        [&](uint64_t nth, uint64_t count, FilterResult result) {
            SCOPED_TRACE(testing::Message() << "allocation " << nth << " of " << count);
            FilterResult want = nth == 0 || nth == count ? FILTER_OK
                                : nth == 1               ? FILTER_ERR_NO_MEMORY
                                                         : FILTER_ERR_UNRECOGNIZED;
            EXPECT_EQ(result, want);
            if (result == FILTER_OK) {
                EXPECT_TRUE(DeleteMetaFile(picture.metafile));
            }
            if (nth != 0) ExpectSame(Take(), before);
        });
    EXPECT_GE(allocations, 3u);
}

// Handle values of the stand-in grow with every object it makes, so the gap
// between two probes counts what was made in between.
uintptr_t Probe() {
    HDC dc = CreateCompatibleDC(nullptr);
    DeleteDC(dc);
    return reinterpret_cast<uintptr_t>(dc);
}

TEST(ImportNative, ZeroHostHandleOpensNoFileAndTakesNothing) {
    TempFile file("import_native_zerohost.tif", RgbImage());
    ImportFileSpec spec = SpecFor(file.path);
    ImportedPicture picture = UntouchedPicture();
    uint64_t allocations = standin::HeapAllocationAttempts();
    uintptr_t first = Probe();
    EXPECT_EQ(ImportGR(nullptr, &spec, &picture, nullptr), FILTER_ERR_UNRECOGNIZED);
    uintptr_t second = Probe();
    uintptr_t idle = Probe() - second;
    EXPECT_EQ(second - first, idle);
    EXPECT_EQ(standin::HeapAllocationAttempts(), allocations);
    // The probe sees an import that does open the file.
    uintptr_t third = Probe();
    ASSERT_EQ(ImportGR(kHost, &spec, &picture, nullptr), FILTER_OK);
    EXPECT_GT(Probe() - third, idle);
    DeleteMetaFile(picture.metafile);
}

TEST(ImportNative, EightByteFileIsNotRead) {
    TempFile file("import_native_eight.tif", {'I', 'I', 42, 0, 8, 0, 0, 0});
    ImportFileSpec spec = SpecFor(file.path);
    ImportedPicture picture = UntouchedPicture();
    uint64_t allocations = standin::HeapAllocationAttempts();
    // Armed and left armed: a read would use it up.
    standin::LimitNextFileRead(0);
    EXPECT_EQ(ImportGR(kHost, &spec, &picture, nullptr), FILTER_ERR_UNRECOGNIZED);
    EXPECT_EQ(standin::HeapAllocationAttempts(), allocations);
    TempFile probe("import_native_eightprobe.tif", RgbImage());
    ImportFileSpec probeSpec = SpecFor(probe.path);
    EXPECT_EQ(ImportGR(kHost, &probeSpec, &picture, nullptr), FILTER_ERR_BAD_DATA)
        << "the read limit was still armed";
    standin::LimitNextFileRead(~0u);
}

// A file of 4 GiB or more cannot be held in memory: refused before any buffer
// is taken, not read as the low 32 bits of its size.
TEST(ImportNative, FileOfFourGibibytesOrMoreIsTooLargeForMemory) {
    TempFile file("import_native_huge.tif", {});
    int descriptor = open(file.path.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    int truncated = ftruncate(descriptor, (off_t)(4ull << 30) + 100);
    close(descriptor);
    if (truncated != 0) GTEST_SKIP() << "no sparse file of 4 GiB here";
    ImportFileSpec spec = SpecFor(file.path);
    ImportedPicture picture = UntouchedPicture();
    Snapshot before = Take();
    uint64_t allocations = standin::HeapAllocationAttempts();
    EXPECT_EQ(ImportGR(kHost, &spec, &picture, nullptr), FILTER_ERR_NO_MEMORY);
    EXPECT_EQ(standin::HeapAllocationAttempts(), allocations);
    ExpectSame(Take(), before);
}

// ImportGR looks at the header's 8 bytes before it reads the rest: a header
// that the conversion refuses ends the import there. Its code must be the
// one of reading the whole file and rendering it, for every header: the
// table crosses byte orders, versions and first-directory offsets over a
// valid image. Where the header refuses the file, the read of the rest is
// sabotaged, to show that it is never made.
TEST(ImportNative, TheHeaderDecidesAsTheWholeFileWould) {
    const std::vector<uint8_t> valid = RgbImage();
    const uint32_t size = static_cast<uint32_t>(valid.size());
    const uint32_t validOffset = valid[4] | valid[5] << 8 | valid[6] << 16 | (uint32_t)valid[7] << 24;
    const char *orders[] = {"II", "MM", "IM", "MI", "BM", "\0\0"};
    const uint16_t versions[] = {42, 43, 0, 0x2A00, 0xFFFF};
    const uint32_t offsets[] = {0,        4,        7,    8,    validOffset, size - 3,
                                size - 2, size - 1, size, 0x80000000u, 0xFFFFFFFFu};
    int refused = 0, read = 0;
    for (const char *order : orders) {
        for (uint16_t version : versions) {
            for (uint32_t offset : offsets) {
                std::vector<uint8_t> file = valid;
                file[0] = order[0];
                file[1] = order[1];
                // The header's numbers in the order its mark announces
                // (little-endian for every other mark).
                bool big = order[0] == 'M' && order[1] == 'M';
                for (int i = 0; i < 2; i++) file[2 + i] = static_cast<uint8_t>(version >> (big ? 8 - 8 * i : 8 * i));
                for (int i = 0; i < 4; i++)
                    file[4 + i] = static_cast<uint8_t>(offset >> (big ? 24 - 8 * i : 8 * i));
                SCOPED_TRACE(std::string(order, 2) + " version " + std::to_string(version) + " offset " +
                             std::to_string(offset));
                ImportedPicture whole = UntouchedPicture();
                FilterResult want = RenderToMetafile(file.data(), size, &whole);
                if (whole.metafile != nullptr) DeleteMetaFile(whole.metafile);

                TempFile path("import_native_header.tif", file);
                ImportFileSpec spec = SpecFor(path.path);
                ImportedPicture picture = UntouchedPicture();
                Snapshot before = Take();
                FilterResult have = ImportGR(kHost, &spec, &picture, nullptr);
                EXPECT_EQ(have, want);
                EXPECT_EQ(memcmp(&picture.bounds, &whole.bounds, sizeof picture.bounds), 0);
                if (picture.metafile != nullptr) DeleteMetaFile(picture.metafile);
                ExpectSame(Take(), before);

                // With the read after the header's cut to nothing: only a
                // header that refuses the file is answered without it.
                bool headerRefuses = !(big || (order[0] == 'I' && order[1] == 'I')) || version != 42 ||
                                     offset < 8 || offset > size - 2;
                standin::LimitNextFileRead(0, 1);
                picture = UntouchedPicture();
                have = ImportGR(kHost, &spec, &picture, nullptr);
                standin::LimitNextFileRead(~0u);
                EXPECT_EQ(have, headerRefuses ? FILTER_ERR_UNRECOGNIZED : FILTER_ERR_BAD_DATA);
                if (picture.metafile != nullptr) DeleteMetaFile(picture.metafile);
                (headerRefuses ? refused : read)++;
            }
        }
    }
    // Both roads are taken.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

// 3 GB of zeros: refused from its first 8 bytes, at once, with nothing but the
// file buffer's untouched pages taken.
TEST(ImportNative, ThreeGigabytesOfZerosAreRefusedAtOnce) {
    TempFile file("import_native_zeros.tif", {});
    int descriptor = open(file.path.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    int truncated = ftruncate(descriptor, (off_t)3000000000ull);
    close(descriptor);
    if (truncated != 0) GTEST_SKIP() << "no sparse file of 3 GB here";
    ImportFileSpec spec = SpecFor(file.path);
    ImportedPicture picture = UntouchedPicture();
    Snapshot before = Take();
    CpuStopwatch watch;
    FilterResult result = ImportGR(kHost, &spec, &picture, nullptr);
    const long elapsed = watch.Milliseconds();
    // A heap that cannot give 3 GB refuses the file before it is read.
    if (result != FILTER_ERR_NO_MEMORY) {
        EXPECT_EQ(result, FILTER_ERR_UNRECOGNIZED);
    }
    EXPECT_LE(elapsed, ScaledBound(500));
    ExpectSame(Take(), before);
}

#ifndef TIFFFILTER_ADDRESS_SANITIZER
// Imports the file with the address space limited to what the process has
// now, the bitmap and some slack: room for the bitmap, not for its copy inside
// the metafile. Ends the process: 0 when the import failed with
// FILTER_ERR_NO_MEMORY and left nothing behind.
void ImportUnderMemoryLimit(const std::string &path, uint64_t bitmapBytes) {
    long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) _exit(10);
    fclose(statm);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + bitmapBytes + (24u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    ImportFileSpec spec = SpecFor(path);
    Snapshot before = Take();
    ImportedPicture picture = UntouchedPicture();
    FilterResult result = ImportGR(kHost, &spec, &picture, nullptr);
    Snapshot after = Take();
    if (result == FILTER_OK) _exit(1);
    if (result != FILTER_ERR_NO_MEMORY) _exit(2);
    const ImportedPicture pattern = UntouchedPicture();
    if (memcmp(&picture.metafile, &pattern.metafile, sizeof picture.metafile) != 0) _exit(3);
    if (after.gdiObjects != before.gdiObjects || after.heapBlocks != before.heapBlocks) _exit(4);
    _exit(0);
}
#endif

// Under a memory limit that holds the bitmap but not its copy inside the
// metafile, the BitBlt fails for want of memory: the import fails with
// FILTER_ERR_NO_MEMORY and leaves nothing, instead of handing over a
// metafile without the picture. The import runs in a freshly started copy
// of this program, whose address space alone is limited and holds no memory
// that earlier tests freed.
TEST(ImportNative, BitmapThatFitsWhileItsRecordingDoesNotIsRefused) {
#ifdef TIFFFILTER_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer's shadow memory defeats an address-space limit";
#else
    // 4000 x 4000 bilevel, white: a 48 MB bitmap from a file of 28 KB.
    const uint32_t side = 4000;
    TempFile file("import_native_limit.tif", BuildFilledBilevelImage(side, side, 0, side));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ImportUnderMemoryLimit(file.path, static_cast<uint64_t>(side) * 3 * side),
                testing::ExitedWithCode(0), "")
        << "1: success without the picture, 2: another code, 3: a metafile handed over, "
           "4: objects left, 10 and 11: no limit could be set";
#endif
}

TEST(ImportNative, FilterInfoWithoutBlockOutLeavesNoBlock) {
    uint64_t before = LiveOfKind(standin::ObjectKind::Global);
    EXPECT_EQ(GetFilterInfo(0, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(LiveOfKind(standin::ObjectKind::Global), before);
    HANDLE block = nullptr;
    EXPECT_EQ(GetFilterInfo(0, nullptr, &block, nullptr), 2);
    EXPECT_EQ(LiveOfKind(standin::ObjectKind::Global), before + 1);
    GlobalFree(block);
}

}  // namespace
