// GDI objects of the stand-in, shared by its bitmap, device-context and
// metafile parts.
#ifndef TIFFFILTER_PLATFORM_POSIX_GDI_OBJECTS_H
#define TIFFFILTER_PLATFORM_POSIX_GDI_OBJECTS_H

#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "platform/posix/objects.h"
#include "platform/posix/pages.h"
#include "platform/win32.h"

namespace standin {

// A DIB section. The pixel memory is owned by the bitmap and goes with it.
struct Bitmap : Object {
    Bitmap() : Object(ObjectKind::Bitmap) {}
    ~Bitmap() override { ReleaseZeroed(bits, bitsSize); }
    int32_t width = 0;
    int32_t height = 0;        // always positive here
    bool topDown = false;      // the header's height was negative
    uint16_t bitCount = 0;
    uint32_t stride = 0;       // bytes per row, a multiple of 4
    std::vector<RGBQUAD> colors;  // colour table for bit counts up to 8
    // stride x height bytes of demand-zero memory (AllocateZeroed), so that a
    // section costs what it costs on Windows and one too large for memory
    // fails CreateDIBSection instead of ending the process.
    uint8_t *bits = nullptr;
    size_t bitsSize = 0;
    int selectedInto = 0;      // memory DCs that hold it selected
};

struct Palette : Object {
    Palette() : Object(ObjectKind::Palette) {}
    uint16_t version = 0x300;
    std::vector<PALETTEENTRY> entries;
};

bool IsGdiKind(ObjectKind kind);

}  // namespace standin

#endif
