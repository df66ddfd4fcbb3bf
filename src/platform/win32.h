// The one include through which the filter sees Win32.
//
// On Windows this is <windows.h>. Elsewhere it declares our own stand-in for
// exactly the types, constants and calls the filter uses, with the same names,
// layouts and meanings, implemented over POSIX in platform/posix/.
#ifndef TIFFFILTER_PLATFORM_WIN32_H
#define TIFFFILTER_PLATFORM_WIN32_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#else

// The types and calls a caller of the filter shares with it (handles, RECT,
// BITMAP, DeleteObject and the rest) are declared by the public header.
#include "tifffilter.h"

typedef int BOOL;
typedef uint8_t BYTE;
typedef const char *LPCSTR;

// Each kind of handle is its own pointer type, so that the compiler catches
// mixed-up arguments, as on Windows.
typedef struct StandInInstance *HINSTANCE;
typedef struct StandInCursor *HCURSOR;
typedef struct StandInDeviceContext *HDC;
typedef struct StandInPalette *HPALETTE;

enum : int { FALSE = 0, TRUE = 1 };

enum : DWORD {
    DLL_PROCESS_DETACH = 0,
    DLL_PROCESS_ATTACH = 1,
    DLL_THREAD_ATTACH = 2,
    DLL_THREAD_DETACH = 3,
};

enum : DWORD { HEAP_ZERO_MEMORY = 0x00000008 };

// Cursor resources are named by small integers passed as pointers.
#define IDC_ARROW ((LPCSTR)(uintptr_t)32512)
#define IDC_WAIT ((LPCSTR)(uintptr_t)32514)

enum : DWORD {
    GENERIC_READ = 0x80000000u,
    FILE_SHARE_READ = 0x00000001,
    OPEN_EXISTING = 3,
    FILE_ATTRIBUTE_NORMAL = 0x00000080,
    INVALID_FILE_SIZE = 0xFFFFFFFFu,
};
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

enum : UINT { GMEM_MOVEABLE = 0x0002, GMEM_ZEROINIT = 0x0040 };

enum : DWORD { BI_RGB = 0 };
enum : UINT { DIB_RGB_COLORS = 0 };
enum : int { COLORONCOLOR = 3 };
enum : DWORD { SRCCOPY = 0x00CC0020 };
enum : int { DEFAULT_PALETTE = 15 };

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};

struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
};

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

// Kernel: private heaps.
HANDLE HeapCreate(DWORD options, size_t initialSize, size_t maximumSize);
BOOL HeapDestroy(HANDLE heap);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, size_t bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// Kernel: files.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES *security,
                   DWORD disposition, DWORD attributes, HANDLE templateFile);
DWORD GetFileSize(HANDLE file, DWORD *sizeHigh);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD *bytesRead,
              OVERLAPPED *overlapped);
BOOL CloseHandle(HANDLE object);

// Kernel: threads. A thread's handle is signalled once its routine returns.
typedef DWORD(WINAPI *LPTHREAD_START_ROUTINE)(LPVOID parameter);
enum : DWORD { INFINITE = 0xFFFFFFFFu, WAIT_OBJECT_0 = 0, WAIT_FAILED = 0xFFFFFFFFu };
HANDLE CreateThread(SECURITY_ATTRIBUTES *security, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD *threadId);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// Kernel: global memory.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);

// User: cursor.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
int ShowCursor(BOOL show);

// GDI.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits,
                         HANDLE section, DWORD offset);
HGDIOBJ GetStockObject(int which);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HPALETTE CreatePalette(const LOGPALETTE *palette);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
UINT RealizePalette(HDC dc);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries);
int SetStretchBltMode(HDC dc, int mode);
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT *previous);
BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE *previous);
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop);
HDC CreateMetaFileA(LPCSTR path);
HMETAFILE CloseMetaFile(HDC dc);

#endif

// The module's entry (filter/module.cpp): called by the loader for the DLL,
// and for executables that link the filter's objects by a module constructor
// and destructor (platform/posix/module.cpp, platform/windows/exe/).
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

#endif
