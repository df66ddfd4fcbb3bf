// Whole-process benchmark: `tifffilter convert IN OUT.bmp` against
// libtiff_convert doing the same job, and against the floor: a process that
// maps the input, fills one fresh bitmap-sized buffer from it and writes it
// out. The four (the floor twice) run in turn, process by process, on the
// benchmark's case files; the figures are medians of wall time, with the
// largest peak resident memory and the median minor page faults of each.
//
//   process_bench [--runs N] TOOL LIBTIFF_CONVERT CASE_DIR OUT_DIR [FILTER]
//   process_bench --floor IN OUT BYTES plain|huge   (the floor process itself)
//
// The floor is the lesser of its two medians, with plain and with huge pages.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <tiffio.h>

#include "bench_images.h"
#include "libtiff_dib.h"

namespace {

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// The least a converter can do: map the input, fill one fresh bitmap-sized
// buffer from it (with plain or huge pages) and write that out.
int Floor(const char *in, const char *out, size_t dibBytes, bool hugePages) {
    int input = open(in, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (input < 0 || fstat(input, &info) != 0) return 1;
    size_t size = (size_t)info.st_size;
    void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, input, 0);
    if (mapped == MAP_FAILED) return 1;
    const uint8_t *bytes = static_cast<const uint8_t *>(mapped);
    size_t total = 54 + dibBytes;
    void *map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return 1;
    if (hugePages) madvise(map, total, MADV_HUGEPAGE);
    uint8_t *bits = static_cast<uint8_t *>(map);
    size_t copied = std::min(total, size);
    memcpy(bits, bytes, copied);
    memset(bits + copied, 0, total - copied);
    int output = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0 || write(output, bits, total) != (ssize_t)total || close(output) != 0) return 1;
    return 0;
}

struct Outcome {
    double seconds;
    long peakKb;
    long minorFaults;
    bool ok;
};

Outcome RunProcess(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    double start = Now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    wait4(child, &status, 0, &usage);
    double took = Now() - start;
    return {took, usage.ru_maxrss, usage.ru_minflt, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Bitmap bytes, and the bytes of the packed raster a 1-, 4- or 8-bit image
// keeps beside it (0 for 24-bit).
void Sizes(const Bytes &file, size_t *dibBytes, size_t *rasterBytes) {
    TIFF *tiff = OpenMappedTiff(file.data(), file.size());
    uint32_t width = 0, height = 0, stride = 0;
    uint16_t bits = 8, samples = 1;
    if (tiff != nullptr) {
        GetDibShape(tiff, &width, &height, &stride);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFClose(tiff);
    }
    *dibBytes = (size_t)height * stride;
    *rasterBytes = samples == 3 ? 0 : (size_t)height * (((size_t)width * bits + 31) / 32 * 4);
}

bool SameFiles(const std::string &a, const std::string &b) {
    Bytes x = ReadFileBytes(a), y = ReadFileBytes(b);
    return x == y;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 6 && strcmp(argv[1], "--floor") == 0)
        return Floor(argv[2], argv[3], strtoull(argv[4], nullptr, 10), strcmp(argv[5], "huge") == 0);
    int runs = 9;
    int i = 1;
    if (argc > 2 && strcmp(argv[1], "--runs") == 0) {
        runs = std::max(1, atoi(argv[2]));
        i = 3;
    }
    if (argc - i < 4) {
        fprintf(stderr, "usage: process_bench [--runs N] TOOL LIBTIFF_CONVERT CASE_DIR OUT_DIR [FILTER]\n");
        return 2;
    }
    std::string tool = argv[i], peer = argv[i + 1], cases = argv[i + 2], out = argv[i + 3];
    const char *only = argc - i > 4 ? argv[i + 4] : nullptr;
    std::string self = "/proc/self/exe";
    char selfPath[4096];
    ssize_t n = readlink(self.c_str(), selfPath, sizeof selfPath - 1);
    if (n <= 0) return 1;
    selfPath[n] = 0;
    TIFFSetWarningHandler(nullptr);

    printf("median wall time of %d runs each, alternating; ms; peak RSS MB (largest)\n", runs);
    printf("budget = input + bitmap (+ packed raster for 1-, 4- and 8-bit) + 2 MiB\n");
    printf("%-19s %6s %8s %8s %7s %8s %7s %7s | %6s %6s %6s %6s | %8s %8s\n", "case", "in MB",
           "ours", "libtiff", "floor", "lt/ours", "ours/fl", "lt/fl", "RSS us", "RSS lt", "RSS fl",
           "budget", "faults", "flt lt");
    for (const BenchCase &c : BenchCases()) {
        if (only != nullptr && strstr(c.name, only) == nullptr) continue;
        std::string in = cases + "/" + c.name + ".tif";
        Bytes file = ReadFileBytes(in);
        size_t dibBytes = 0, rasterBytes = 0;
        Sizes(file, &dibBytes, &rasterBytes);
        std::string outputs[4] = {out + "/ours.bmp", out + "/libtiff.bmp", out + "/floor.bmp",
                                  out + "/floor-huge.bmp"};
        std::vector<std::string> commands[4] = {
            IsExtendedCase(c) ? std::vector<std::string>{tool, "convert", "-x", in, outputs[0]}
                              : std::vector<std::string>{tool, "convert", in, outputs[0]},
            {peer, in, outputs[1]},
            {selfPath, "--floor", in, outputs[2], std::to_string(dibBytes), "plain"},
            {selfPath, "--floor", in, outputs[3], std::to_string(dibBytes), "huge"},
        };
        std::vector<double> seconds[4], faults[4];
        long peak[4] = {0, 0, 0, 0};
        bool ok = true;
        for (int run = 0; run < runs && ok; run++) {
            for (int k = 0; k < 4 && ok; k++) {
                int who = (run + k) % 4;
                unlink(outputs[who].c_str());
                Outcome o = RunProcess(commands[who]);
                ok = o.ok;
                seconds[who].push_back(o.seconds);
                faults[who].push_back((double)o.minorFaults);
                peak[who] = std::max(peak[who], o.peakKb);
            }
        }
        if (!ok) {
            printf("%-19s a process failed\n", c.name);
            continue;
        }
        if (!SameFiles(outputs[0], outputs[1])) {
            printf("%-19s our BMP differs from libtiff_convert's\n", c.name);
            continue;
        }
        double ours = Median(seconds[0]), lt = Median(seconds[1]);
        double fl = std::min(Median(seconds[2]), Median(seconds[3]));
        double budget = (file.size() + dibBytes + rasterBytes) / 1048576.0 + 2;
        printf("%-19s %6.2f %8.2f %8.2f %7.2f %8.2f %7.2f %7.2f | %6.1f %6.1f %6.1f %6.1f | %8.0f %8.0f\n",
               c.name, file.size() / 1048576.0, ours * 1e3, lt * 1e3, fl * 1e3, lt / ours, ours / fl,
               lt / fl, peak[0] / 1024.0, peak[1] / 1024.0, std::min(peak[2], peak[3]) / 1024.0, budget,
               Median(faults[0]), Median(faults[1]));
        fflush(stdout);
    }
    return 0;
}
