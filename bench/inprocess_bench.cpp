// In-process benchmark: ConvertBufToBmp (and DeleteObject of its bitmap)
// against libtiff doing the same job over the same bytes in memory: decoding
// and expanding into a freshly allocated 24-bit top-down buffer with the same
// colour rules, and TIFFReadRGBAImageOriented into a fresh 32-bit buffer.
//
// Each case runs in two memory modes. "fresh": every large block is a new
// mapping, as a one-shot caller and Windows see it, so every page is faulted
// in on first touch; ours, libtiff's and the floor's are all plain 4 KiB
// pages (the stand-in asks for no huge pages), so the column compares the
// decoders on one page policy. "warm": freed memory is kept and handed out
// again. Contenders alternate call by call; times are medians, and the
// ratios are taken call by call (paired): libtiff's time over ours (above 1:
// we are faster), given as their median and middle half. "floor" is the
// least any converter pays: a fresh mapping of the bitmap's size filled by
// one copy from the input.
//
//   tifffilter_bench [--runs N] [--threads N] [--cases DIR] [--write DIR] [FILTER] [FILE...]
//   tifffilter_bench --callgrind FILE ours|libtiff
//   tifffilter_bench [--runs N] [--threads N] --preview WxH FILE
//
// --cases reads the benchmark's own case files from DIR (else they are made
// here); --write only writes them there. FILTER keeps the cases whose name
// contains it; FILEs (a path with a slash) are cases of their own.
// --callgrind makes one call inside bench_measured_call, for
// valgrind --tool=callgrind --collect-atstart=no --toggle-collect=bench_measured_call.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include <tiffio.h>

#include "bench_images.h"
#include "libtiff_dib.h"
#include "paired.h"
#include "tifffilter.h"

namespace {

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void FreshMemory() {
    mallopt(M_MMAP_MAX, 1 << 20);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
}

void WarmMemory() {
    // No mappings at all: every block comes from the heap, which keeps what
    // is freed.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// The extended reader for the files only it reads (the classic reader
// refuses their directory): FILTER_OPTION_EXTENDED, as the tool's -x.
bool extendedCase = false;
// FilterOptions::threads (--threads): the extended cases', and the classic
// cases' through ConvertBufToBmpEx without the extended option.
uint32_t decodingThreads = 0;

void ConvertOurs(BitmapResult *result, const Bytes &file) {
    memset(result, 0, sizeof *result);
    if (extendedCase || decodingThreads > 1) {
        const FilterOptions options = {sizeof(FilterOptions), extendedCase ? FILTER_OPTION_EXTENDED : 0u,
                                       0, 0, decodingThreads, nullptr, 0, 0};
        ConvertBufToBmpEx(result, file.data(), static_cast<uint32_t>(file.size()), &options);
    } else {
        ConvertBufToBmp(result, file.data(), static_cast<uint32_t>(file.size()));
    }
}

bool RunOurs(const Bytes &file) {
    BitmapResult result;
    ConvertOurs(&result, file);
    if (result.bitmap == nullptr) return false;
    DeleteObject(result.bitmap);
    return true;
}

bool RunLibtiff(const Bytes &file, Bytes *keep = nullptr) {
    TIFF *tiff = OpenMappedTiff(file.data(), file.size());
    if (tiff == nullptr) return false;
    uint32_t width, height, stride;
    bool ok = GetDibShape(tiff, &width, &height, &stride);
    uint8_t *bits = ok ? static_cast<uint8_t *>(malloc((size_t)height * stride)) : nullptr;
    ok = bits != nullptr && DecodeToDib(tiff, bits, false);
    if (ok && keep != nullptr) keep->assign(bits, bits + (size_t)height * stride);
    free(bits);
    TIFFClose(tiff);
    return ok;
}

bool RunRgba(const Bytes &file) {
    TIFF *tiff = OpenMappedTiff(file.data(), file.size());
    if (tiff == nullptr) return false;
    uint32_t width, height, stride;
    bool ok = GetDibShape(tiff, &width, &height, &stride);
    uint32_t *pixels = ok ? static_cast<uint32_t *>(malloc((size_t)width * height * 4)) : nullptr;
    ok = pixels != nullptr &&
         TIFFReadRGBAImageOriented(tiff, width, height, pixels, ORIENTATION_TOPLEFT, 0) == 1;
    free(pixels);
    TIFFClose(tiff);
    return ok;
}

size_t DibBytes(const Bytes &file) {
    TIFF *tiff = OpenMappedTiff(file.data(), file.size());
    uint32_t width = 0, height = 0, stride = 0;
    if (tiff != nullptr) {
        GetDibShape(tiff, &width, &height, &stride);
        TIFFClose(tiff);
    }
    return (size_t)height * stride;
}

bool RunFloor(const Bytes &file, size_t dibBytes) {
    void *map = mmap(nullptr, dibBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return false;
    uint8_t *bits = static_cast<uint8_t *>(map);
    size_t copied = std::min(dibBytes, file.size());
    memcpy(bits, file.data(), copied);
    memset(bits + copied, 0, dibBytes - copied);
    munmap(map, dibBytes);
    return true;
}

// Our bitmap's pixels must be libtiff's, or the times compare different jobs.
bool SamePixels(const Bytes &file) {
    Bytes theirs;
    if (!RunLibtiff(file, &theirs)) return false;
    BitmapResult result;
    ConvertOurs(&result, file);
    if (result.bitmap == nullptr) return false;
    BITMAP info;
    bool same = GetObjectA(result.bitmap, sizeof info, &info) == (int)sizeof info &&
                (size_t)info.bmWidthBytes * info.bmHeight == theirs.size() &&
                memcmp(info.bmBits, theirs.data(), theirs.size()) == 0;
    DeleteObject(result.bitmap);
    return same;
}

// Each call's seconds, by contender: ours, libtiff, RGBA, floor.
struct Times {
    std::vector<double> seconds[4];
};

// The contenders in turn, each run; the first of each turn rotates. The
// floor is measured only with `withFloor`.
bool Measure(const Bytes &file, int runs, bool withFloor, Times *times) {
    const size_t dibBytes = DibBytes(file);
    const int contenders = withFloor ? 4 : 3;
    for (int run = 0; run < runs; run++) {
        for (int k = 0; k < contenders; k++) {
            int who = (run + k) % contenders;
            double start = Now();
            bool ok = who == 0   ? RunOurs(file)
                      : who == 1 ? RunLibtiff(file)
                      : who == 2 ? RunRgba(file)
                                 : RunFloor(file, dibBytes);
            double took = Now() - start;
            if (!ok) return false;
            times->seconds[who].push_back(took);
        }
    }
    return true;
}

double MedianMs(const std::vector<double> &seconds) { return SpreadOf(seconds).median * 1e3; }

extern "C" __attribute__((noinline)) bool bench_measured_call(const Bytes *file, int who) {
    return who == 0 ? RunOurs(*file) : RunLibtiff(*file);
}


int Usage() {
    fprintf(stderr,
            "usage: tifffilter_bench [--runs N] [--threads N] [--cases DIR] [--write DIR] [FILTER] [FILE...]\n"
            "       tifffilter_bench --callgrind FILE ours|libtiff\n"
            "       tifffilter_bench [--runs N] [--threads N] --preview WxH FILE\n");
    return 2;
}

}  // namespace

// The whole picture against a preview of the box, both through the
// extended reader on decodingThreads threads, call by call on fresh pages.
bool ComparePreview(const Bytes &file, uint32_t maxWidth, uint32_t maxHeight, int runs) {
    FreshMemory();
    std::vector<double> whole, preview;
    for (int run = 0; run <= runs; run++) {
        double took[2];
        for (int k = 0; k < 2; k++) {
            const int who = (run + k) % 2;
            FilterOptions options;
            memset(&options, 0, sizeof options);
            options.size = sizeof options;
            options.flags = FILTER_OPTION_EXTENDED;
            options.threads = decodingThreads;
            if (who == 1) {
                options.maxWidth = maxWidth;
                options.maxHeight = maxHeight;
            }
            BitmapResult result;
            memset(&result, 0, sizeof result);
            const double start = Now();
            ConvertBufToBmpEx(&result, file.data(), static_cast<uint32_t>(file.size()), &options);
            if (result.bitmap == nullptr) return false;
            DeleteObject(result.bitmap);
            took[who] = Now() - start;
        }
        if (run == 0) continue;   // the first round warms the file's pages
        whole.push_back(took[0]);
        preview.push_back(took[1]);
    }
    printf("%d calls each, in turn, fresh pages, %u threads: whole %.1f ms, preview %ux%u %.1f ms, "
           "whole/preview %s\n",
           runs, decodingThreads, SpreadOf(whole).median * 1e3, maxWidth, maxHeight,
           SpreadOf(preview).median * 1e3, FormatSpread(PairedRatio(whole, preview)).c_str());
    return true;
}

int main(int argc, char **argv) {
    int runs = 9;
    const char *casesDir = nullptr;
    const char *only = nullptr;
    std::vector<std::string> files;
    TIFFSetWarningHandler(nullptr);
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (arg == "--threads" && i + 1 < argc) {
            decodingThreads = static_cast<uint32_t>(std::max(0, atoi(argv[++i])));
        } else if (arg == "--cases" && i + 1 < argc) {
            casesDir = argv[++i];
        } else if (arg == "--write" && i + 1 < argc) {
            std::string dir = argv[++i];
            for (const BenchCase &c : BenchCases()) WriteFileBytes(dir + "/" + c.name + ".tif", WriteBenchImage(c));
            return 0;
        } else if (arg == "--preview" && i + 2 < argc) {
            unsigned width = 0, height = 0;
            if (sscanf(argv[i + 1], "%ux%u", &width, &height) != 2) return Usage();
            return ComparePreview(ReadFileBytes(argv[i + 2]), width, height, runs) ? 0 : 1;
        } else if (arg == "--callgrind" && i + 2 < argc) {
            Bytes file = ReadFileBytes(argv[i + 1]);
            std::string who = argv[i + 2];
            if (who != "ours" && who != "libtiff") return Usage();
            FreshMemory();
            return bench_measured_call(&file, who == "ours" ? 0 : 1) ? 0 : 1;
        } else if (arg[0] == '-') {
            return Usage();
        } else if (arg.find('/') != std::string::npos) {
            files.push_back(arg);
        } else {
            only = argv[i];
        }
    }
    // The named case files, or the benchmark's own cases.
    std::vector<std::pair<std::string, Bytes>> cases;
    if (files.empty()) {
        for (const BenchCase &c : BenchCases()) {
            if (only != nullptr && strstr(c.name, only) == nullptr) continue;
            cases.emplace_back(c.name, casesDir == nullptr
                                           ? WriteBenchImage(c)
                                           : ReadFileBytes(std::string(casesDir) + "/" + c.name + ".tif"));
        }
    } else {
        for (const std::string &path : files)
            if (only == nullptr || strstr(path.c_str(), only) != nullptr)
                cases.emplace_back(CaseName(path), ReadFileBytes(path));
    }

    printf("%d calls each, contenders in turn; ms are medians; ratios paired call by call: median and\n"
           "middle half, peer / ours (floor: ours / floor); all sides on plain pages\n", runs);
    printf("%-26s %7s | %-63s | %-32s\n", "", "", "fresh pages", "warm heap");
    printf("%-26s %7s | %7s %7s %-15s %-15s %6s %-15s | %7s %7s %-15s\n", "case", "file MB", "ours",
           "libtiff", "libtiff/ours", "RGBA/ours", "floor", "ours/floor", "ours", "libtiff",
           "libtiff/ours");
    for (const auto &named : cases) {
        const char *name = named.first.c_str();
        const Bytes &file = named.second;
        uint32_t dimensions[2];
        extendedCase = GetImageInfo(file.data(), static_cast<uint32_t>(file.size()), dimensions,
                                    nullptr) != FILTER_OK;
        if (!SamePixels(file)) {
            printf("%-26s our pixels differ from libtiff's, or a side failed\n", name);
            continue;
        }
        Times fresh, warm;
        FreshMemory();
        bool ok = Measure(file, runs, true, &fresh);
        WarmMemory();
        ok = ok && Measure(file, runs, false, &warm);
        FreshMemory();
        if (!ok) {
            printf("%-26s failed\n", name);
            continue;
        }
        printf("%-26s %7.2f | %7.2f %7.2f %-15s %-15s %6.2f %-15s | %7.2f %7.2f %-15s\n", name,
               file.size() / 1048576.0, MedianMs(fresh.seconds[0]), MedianMs(fresh.seconds[1]),
               FormatSpread(PairedRatio(fresh.seconds[1], fresh.seconds[0])).c_str(),
               FormatSpread(PairedRatio(fresh.seconds[2], fresh.seconds[0])).c_str(),
               MedianMs(fresh.seconds[3]),
               FormatSpread(PairedRatio(fresh.seconds[0], fresh.seconds[3])).c_str(),
               MedianMs(warm.seconds[0]), MedianMs(warm.seconds[1]),
               FormatSpread(PairedRatio(warm.seconds[1], warm.seconds[0])).c_str());
        fflush(stdout);
    }
    return 0;
}
