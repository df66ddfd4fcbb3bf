// In-process benchmark: ConvertBufToBmp (and DeleteObject of its bitmap)
// against libtiff doing the same job over the same bytes in memory: decoding
// and expanding into a freshly allocated 24-bit top-down buffer with the same
// colour rules, and TIFFReadRGBAImageOriented into a fresh 32-bit buffer.
//
// Each case runs in two memory modes. "fresh": every large block is a new
// mapping, as a one-shot caller and Windows see it, so every page is faulted
// in on first touch. "warm": freed memory is kept and handed out again.
// Contenders alternate call by call; the figures are medians and the ratios
// are libtiff's time over ours, measured in the same run (above 1: we are
// faster). "floor" is the least any converter pays: a fresh mapping of the
// bitmap's size filled by one copy from the input, the faster of plain and
// huge pages (which the stand-in asks for large sections).
//
//   tifffilter_bench [--runs N] [--cases DIR] [--write DIR] [FILTER]
//   tifffilter_bench --callgrind FILE ours|libtiff
//
// --cases reads the case files from DIR (else they are made here); --write
// only writes them there. FILTER keeps the cases whose name contains it.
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

// The extended reader for the cases only it reads.
bool extendedCase = false;

void ConvertOurs(BitmapResult *result, const Bytes &file) {
    memset(result, 0, sizeof *result);
    if (extendedCase) {
        const FilterOptions options = {sizeof(FilterOptions), FILTER_OPTION_EXTENDED, 0, 0};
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

bool RunFloor(const Bytes &file, size_t dibBytes, bool hugePages) {
    void *map = mmap(nullptr, dibBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return false;
    if (hugePages) madvise(map, dibBytes, MADV_HUGEPAGE);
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

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Times {
    double ours, libtiff, rgba;
};

// The three contenders in turn, each run; the first of each turn rotates.
Times Measure(const Bytes &file, int runs) {
    std::vector<double> seconds[3];
    for (int run = 0; run < runs; run++) {
        for (int k = 0; k < 3; k++) {
            int who = (run + k) % 3;
            double start = Now();
            bool ok = who == 0 ? RunOurs(file) : who == 1 ? RunLibtiff(file) : RunRgba(file);
            double took = Now() - start;
            if (!ok) return {-1, -1, -1};
            seconds[who].push_back(took);
        }
    }
    return {Median(seconds[0]), Median(seconds[1]), Median(seconds[2])};
}

// The lesser of the two medians, with plain pages and with huge pages.
double MeasureFloor(const Bytes &file, int runs) {
    size_t dibBytes = DibBytes(file);
    std::vector<double> seconds[2];
    for (int run = 0; run < runs; run++) {
        for (int huge = 0; huge < 2; huge++) {
            double start = Now();
            RunFloor(file, dibBytes, huge != 0);
            seconds[huge].push_back(Now() - start);
        }
    }
    return std::min(Median(seconds[0]), Median(seconds[1]));
}

extern "C" __attribute__((noinline)) bool bench_measured_call(const Bytes *file, int who) {
    return who == 0 ? RunOurs(*file) : RunLibtiff(*file);
}

Bytes CaseBytes(const BenchCase &c, const char *dir) {
    if (dir == nullptr) return WriteBenchImage(c);
    return ReadFileBytes(std::string(dir) + "/" + c.name + ".tif");
}

int Usage() {
    fprintf(stderr,
            "usage: tifffilter_bench [--runs N] [--cases DIR] [--write DIR] [FILTER]\n"
            "       tifffilter_bench --callgrind FILE ours|libtiff\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 9;
    const char *casesDir = nullptr;
    const char *only = nullptr;
    TIFFSetWarningHandler(nullptr);
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (arg == "--cases" && i + 1 < argc) {
            casesDir = argv[++i];
        } else if (arg == "--write" && i + 1 < argc) {
            std::string dir = argv[++i];
            for (const BenchCase &c : BenchCases()) WriteFileBytes(dir + "/" + c.name + ".tif", WriteBenchImage(c));
            return 0;
        } else if (arg == "--callgrind" && i + 2 < argc) {
            Bytes file = ReadFileBytes(argv[i + 1]);
            std::string who = argv[i + 2];
            if (who != "ours" && who != "libtiff") return Usage();
            FreshMemory();
            return bench_measured_call(&file, who == "ours" ? 0 : 1) ? 0 : 1;
        } else if (arg[0] == '-') {
            return Usage();
        } else {
            only = argv[i];
        }
    }

    printf("median of %d runs each, contenders alternating; times in ms; ratios = peer / ours\n", runs);
    printf("%-19s %7s | %-39s | %-39s | %6s %7s\n", "", "", "fresh pages", "warm heap", "floor", "ours/");
    printf("%-19s %7s | %7s %7s %7s %7s %7s | %7s %7s %7s %7s %7s | %6s %7s\n", "case", "file MB",
           "ours", "libtiff", "RGBA", "lt/ours", "RGBA/o", "ours", "libtiff", "RGBA", "lt/ours",
           "RGBA/o", "ms", "floor");
    for (const BenchCase &c : BenchCases()) {
        if (only != nullptr && strstr(c.name, only) == nullptr) continue;
        Bytes file = CaseBytes(c, casesDir);
        extendedCase = IsExtendedCase(c);
        if (!SamePixels(file)) {
            printf("%-19s our pixels differ from libtiff's, or a side failed\n", c.name);
            continue;
        }
        FreshMemory();
        Times fresh = Measure(file, runs);
        double floor = MeasureFloor(file, runs);
        WarmMemory();
        Times warm = Measure(file, runs);
        FreshMemory();
        if (fresh.ours < 0 || warm.ours < 0) {
            printf("%-19s failed\n", c.name);
            continue;
        }
        printf("%-19s %7.2f | %7.2f %7.2f %7.2f %7.2f %7.2f | %7.2f %7.2f %7.2f %7.2f %7.2f | %6.2f %7.2f\n",
               c.name, file.size() / 1048576.0, fresh.ours * 1e3, fresh.libtiff * 1e3,
               fresh.rgba * 1e3, fresh.libtiff / fresh.ours, fresh.rgba / fresh.ours,
               warm.ours * 1e3, warm.libtiff * 1e3, warm.rgba * 1e3, warm.libtiff / warm.ours,
               warm.rgba / warm.ours, floor * 1e3, fresh.ours / floor);
        fflush(stdout);
    }
    return 0;
}
