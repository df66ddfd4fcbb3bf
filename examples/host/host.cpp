// An example host: loads tifffilter.dll as a graphics-import host would, by
// name, imports a TIFF file as a metafile picture, plays the picture into a
// 24-bit bitmap at one pixel per logical unit and saves it as a BMP file.
//
//   tifffilter_host [--dll PATH] IN.tif OUT.bmp
//
// Prints "width=W height=H unitsPerInch=U" on success; exit 1 on failure,
// with the reason in words where the DLL tells it (Explain).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tifffilter.h"

namespace {

// Loaded by name, so the header's prototypes give the types, not the calls.
typedef uint16_t(WINAPI *GetFilterInfoFunction)(uint32_t, char *, HANDLE *, HANDLE *);
typedef uint16_t(WINAPI *ImportGRFunction)(HANDLE, ImportFileSpec *, ImportedPicture *, HANDLE);
typedef uint16_t(WINAPI *ConvertBufToBmpExFunction)(BitmapResult *, const uint8_t *, uint32_t,
                                                    const FilterOptions *);
typedef const char *(WINAPI *TextFunction)(uint32_t);

template <typename Function>
Function Find(HMODULE module, const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

void PutWord(FILE *file, uint16_t value) {
    fputc(value & 0xFF, file);
    fputc(value >> 8, file);
}

void PutLong(FILE *file, uint32_t value) {
    PutWord(file, (uint16_t)value);
    PutWord(file, (uint16_t)(value >> 16));
}

// A bottom-up 24-bit BMP of the top-down rows.
bool WriteBmp(const char *path, const uint8_t *rows, int width, int height, int unitsPerInch) {
    FILE *file = fopen(path, "wb");
    if (file == nullptr) return false;
    uint32_t stride = ((uint32_t)width * 3 + 3) & ~3u;
    uint32_t imageBytes = stride * (uint32_t)height;
    uint32_t perMetre = (uint32_t)(((uint64_t)unitsPerInch * 10000 + 127) / 254);
    fputc('B', file);
    fputc('M', file);
    PutLong(file, 54 + imageBytes);
    PutLong(file, 0);
    PutLong(file, 54);
    PutLong(file, 40);
    PutLong(file, (uint32_t)width);
    PutLong(file, (uint32_t)height);
    PutWord(file, 1);
    PutWord(file, 24);
    PutLong(file, BI_RGB);
    PutLong(file, imageBytes);
    PutLong(file, perMetre);
    PutLong(file, perMetre);
    PutLong(file, 0);
    PutLong(file, 0);
    for (int row = height - 1; row >= 0; row--) fwrite(rows + (size_t)row * stride, 1, stride, file);
    return fclose(file) == 0;
}

// ImportGR tells only that a file was not imported. The reason comes from
// converting the same bytes with ConvertBufToBmpEx, whose options name an
// outcome record, and the words from the DLL's own texts. A DLL older than
// these exports gets the code alone.
void Explain(HMODULE module, const char *input, uint16_t importResult) {
    fprintf(stderr, "tifffilter_host: %s: ImportGR failed with %u", input, (unsigned)importResult);
    ConvertBufToBmpExFunction convertEx = Find<ConvertBufToBmpExFunction>(module, "ConvertBufToBmpEx");
    TextFunction resultText = Find<TextFunction>(module, "GetFilterResultText");
    TextFunction reasonText = Find<TextFunction>(module, "GetFilterReasonText");
    FILE *file = fopen(input, "rb");
    long size = -1;
    if (file != nullptr && fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    uint8_t *bytes = size > 0 ? static_cast<uint8_t *>(malloc((size_t)size)) : nullptr;
    bool read = bytes != nullptr && fseek(file, 0, SEEK_SET) == 0 &&
                fread(bytes, 1, (size_t)size, file) == (size_t)size;
    if (file != nullptr) fclose(file);
    if (read && convertEx != nullptr && resultText != nullptr && reasonText != nullptr) {
        FilterOutcome outcome;
        memset(&outcome, 0, sizeof outcome);
        outcome.size = sizeof outcome;
        FilterOptions options;
        memset(&options, 0, sizeof options);
        options.size = sizeof options;
        options.outcome = &outcome;
        BitmapResult converted;
        memset(&converted, 0, sizeof converted);
        if (convertEx(&converted, bytes, (uint32_t)size, &options) == FILTER_OK) {
            // Read, but not importable: a picture wider or taller than a
            // metafile holds, or no memory for the recording.
            DeleteObject(converted.bitmap);
            fputs(": the image converts, but cannot be recorded", stderr);
        } else {
            fprintf(stderr, ": %s (%u)", resultText(outcome.result), (unsigned)outcome.result);
            if (outcome.reason != FILTER_REASON_NONE) fprintf(stderr, ": %s", reasonText(outcome.reason));
        }
    }
    fputc('\n', stderr);
    free(bytes);
}

int Fail(const char *what) {
    fprintf(stderr, "tifffilter_host: %s (error %lu)\n", what, (unsigned long)GetLastError());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const char *dll = "tifffilter.dll";
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--dll") == 0) {
        dll = argv[2];
        first = 3;
    }
    if (argc - first != 2) {
        fputs("usage: tifffilter_host [--dll PATH] IN.tif OUT.bmp\n", stderr);
        return 2;
    }
    const char *input = argv[first];
    const char *output = argv[first + 1];

    HMODULE module = LoadLibraryA(dll);
    if (module == nullptr) return Fail("cannot load the filter");
    GetFilterInfoFunction getFilterInfo =
        reinterpret_cast<GetFilterInfoFunction>(
            reinterpret_cast<void *>(GetProcAddress(module, "GetFilterInfo")));
    ImportGRFunction importGR = reinterpret_cast<ImportGRFunction>(
        reinterpret_cast<void *>(GetProcAddress(module, "ImportGR")));
    if (getFilterInfo == nullptr || importGR == nullptr) return Fail("the filter lacks its exports");

    // Registration: the filter answers 2 and a block that starts "DBS0".
    HANDLE block = nullptr;
    if (getFilterInfo(0, nullptr, &block, nullptr) != 2 || block == nullptr)
        return Fail("GetFilterInfo gave no block");
    const char *preferences = static_cast<const char *>(GlobalLock(block));
    bool registered = preferences != nullptr && memcmp(preferences, "DBS0", 4) == 0;
    GlobalUnlock(block);
    GlobalFree(block);
    if (!registered) return Fail("GetFilterInfo gave an unknown block");

    ImportFileSpec spec;
    memset(&spec, 0, sizeof spec);
    if (strlen(input) >= sizeof spec.path) return Fail("path too long");
    strcpy(spec.path, input);
    ImportedPicture picture;
    memset(&picture, 0, sizeof picture);
    HANDLE host = reinterpret_cast<HANDLE>(GetModuleHandleA(nullptr));
    uint16_t result = importGR(host, &spec, &picture, nullptr);
    if (result != 0) {
        Explain(module, input, result);
        return 1;
    }
    int width = picture.bounds.right - picture.bounds.left;
    int height = picture.bounds.bottom - picture.bounds.top;

    // The picture's window is its size in logical units; drawn in MM_TEXT,
    // one unit is one pixel of the canvas.
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void *bits = nullptr;
    HBITMAP canvas = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    if (canvas == nullptr || bits == nullptr || dc == nullptr) return Fail("no canvas");
    uint32_t stride = ((uint32_t)width * 3 + 3) & ~3u;
    memset(bits, 0xFF, (size_t)stride * height);
    HGDIOBJ previous = SelectObject(dc, canvas);
    BOOL played = PlayMetaFile(dc, picture.metafile);
    GdiFlush();
    bool written = played && WriteBmp(output, static_cast<uint8_t *>(bits), width, height,
                                      picture.unitsPerInch);
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(canvas);
    DeleteMetaFile(picture.metafile);
    FreeLibrary(module);
    if (!played) return Fail("PlayMetaFile failed");
    if (!written) return Fail("cannot write the bitmap");
    printf("width=%d height=%d unitsPerInch=%d\n", width, height, (int)picture.unitsPerInch);
    return 0;
}
