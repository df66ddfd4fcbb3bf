/* A host program as a 32-bit MSVC toolchain builds it, with no Windows or C
 * runtime headers or libraries beside the filter's own: compiled by clang-cl
 * for i686-pc-windows-msvc, linked by lld-link against tifffilter.lib (and
 * kernel32's import library), entered without a C runtime. Asks the size of a
 * 2 x 2 gray TIFF and the words of a result code, and writes
 * "consumer: ok" when both are right. */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;

__declspec(dllimport) u16 __stdcall GetImageInfo(const u8 *data, u32 size, u32 *dimensions,
                                                 u32 *resolution);
__declspec(dllimport) const char *__stdcall GetFilterResultText(u32 code);
__declspec(dllimport) void *__stdcall GetStdHandle(u32 which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *bytes, u32 count,
                                              u32 *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(u32 code);

/* II, 42, a directory at 8: 2 x 2, 8 bits, one sample, min-is-black, one
 * strip of 4 bytes at 106, XResolution 72/1 at 98. */
static const u8 kTiff[] = {
    'I', 'I', 42, 0, 8, 0, 0, 0, 7, 0,
    0x00, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,
    0x01, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,
    0x02, 0x01, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0,
    0x06, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,
    0x11, 0x01, 4, 0, 1, 0, 0, 0, 106, 0, 0, 0,
    0x17, 0x01, 4, 0, 1, 0, 0, 0, 4, 0, 0, 0,
    0x1A, 0x01, 5, 0, 1, 0, 0, 0, 98, 0, 0, 0,
    0, 0, 0, 0,
    72, 0, 0, 0, 1, 0, 0, 0,
    0x00, 0x40, 0x80, 0xFF,
};

static int SameText(const char *a, const char *b) {
    while (*a != 0 && *a == *b) a++, b++;
    return *a == *b;
}

static void Say(const char *text) {
    u32 length = 0, written = 0;
    while (text[length] != 0) length++;
    WriteFile(GetStdHandle((u32)-11), text, length, &written, 0);
}

void start(void) {
    u32 dimensions[2] = {0, 0};
    u32 dpi = 0;
    u16 result = GetImageInfo(kTiff, sizeof kTiff, dimensions, &dpi);
    int good = result == 0 && dimensions[0] == 2 && dimensions[1] == 2 && dpi == 72 &&
               SameText(GetFilterResultText(5341), "compression or predictor not supported");
    Say(good ? "consumer: ok\n" : "consumer: wrong\n");
    ExitProcess(good ? 0 : 1);
}
