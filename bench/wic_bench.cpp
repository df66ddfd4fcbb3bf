// The DLL against the Windows Imaging Component, in one Windows program, on
// the benchmark's case files: our ConvertBufToBmpEx (and DeleteObject; the
// extended reader for the cases only it reads) against WIC decoding the same
// bytes in memory (CreateDecoderFromStream over an
// IWICStream on the bytes, WICConvertBitmapSource to 24bppBGR, CopyPixels
// into a new top-down 24-bit DIB section). Where WIC has no direct converter
// to 24bppBGR from the frame's format, the chain goes through 32bppBGR, and
// the "path" column says so. Calls alternate; times are medians in ms, the
// ratios are taken call by call (paired), WIC's time over ours (above 1: we
// are faster) and ours over the floor's, given as median and middle half.
//
//   wic_bench DLL_PATH RUNS FILE...
//
// DLL_PATH is the tifffilter.dll to measure, 32- or 64-bit like this program.
// Each line starts with the case's name and our median in ms, so that runs
// of the two widths can be paired by a script.
#include <windows.h>
#include <wincodec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "paired.h"
#include "tifffilter.h"

namespace {

typedef uint16_t(WINAPI *ConvertFunction)(BitmapResult *, const uint8_t *, uint32_t,
                                          const FilterOptions *);
typedef uint16_t(WINAPI *InfoFunction)(const uint8_t *, uint32_t, uint32_t *, uint32_t *);

using Bytes = std::vector<uint8_t>;

bool ReadAll(const std::string &path, Bytes *bytes) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    bytes->resize(size);
    bool ok = fread(bytes->data(), 1, size, file) == (size_t)size;
    fclose(file);
    return ok;
}

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / frequency.QuadPart;
}

HBITMAP NewTopDownDib(UINT width, UINT height, void **bits) {
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = (LONG)width;
    info.bmiHeader.biHeight = -(LONG)height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

enum class Path { Direct, Via32, Failed };

// One WIC conversion into a new DIB section; the section is handed back
// (to be compared, then deleted) through `keep` when given.
Path RunWic(IWICImagingFactory *factory, const Bytes &file, Path path, HBITMAP *keep = nullptr) {
    IWICStream *stream = nullptr;
    IWICBitmapDecoder *decoder = nullptr;
    IWICBitmapFrameDecode *frame = nullptr;
    IWICBitmapSource *middle = nullptr, *converted = nullptr;
    HBITMAP bitmap = nullptr;
    Path done = Path::Failed;
    UINT width = 0, height = 0;
    void *bits = nullptr;
    HRESULT hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(const_cast<BYTE *>(file.data()), (DWORD)file.size());
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromStream((IStream *)stream, nullptr,
                                                        WICDecodeMetadataCacheOnDemand, &decoder);
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(hr)) {
        if (path == Path::Via32) {
            hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, (IWICBitmapSource *)frame, &middle);
            if (SUCCEEDED(hr)) hr = WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, middle, &converted);
        } else {
            hr = WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, (IWICBitmapSource *)frame, &converted);
        }
    }
    if (SUCCEEDED(hr)) hr = converted->GetSize(&width, &height);
    if (SUCCEEDED(hr)) {
        bitmap = NewTopDownDib(width, height, &bits);
        if (bitmap == nullptr || bits == nullptr) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        UINT stride = (width * 3 + 3) & ~3u;
        hr = converted->CopyPixels(nullptr, stride, stride * height, (BYTE *)bits);
        if (SUCCEEDED(hr)) done = path;
    }
    if (converted) converted->Release();
    if (middle) middle->Release();
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    if (stream) stream->Release();
    if (bitmap != nullptr) {
        if (keep != nullptr && done != Path::Failed)
            *keep = bitmap;
        else
            DeleteObject(bitmap);
    }
    return done;
}

// The floor: a new DIB section of the image's size filled by one copy of
// the input, what any converter pays at least.
void RunFloor(const Bytes &file, UINT width, UINT height) {
    void *bits = nullptr;
    HBITMAP bitmap = NewTopDownDib(width, height, &bits);
    if (bitmap == nullptr || bits == nullptr) return;
    size_t size = (size_t)((width * 3 + 3) & ~3u) * height;
    size_t copied = std::min(size, file.size());
    memcpy(bits, file.data(), copied);
    memset((uint8_t *)bits + copied, 0, size - copied);
    DeleteObject(bitmap);
}

// ConvertBufToBmpEx: without options the classic conversion, byte for byte;
// with FILTER_OPTION_EXTENDED for the cases only the extended reader reads.
HBITMAP RunOurs(ConvertFunction convert, const Bytes &file, bool extended) {
    BitmapResult result;
    memset(&result, 0, sizeof result);
    const FilterOptions options = {sizeof(FilterOptions), FILTER_OPTION_EXTENDED, 0, 0, 0, nullptr, 0, 0};
    convert(&result, file.data(), (uint32_t)file.size(), extended ? &options : nullptr);
    return result.bitmap;
}

bool SameBits(HBITMAP a, HBITMAP b) {
    DIBSECTION x, y;
    if (GetObjectA(a, sizeof x, &x) != sizeof x || GetObjectA(b, sizeof y, &y) != sizeof y) return false;
    if (x.dsBm.bmWidth != y.dsBm.bmWidth || x.dsBm.bmHeight != y.dsBm.bmHeight) return false;
    size_t rowBytes = (size_t)x.dsBm.bmWidth * 3;
    for (LONG row = 0; row < x.dsBm.bmHeight; row++) {
        const uint8_t *p = (const uint8_t *)x.dsBm.bmBits + (size_t)row * x.dsBm.bmWidthBytes;
        const uint8_t *q = (const uint8_t *)y.dsBm.bmBits + (size_t)row * y.dsBm.bmWidthBytes;
        if (memcmp(p, q, rowBytes) != 0) return false;
    }
    return true;
}


}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: wic_bench DLL_PATH RUNS FILE...\n");
        return 2;
    }
    int runs = std::max(1, atoi(argv[2]));
    HMODULE module = LoadLibraryA(argv[1]);
    ConvertFunction convert =
        module ? (ConvertFunction)(void *)GetProcAddress(module, "ConvertBufToBmpEx") : nullptr;
    InfoFunction info = module ? (InfoFunction)(void *)GetProcAddress(module, "GetImageInfo") : nullptr;
    if (convert == nullptr || info == nullptr) {
        fprintf(stderr, "wic_bench: cannot load ConvertBufToBmpEx from %s\n", argv[1]);
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory *factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, (void **)&factory))) {
        fprintf(stderr, "wic_bench: no WIC imaging factory\n");
        return 1;
    }

    printf("%d-bit, %s; %d calls each, in turn; ms are medians; ratios paired call by call\n",
           (int)sizeof(void *) * 8, argv[1], runs);
    printf("%-26s %8s %8s %-15s %8s %-15s  %-9s %s\n", "case", "ours", "WIC", "WIC/ours", "floor",
           "ours/floor", "path", "pixels");
    for (int f = 3; f < argc; f++) {
        std::string name = CaseName(argv[f]);
        Bytes file;
        if (!ReadAll(argv[f], &file)) {
            printf("%-26s cannot read the case file\n", name.c_str());
            continue;
        }
        // The extended reader for the files the classic reader refuses.
        uint32_t dimensions[2];
        const bool extended = info(file.data(), (uint32_t)file.size(), dimensions, nullptr) != FILTER_OK;
        HBITMAP ours = RunOurs(convert, file, extended);
        HBITMAP theirs = nullptr;
        Path path = RunWic(factory, file, Path::Direct, &theirs);
        if (path == Path::Failed) path = RunWic(factory, file, Path::Via32, &theirs);
        DIBSECTION shape;
        memset(&shape, 0, sizeof shape);
        if (ours != nullptr) GetObjectA(ours, sizeof shape, &shape);
        const char *agree = ours == nullptr ? "ours failed"
                            : theirs == nullptr ? "WIC failed"
                            : SameBits(ours, theirs) ? "same" : "differ";
        if (ours) DeleteObject(ours);
        if (theirs) DeleteObject(theirs);
        if (ours == nullptr || path == Path::Failed) {
            printf("%-26s %s\n", name.c_str(), agree);
            continue;
        }
        std::vector<double> seconds[3];
        for (int run = 0; run < runs; run++) {
            for (int k = 0; k < 3; k++) {
                int who = (run + k) % 3;
                double start = Now();
                if (who == 0) {
                    HBITMAP bitmap = RunOurs(convert, file, extended);
                    DeleteObject(bitmap);
                } else if (who == 1) {
                    RunWic(factory, file, path);
                } else {
                    RunFloor(file, (UINT)shape.dsBm.bmWidth, (UINT)shape.dsBm.bmHeight);
                }
                seconds[who].push_back(Now() - start);
            }
        }
        printf("%-26s %8.2f %8.2f %-15s %8.2f %-15s  %-9s %s\n", name.c_str(),
               SpreadOf(seconds[0]).median * 1e3, SpreadOf(seconds[1]).median * 1e3,
               FormatSpread(PairedRatio(seconds[1], seconds[0])).c_str(),
               SpreadOf(seconds[2]).median * 1e3,
               FormatSpread(PairedRatio(seconds[0], seconds[2])).c_str(),
               path == Path::Direct ? "direct" : "via 32bpp", agree);
        fflush(stdout);
    }
    factory->Release();
    CoUninitialize();
    return 0;
}
