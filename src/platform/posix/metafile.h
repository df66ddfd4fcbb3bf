// The stand-in's metafile recorder: a memory metafile DC that writes the same
// Windows metafile records, with the same parameters, that GDI writes for the
// calls the filter makes, and the finished metafile that GetMetaFileBitsEx
// hands out.
//
// Layout of what is written (all values little-endian):
//   header   9 words: type 1 (memory), header size 9, version 0x0300, total
//            size in words (32-bit), object-table slots used, largest record
//            in words (32-bit), 0 parameters
//   records  size in words (32-bit, the record's own 3 words included),
//            function number (16-bit), parameters (16-bit words)
//   META_EOF the 3-word record of function 0
#ifndef TIFFFILTER_PLATFORM_POSIX_METAFILE_H
#define TIFFFILTER_PLATFORM_POSIX_METAFILE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "platform/posix/gdi_objects.h"
#include "platform/posix/objects.h"

namespace standin {

// Function numbers of the records the recorder writes.
enum : uint16_t {
    META_EOF = 0x0000,
    META_REALIZEPALETTE = 0x0035,
    META_CREATEPALETTE = 0x00F7,
    META_SETSTRETCHBLTMODE = 0x0107,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SELECTPALETTE = 0x0234,
    META_DIBBITBLT = 0x0940,
};

enum : uint32_t { kMetaHeaderBytes = 18 };

// Bytes of a recording, grown with realloc so that a recording too large for
// memory fails the call that records it instead of ending the process.
struct MetaBytes {
    uint8_t *data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

struct MetafileDc : Object {
    MetafileDc() : Object(ObjectKind::MetafileDC) {}
    ~MetafileDc() override;
    MetaBytes bytes;                    // header room, then the records so far
    uint32_t largestRecord = 0;         // in words
    std::vector<uintptr_t> slots;       // the object table: palette handle per slot
    int stretchMode = 1;                // BLACKONWHITE until set
    POINT windowOrigin = {0, 0};
    SIZE windowExtent = {1, 1};
};

struct Metafile : Object {
    Metafile() : Object(ObjectKind::Metafile) {}
    ~Metafile() override;
    MetaBytes bytes;                    // header and records, META_EOF last
};

// A new recording with room for its header; null when memory fails.
MetafileDc *NewMetafileDc();

// Appends a record of 16-bit parameters. False when memory fails or the
// recording would outgrow the 32-bit sizes of the format; nothing is recorded then.
bool RecordWords(MetafileDc *dc, uint16_t function, const uint16_t *params, uint32_t count);

// Selects a palette into the recording: a META_CREATEPALETTE of its entries
// the first time the recording sees it (it takes the next object-table slot),
// then a META_SELECTPALETTE of its slot.
bool RecordSelectPalette(MetafileDc *dc, uintptr_t handle, const Palette &palette);

// A BitBlt whose source is a memory DC holding `source`: a META_DIBBITBLT
// carrying the whole source bitmap as a packed bottom-up DIB (positive
// height, biSizeImage set, no colour table). Only 24-bit sources are
// recorded; others return false and record nothing.
bool RecordDibBitBlt(MetafileDc *dc, int x, int y, int width, int height, const Bitmap &source,
                     int sourceX, int sourceY, uint32_t rop);

// Appends META_EOF, writes the header and moves the bytes into a new
// Metafile; the recording is left empty. Null when memory fails.
Metafile *FinishRecording(MetafileDc *dc);

// Test hook: makes the next call of this kind fail as it does when the
// system runs out of memory or GDI objects. Native tests only.
enum class GdiFailure {
    None, CreateMetaFile, CreateCompatibleDC, CreatePalette, CloseMetaFile, SelectObject, BitBlt
};
void FailNextGdiCall(GdiFailure call);
// True (once) when the armed failure is this call; disarms it.
bool GdiCallFails(GdiFailure call);

}  // namespace standin

#endif
