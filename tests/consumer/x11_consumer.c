/* The public header beside X11's, whose <X11/Xmd.h> declares BOOL and BYTE
 * its own way: built in C99 with every warning an error, X11's headers
 * before the filter's (TIFFFILTER_X11_AFTER: after it). Prints
 * "consumer: ok" when a call through the header answers. */
#ifdef TIFFFILTER_X11_AFTER
#include <tifffilter.h>
#endif
#include <X11/Xlib.h>
#include <X11/Xmd.h>
#include <X11/Xutil.h>
#ifndef TIFFFILTER_X11_AFTER
#include <tifffilter.h>
#endif

#include <stdio.h>

int main(void) {
    /* X11's own types stay X11's. */
    BOOL flag = (CARD8)1;
    BYTE byte = 2;
    uint32_t dimensions[2] = {0, 0};
    const uint8_t header[9] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0};
    uint16_t result = GetImageInfo(header, sizeof header, dimensions, NULL);
    int good = sizeof(BOOL) == 1 && flag + byte == 3 && result != FILTER_OK &&
               GetFilterReasonText(FILTER_REASON_TILED)[0] != 0;
    printf(good ? "consumer: ok\n" : "consumer: wrong\n");
    return good ? 0 : 1;
}
