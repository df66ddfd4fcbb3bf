// In-process benchmark of the sample converter alone: decoded strips of each
// layout to the 24-bit DIB (ConvertSampleBlock, tables prepared once per
// image) against libtiff's TIFFReadRGBAImageOriented of the same
// uncompressed file, whose time is the same conversion plus a copy of the
// strips. Medians of alternating calls; the ratio is libtiff's time over ours.
//
//   samples_bench [--runs N] [FILTER]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <tiffio.h>

#include "bitmap/samples.h"
#include "tiff/tags.h"

namespace {

// The monotonic clock is unaffected by changes to the wall clock, so differences between two calls
// are valid durations.
double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Case {
    const char *name;
    uint16_t photometric, bits, samples;
    int extra;   // -1: none
    uint32_t width, height;
    uint16_t subsampling;
    uint16_t orientation;
};

// The numbers after each name follow the field order of Case. rgb8-turned differs from rgb8 only
// in orientation 6, which swaps width and height on display, and ycbcr22 is the one case with
// subsampled chroma.
const Case kCases[] = {
    {"bilevel-page", 0, 1, 1, -1, 2480, 3508, 1, 1},
    {"gray8", 1, 8, 1, -1, 2000, 1500, 1, 1},
    {"gray16", 1, 16, 1, -1, 2000, 1500, 1, 1},
    {"graya8", 1, 8, 2, EXTRASAMPLE_UNASSALPHA, 2000, 1500, 1, 1},
    {"palette4", 3, 4, 1, -1, 2000, 1500, 1, 1},
    {"palette8", 3, 8, 1, -1, 2000, 1500, 1, 1},
    {"rgb8", 2, 8, 3, -1, 2000, 1500, 1, 1},
    {"rgb8-turned", 2, 8, 3, -1, 2000, 1500, 1, 6},
    {"rgb16", 2, 16, 3, -1, 2000, 1500, 1, 1},
    {"rgba8", 2, 8, 4, EXTRASAMPLE_UNASSALPHA, 2000, 1500, 1, 1},
    {"rgba16", 2, 16, 4, EXTRASAMPLE_UNASSALPHA, 2000, 1500, 1, 1},
    {"cmyk8", 5, 8, 4, -1, 2000, 1500, 1, 1},
    {"ycbcr22", 6, 8, 3, -1, 2000, 1500, 2, 1},
};

// One case ready to run: the file libtiff reads and the same strips in memory for the converter.
// For palette cases layout.colorMap points into map, so a copy of this struct would still refer to
// the original's tables.
struct Prepared {
    std::string path;
    SampleLayout layout;
    std::vector<std::vector<uint8_t>> strips;
    uint32_t rowsPerStrip, rowBytes;
    std::vector<uint16_t> map[3];
};

// Writes the test file and fills the layout from the same case values, so both contenders see
// identical samples. The tags must be set before the strip count and size are asked for, since
// libtiff derives both from them.
bool Write(const Case &c, Prepared *p) {
    p->path = std::string("/tmp/samples-bench-") + c.name + ".tif";
    TIFF *tiff = TIFFOpen(p->path.c_str(), "w");
    if (tiff == nullptr) return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, c.orientation);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    if (c.extra >= 0) {
        uint16_t kind = (uint16_t)c.extra;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    // The fixed seed, started afresh for each case, gives the same palette and pixels on every
    // invocation.
    std::mt19937 random(7);
    // Must come before the colorMap pointers are stored below, or it would wipe them; for cases
    // without a palette they stay null.
    memset(&p->layout, 0, sizeof(p->layout));
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        for (auto &m : p->map) {
            // One entry per pixel value: 16 for palette4 and 256 for palette8.
            m.resize(1u << c.bits);
            for (auto &v : m) v = (uint16_t)random();
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, p->map[0].data(), p->map[1].data(), p->map[2].data());
        for (int i = 0; i < 3; i++) p->layout.colorMap[i] = p->map[i].data();
    }
    if (c.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, c.subsampling, c.subsampling);
    }
    uint32_t strips = TIFFNumberOfStrips(tiff);
    tmsize_t size = TIFFStripSize(tiff);
    std::vector<uint8_t> data((size_t)size);
    for (uint32_t s = 0; s < strips; s++) {
        // Smooth content, as photographs and scans are.
        for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)((i / 97 + s * 3) ^ (random() & 7));
        // The bytes go out exactly as generated, with no encoding step. Every strip is written at
        // full size, the last one too, even where fewer of its rows belong to the image.
        TIFFWriteRawStrip(tiff, s, data.data(), size);
        p->strips.push_back(data);
    }
    TIFFClose(tiff);
    SampleLayout &l = p->layout;
    l.width = c.width;
    l.height = c.height;
    l.orientation = c.orientation;
    l.photometric = c.photometric;
    l.bitsPerSample = c.bits;
    l.samplesPerPixel = c.samples;
    l.alpha = AlphaOfExtraSamples(c.photometric, c.samples, c.extra >= 0, c.extra >= 0 ? c.extra : 0);
    l.sampleFormat = 1;
    l.planarConfiguration = 1;
    l.inkSet = 1;
    l.subsampling[0] = l.subsampling[1] = c.subsampling;
    l.background = 0xFFFFFF;
    p->rowsPerStrip = 16;
    return SampleRowBytes(&l, c.width, &p->rowBytes);
}

// Times one whole conversion, from preparing the tables to releasing them, and returns seconds, or
// -1 on failure. The dib is kept by the caller between runs, so the resize needs to allocate only
// in the first.
double RunOurs(const Prepared &p, std::vector<uint8_t> *dib) {
    double start = Now();
    SampleConverter converter;
    FilterReason reason;
    if (PrepareSampleConverter(&p.layout, &converter, &reason) != FILTER_OK) return -1;
    dib->resize((size_t)converter.dibStride * converter.dibHeight);
    for (size_t s = 0; s < p.strips.size(); s++) {
        SampleBlock block;
        memset(&block, 0, sizeof(block));
        // The block points at the prepared strip without copying it, so p must stay alive and
        // unchanged during the call.
        block.planes[0] = p.strips[s].data();
        block.planeSize = (uint32_t)p.strips[s].size();
        block.stride = p.rowBytes;
        block.width = p.layout.width;
        // Strip 93 of a 1500-row image starts at row 1488, and the next line then limits it to 12
        // rows instead of 16.
        block.y = (uint32_t)s * p.rowsPerStrip;
        block.rows = std::min(p.rowsPerStrip, p.layout.height - block.y);
        if (ConvertSampleBlock(&converter, &block, dib->data()) != FILTER_OK) return -1;
    }
    ReleaseSampleConverter(&converter);
    return Now() - start;
}

// Opening, closing and sizing the raster stay outside the timed span, which covers only the read
// and conversion. Returns seconds, or -1 when the open or the read fails.
double RunLibtiff(const Prepared &p, std::vector<uint32_t> *raster) {
    TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
    // The m in the mode turns off file mapping, so libtiff has to read the strips into a buffer of
    // its own.
    TIFF *tiff = TIFFOpen(p.path.c_str(), "rm");
    // Puts the earlier handler back, so warnings are silenced only while the file is being opened.
    TIFFSetWarningHandler(warnings);
    if (tiff == nullptr) return -1;
    raster->resize((size_t)p.layout.width * p.layout.height);
    double start = Now();
    int ok = TIFFReadRGBAImageOriented(tiff, p.layout.width, p.layout.height, raster->data(),
                                       ORIENTATION_TOPLEFT, 0);
    double spent = Now() - start;
    TIFFClose(tiff);
    return ok ? spent : -1;
}

// Takes a copy, so sorting leaves the caller's run order alone. Nine values give the fifth
// smallest; an even count gives the upper of the middle two. The vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 9;
    const char *filter = "";
    for (int i = 1; i < argc; i++) {
        // A --runs with no number after it fails this test and is taken as the filter. If several
        // filters are given, the last one counts.
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else {
            filter = argv[i];
        }
    }
    printf("%-14s %10s %10s %7s\n", "case", "ours ms", "libtiff ms", "ratio");
    for (const Case &c : kCases) {
        // The filter matches anywhere in the name, so rgb8 selects both rgb8 and rgb8-turned.
        if (strstr(c.name, filter) == nullptr) continue;
        Prepared p;
        if (!Write(c, &p)) {
            printf("%-14s not prepared\n", c.name);
            continue;
        }
        // Declared outside the run loop so that both output buffers are reused from one run to the
        // next.
        std::vector<uint8_t> dib;
        std::vector<uint32_t> raster;
        std::vector<double> ours, theirs;
        for (int r = 0; r < runs; r++) {
            ours.push_back(RunOurs(p, &dib));
            theirs.push_back(RunLibtiff(p, &raster));
        }
        double a = Median(ours) * 1e3, b = Median(theirs) * 1e3;
        // Failed runs count as -1, so a median can come out negative; the ratio is then printed as
        // 0.00. Otherwise 2 ms for ours and 8 ms for libtiff gives 4.00.
        printf("%-14s %10.2f %10.2f %7.2f\n", c.name, a, b, a > 0 && b > 0 ? b / a : 0.0);
        // Each case removes its own file from /tmp before the next one is written.
        unlink(p.path.c_str());
    }
    return 0;
}
