// The whole-process peer of `tifffilter convert`: libtiff reads a TIFF file
// (mapped, as TIFFOpen does by default) and this writes the same 24-bit BMP,
// bottom-up, decoded straight into the one buffer that is written out.
//
//   libtiff_convert IN.tif OUT.bmp
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <tiffio.h>

#include "libtiff_dib.h"

namespace {

// Stores the value low byte first whatever the host's byte order, so 54 becomes 36 00 00 00 in
// hex. Going byte by byte also lets fields sit at unaligned offsets such as 2.
void PutLong(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: libtiff_convert IN.tif OUT.bmp\n");
        return 2;
    }
    TIFFSetWarningHandler(nullptr);
    TIFF *tiff = TIFFOpen(argv[1], "r");
    uint32_t width, height, stride;
    if (tiff == nullptr || !GetDibShape(tiff, &width, &height, &stride)) return 1;
    float xres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    // A file without the tag leaves xres at 0 and gets 96; a fraction is cut off, so 72.5 gives
    // 72.
    uint32_t dpi = xres >= 1 ? (uint32_t)xres : 96;
    // Adding 127, half the divisor, rounds to nearest: 96 gives 960127 / 254 = 3780.
    uint32_t perMetre = (uint32_t)(((uint64_t)dpi * 10000 + 127) / 254);

    const size_t imageBytes = (size_t)height * stride;
    uint8_t *file = static_cast<uint8_t *>(malloc(54 + imageBytes));
    if (file == nullptr) return 1;
    // Only the 54 header bytes need clearing, since DecodeToDib fills the rest; fields not set
    // below stay zero.
    memset(file, 0, 54);
    file[0] = 'B';
    file[1] = 'M';
    PutLong(file + 2, (uint32_t)(54 + imageBytes));
    PutLong(file + 10, 54);
    PutLong(file + 14, 40);
    PutLong(file + 18, width);
    // A positive height declares bottom-up rows, so it must agree with the true passed to
    // DecodeToDib.
    PutLong(file + 22, height);
    file[26] = 1;
    file[28] = 24;
    PutLong(file + 34, (uint32_t)imageBytes);
    PutLong(file + 38, perMetre);
    PutLong(file + 42, perMetre);
    if (!DecodeToDib(tiff, file + 54, true)) return 1;
    TIFFClose(tiff);

    std::string temporary = std::string(argv[2]) + ".partial." + std::to_string(getpid());
    int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return 1;
    size_t done = 0;
    // write may take fewer bytes than asked, so each pass resumes at done.
    while (done < 54 + imageBytes) {
        ssize_t n = write(out, file + done, 54 + imageBytes - done);
        if (n <= 0) return 1;
        done += (size_t)n;
    }
    // The rename comes last, so OUT.bmp is replaced only after every byte is written and close has
    // succeeded.
    if (close(out) != 0 || rename(temporary.c_str(), argv[2]) != 0) return 1;
    free(file);
    return 0;
}
