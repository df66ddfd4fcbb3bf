// Faults caught in the middle of a call leave nothing behind: files whose
// bytes end in memory that cannot be read (the host's buffer is shorter than
// the size it gives), so that the call faults while a directory array is
// being filled or while a decoder reads its strip, 10,000 times over. Under
// Wine the calls go through the DLL, in this build's width, and the heap is
// measured over every heap of the process; natively the stand-in counts the
// filter's live blocks.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/loaded_filter.h"
#include "support/lzw_encoder.h"
#include "support/tiff_builder.h"
#include "tifffilter.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>

#include "platform/posix/standin.h"
#endif

namespace {

// Two pages, the second unreadable: bytes placed to end at the first page's
// end run into the second.
struct GuardedBytes {
    uint8_t *start = nullptr;
    size_t page = 0;
    GuardedBytes() {
#ifdef _WIN32
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        page = system.dwPageSize;
        start = static_cast<uint8_t *>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        if (start != nullptr && !VirtualProtect(start + page, page, PAGE_NOACCESS, &old)) start = nullptr;
#else
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        start = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t *>(mapped);
        if (start != nullptr && mprotect(start + page, page, PROT_NONE) != 0) start = nullptr;
#endif
    }
    ~GuardedBytes() {
        if (start == nullptr) return;
#ifdef _WIN32
        VirtualFree(start, 0, MEM_RELEASE);
#else
        munmap(start, 2 * page);
#endif
    }
    // The file's first `readable` bytes, ending where the unreadable page
    // begins; the rest of the file is not there.
    const uint8_t *Place(const std::vector<uint8_t> &file, size_t readable) {
        uint8_t *at = start + page - readable;
        memcpy(at, file.data(), readable);
        return at;
    }
};

// What the process's heaps hold: under Wine every busy byte of every heap;
// natively the filter's live blocks.
uint64_t HeapInUse() {
#ifdef _WIN32
    HANDLE heaps[256];
    DWORD count = GetProcessHeaps(256, heaps);
    uint64_t bytes = 0;
    for (DWORD i = 0; i < count && i < 256; i++) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return bytes;
#else
    return standin::LiveHeapBlocks();
#endif
}

// A file with one part appended after its directory (which TiffBuilder
// writes last): the value array or strip at `tail`, pointed at by the entry
// `build` adds for the tail's offset.
template <typename Build>
std::vector<uint8_t> WithTail(const std::vector<uint8_t> &tail, Build build) {
    TiffBuilder probe;
    build(probe, 0u);
    const uint32_t at = static_cast<uint32_t>(probe.Build().size());
    TiffBuilder tiff;
    build(tiff, at);
    std::vector<uint8_t> file = tiff.Build();
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// One 8-bit gray strip of `width` x `height` at `at`, entries in ascending order.
void GrayStripEntries(TiffBuilder &t, uint32_t width, uint32_t height, uint32_t compression,
                      uint32_t at, uint32_t bytes) {
    t.Long(kImageWidth, {width}).Long(kImageLength, {height}).Short(kBitsPerSample, {8});
    t.Short(kCompression, {compression}).Short(kPhotometric, {1});
    t.Long(kStripOffsets, {at}).Short(kSamplesPerPixel, {1}).Long(kRowsPerStrip, {height});
    t.Long(kStripByteCounts, {bytes});
}

struct FaultingFile {
    const char *what;
    std::vector<uint8_t> bytes;
    size_t readable;   // bytes before the unreadable page
    bool extended;     // through ConvertBufToBmpEx with the extended reader
    uint32_t threads = 0;   // its FilterOptions::threads
};

std::vector<FaultingFile> FaultingFiles() {
    std::vector<FaultingFile> files;
    // 8-bit palette: its ColorMap of 768 SHORTs is read into an array of
    // 3,072 bytes, the fault a quarter of the way through it.
    std::vector<uint8_t> colorMap(1536, 0x40);
    files.push_back({"ColorMap", WithTail(colorMap, [](TiffBuilder &t, uint32_t at) {
                         AddImage(t, ImageSpec(16, 16).Bits(8).Photometric(3), {std::vector<uint8_t>(256)});
                         t.RawEntry(kColorMap, kTypeShort, 768, at);
                     }), 0, false});
    files.back().readable = files.back().bytes.size() - colorMap.size() + 400;

    // LZW: the decoder's table and strip buffer are taken before its codes
    // run into the unreadable page.
    std::vector<uint8_t> pixels(64 * 64);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 31 / 7);
    const std::vector<uint8_t> lzw = EncodeLzw(pixels);
    files.push_back({"LZW strip", WithTail(lzw, [&](TiffBuilder &t, uint32_t at) {
                         GrayStripEntries(t, 64, 64, 5, at, static_cast<uint32_t>(lzw.size()));
                     }), 0, false});
    files.back().readable = files.back().bytes.size() - lzw.size() / 2;

    // Deflate, extended reader: the inflater's state is taken first.
    uLongf size = compressBound(static_cast<uLong>(pixels.size()));
    std::vector<uint8_t> deflated(size);
    compress2(deflated.data(), &size, pixels.data(), static_cast<uLong>(pixels.size()), 1);
    deflated.resize(size);
    files.push_back({"Deflate strip", WithTail(deflated, [&](TiffBuilder &t, uint32_t at) {
                         GrayStripEntries(t, 64, 64, 8, at, static_cast<uint32_t>(deflated.size()));
                     }), 0, true});
    files.back().readable = files.back().bytes.size() - deflated.size() / 2;

    // Deflate in eight strips on four threads, bits stored least significant
    // first: the worker that meets the unreadable page faults on its own
    // thread, while it turns the strip's bits into a copy of its own.
    std::vector<uint8_t> strips;
    std::vector<uint32_t> starts, counts;
    for (uint32_t strip = 0; strip < 8; strip++) {
        std::vector<uint8_t> rows(pixels.begin() + strip * 512, pixels.begin() + strip * 512 + 512);
        uLongf length = compressBound(static_cast<uLong>(rows.size()));
        std::vector<uint8_t> stream(length);
        compress2(stream.data(), &length, rows.data(), static_cast<uLong>(rows.size()), 1);
        starts.push_back(static_cast<uint32_t>(strips.size()));
        counts.push_back(static_cast<uint32_t>(length));
        for (uLongf i = 0; i < length; i++) {
            uint8_t turned = 0;
            for (int bit = 0; bit < 8; bit++) turned |= ((stream[i] >> bit) & 1) << (7 - bit);
            strips.push_back(turned);
        }
    }
    files.push_back({"Deflate strips on threads", WithTail(strips, [&](TiffBuilder &t, uint32_t at) {
                         std::vector<uint32_t> offsets;
                         for (uint32_t start : starts) offsets.push_back(at + start);
                         t.Long(kImageWidth, {64}).Long(kImageLength, {64}).Short(kBitsPerSample, {8});
                         t.Short(kCompression, {8}).Short(kPhotometric, {1}).Short(kFillOrder, {2});
                         t.Long(kStripOffsets, offsets).Short(kSamplesPerPixel, {1}).Long(kRowsPerStrip, {8});
                         t.Long(kStripByteCounts, counts);
                     }), 0, true, 4});
    files.back().readable = files.back().bytes.size() - counts.back() / 2;
    return files;
}

TEST(FaultLeaks, TenThousandFaultingCallsLeaveTheHeapWhereItWas) {
#ifdef _WIN32
    LoadedFilter filter;
    ASSERT_NE(filter.module, nullptr);
    auto convert = Find<ConvertBufToBmpFunction>(filter.module, "ConvertBufToBmp");
    auto convertEx = Find<ConvertBufToBmpExFunction>(filter.module, "ConvertBufToBmpEx");
#else
    auto convert = ConvertBufToBmp;
    auto convertEx = ConvertBufToBmpEx;
#endif
    ASSERT_TRUE(convert != nullptr && convertEx != nullptr);
    GuardedBytes memory;
    ASSERT_NE(memory.start, nullptr);
    auto extendedFor = [](const FaultingFile &file) {
        FilterOptions options = {sizeof(FilterOptions), FILTER_OPTION_EXTENDED, 0, 0, 0, nullptr, 0, 0};
        options.threads = file.threads;
        return options;
    };
    std::vector<FaultingFile> files = FaultingFiles();
    for (const FaultingFile &file : files) ASSERT_LT(file.readable, memory.page) << file.what;

    // Each kind faults, and the whole file converts where it can be read.
    for (const FaultingFile &file : files) {
        BitmapResult record;
        memset(&record, 0, sizeof record);
        const uint8_t *data = memory.Place(file.bytes, file.readable);
        const uint32_t size = static_cast<uint32_t>(file.bytes.size());
        const FilterOptions extended = extendedFor(file);
        FilterResult result = file.extended ? convertEx(&record, data, size, &extended)
                                            : convertEx(&record, data, size, nullptr);
        EXPECT_EQ(result, FILTER_ERR_FAULT) << file.what;
        EXPECT_EQ(record.bitmap, nullptr) << file.what;
        memset(&record, 0, sizeof record);
        convertEx(&record, file.bytes.data(), size, file.extended ? &extended : nullptr);
        EXPECT_NE(record.bitmap, nullptr) << file.what << ": the whole file converts";
        if (record.bitmap != nullptr) DeleteObject(record.bitmap);
    }

    const uint64_t before = HeapInUse();
    // 10,000 calls on the calling thread, then 500 on four threads.
    for (int call = 0; call < 10500; call++) {
        const FaultingFile &file = call < 10000 ? files[call % (files.size() - 1)] : files.back();
        const uint8_t *data = memory.Place(file.bytes, file.readable);
        BitmapResult record;
        memset(&record, 0, sizeof record);
        const uint32_t size = static_cast<uint32_t>(file.bytes.size());
        if (file.extended) {
            const FilterOptions extended = extendedFor(file);
            convertEx(&record, data, size, &extended);
        } else {
            convert(&record, data, size);
        }
        ASSERT_EQ(record.bitmap, nullptr) << file.what << ", call " << call;
    }
    // The one heap byte count that a Windows heap may move by on its own (a
    // lookaside list, say) is far below one leaked array a call.
    const uint64_t after = HeapInUse();
#ifdef _WIN32
    EXPECT_LT(after, before + 64 * 1024) << before << " -> " << after;
#else
    EXPECT_EQ(after, before);
#endif
}

}  // namespace
