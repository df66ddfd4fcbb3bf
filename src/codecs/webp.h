// WebP segments (compression 50001), through libwebp's decoder.
//
// A segment is one WebP file (RIFF, lossy or lossless, with or without
// alpha) of exactly the segment's pixels, as libtiff writes and reads it:
// 8-bit RGB or RGBA samples (alpha as stored, not premultiplied). libwebp's
// incremental decoder writes the rows into memory of ours, so that data cut
// short gives the rows it holds, as it gives them to libtiff; its working
// memory (libwebp's own allocator) is bounded by the segment's size, which
// the stream's header must match before anything is decoded.
#ifndef TIFFFILTER_CODECS_WEBP_H
#define TIFFFILTER_CODECS_WEBP_H

#include <stdint.h>

#include "tifffilter.h"

struct WebpSegment {
    const uint8_t *data;
    uint32_t size;
    uint32_t width, rows;   // the segment's pixels
    uint32_t samples;       // 3 (RGB) or 4 (RGBA)
    int32_t blueFirst;      // with 3 samples: each pixel written blue, green, red
};

// Decodes one WebP segment into rows of width*samples bytes, `stride` bytes
// apart (stride >= width*samples), from `out`, which holds
// (rows-1)*stride + width*samples bytes. *rowsDecoded is the rows written,
// from the top (fewer than rows when the data ends early, none when it ends
// inside the header).
//   FILTER_OK
//   FILTER_ERR_BAD_DATA  *reason FILTER_REASON_DAMAGED_CODES: not a WebP
//                        file, one whose size is not the segment's, an
//                        animation, or damaged data
//   FILTER_ERR_NO_MEMORY *reason FILTER_REASON_NO_MEMORY
// Work linear in the data and the segment's pixels.
FilterResult DecodeWebpSegment(const WebpSegment *segment, uint8_t *out, uint32_t stride,
                               uint32_t *rowsDecoded, FilterReason *reason);

#endif
