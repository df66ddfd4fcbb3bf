/* A host program in plain C, built only against the public header and the
 * library as installed or shipped: it decodes a 2 x 2 gray TIFF in memory,
 * reads the bitmap back, registers with the filter and releases what it was
 * given. Prints "consumer: ok" and exits 0 when every answer is right. */
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
/* Our build asks for the lean <windows.h>; a host need not, and the header
 * must take <windows.h> as the host has set it up. */
#undef WIN32_LEAN_AND_MEAN
#undef NOMINMAX
#endif

#include <tifffilter.h>

#ifdef _WIN32
/* (MinGW's C++ runtime defines NOMINMAX itself.) */
#if defined(WIN32_LEAN_AND_MEAN) || (defined(NOMINMAX) && !defined(__cplusplus))
#error "the header changes how <windows.h> is included"
#endif
#ifndef OFN_READONLY
#error "the full <windows.h> (with the common dialogs) was not included"
#endif
#endif

#if TIFFFILTER_VERSION < 100
#error "the version macro is missing"
#endif

/* II, 42, a directory at 8: width 2, height 2, 8 bits, one sample, min-is-black,
 * one strip of 4 bytes at offset 106, XResolution 72/1 at offset 98. */
static const uint8_t kTiff[] = {
    'I', 'I', 42, 0, 8, 0, 0, 0,
    7, 0,
    0x00, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,       /* ImageWidth 2 */
    0x01, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,       /* ImageLength 2 */
    0x02, 0x01, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0,       /* BitsPerSample 8 */
    0x06, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,       /* Photometric 1 */
    0x11, 0x01, 4, 0, 1, 0, 0, 0, 106, 0, 0, 0,     /* StripOffsets */
    0x17, 0x01, 4, 0, 1, 0, 0, 0, 4, 0, 0, 0,       /* StripByteCounts */
    0x1A, 0x01, 5, 0, 1, 0, 0, 0, 98, 0, 0, 0,      /* XResolution */
    0, 0, 0, 0,                                     /* no next directory */
    72, 0, 0, 0, 1, 0, 0, 0,                        /* 72 / 1 */
    0x00, 0x40, 0x80, 0xFF,                         /* the pixels */
};

static int failures = 0;

static void Check(int good, const char *what) {
    if (!good) {
        printf("consumer: wrong: %s\n", what);
        failures++;
    }
}

int main(void) {
    uint32_t dimensions[2] = {0, 0};
    uint32_t dpi = 0;
    BitmapResult result;
    BITMAP info;
    HANDLE block = NULL;
    const uint8_t *rows;

    Check(GetImageInfo(kTiff, sizeof kTiff, dimensions, &dpi) == FILTER_OK, "GetImageInfo");
    Check(dimensions[0] == 2 && dimensions[1] == 2 && dpi == 72, "size and dpi");
    Check(GetImageInfo(kTiff, 8, dimensions, &dpi) == FILTER_ERR_UNRECOGNIZED, "8 bytes");

    memset(&result, 0, sizeof result);
    Check(ConvertBufToBmp(&result, kTiff, sizeof kTiff) == 0, "ConvertBufToBmp's result");
    Check(result.bitmap != NULL && result.width == 2 && result.height == 2 && result.dpi == 72,
          "the bitmap record");
    if (result.bitmap != NULL) {
        memset(&info, 0, sizeof info);
        Check(GetObjectA(result.bitmap, sizeof info, &info) == (int)sizeof info, "GetObjectA");
        Check(info.bmBitsPixel == 24 && info.bmWidthBytes == 8 && info.bmBits != NULL,
              "a 24-bit DIB section");
        if (info.bmBits != NULL) {
            rows = (const uint8_t *)info.bmBits;
            /* Top-down: the second row starts with the third pixel. */
            Check(rows[0] == 0x00 && rows[3] == 0x40 && rows[8] == 0x80 && rows[11] == 0xFF,
                  "the pixels");
        }
        Check(DeleteObject(result.bitmap) != 0, "DeleteObject");
    }

    Check(GetFilterInfo(0, NULL, &block, NULL) == 2 && block != NULL, "GetFilterInfo");
    if (block != NULL) {
        const char *bytes = (const char *)GlobalLock(block);
        Check(bytes != NULL && memcmp(bytes, "DBS0", 4) == 0, "the registration block");
        GlobalUnlock(block);
        Check(GlobalFree(block) == NULL, "GlobalFree");
    }

    if (failures != 0) return 1;
    printf("consumer: ok (tifffilter %s)\n", TIFFFILTER_VERSION_STRING);
    return 0;
}
