// The PNG writer: the smallest colour type that holds the pixels exactly.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#ifdef TIFFFILTER_WITH_PNG
#include <png.h>
#endif

#include "picture_output.h"

namespace {

// Up to 256 colours with their palette index, by open addressing; four times
// the entries in slots keeps the probes short.
struct ColourTable {
    static const uint32_t kSlots = 1024;
    uint32_t keys[kSlots];     // colour + 1; 0 is an empty slot
    uint8_t indexes[kSlots];
    uint32_t count;
};

// The colour's slot, or the empty slot where it belongs; the table is never
// more than a quarter full, so there always is one.
uint32_t SlotOf(const ColourTable &table, uint32_t colour) {
    uint32_t slot = (colour * 2654435761u) >> 22;
    while (table.keys[slot] != 0 && table.keys[slot] != colour + 1)
        slot = (slot + 1) % ColourTable::kSlots;
    return slot;
}

// Adds a colour not yet in the table; false when it would be a 257th.
bool AddColour(ColourTable *table, uint32_t colour) {
    const uint32_t slot = SlotOf(*table, colour);
    if (table->keys[slot] != 0) return true;
    if (table->count == 256) return false;
    table->keys[slot] = colour + 1;
    table->indexes[slot] = static_cast<uint8_t>(table->count++);
    return true;
}

uint32_t ColourAt(const uint8_t *pixel) {
    return (uint32_t)pixel[2] << 16 | (uint32_t)pixel[1] << 8 | pixel[0];
}

}  // namespace

void ChoosePngLayout(const PictureRows &rows, PngLayout *layout) {
    std::vector<ColourTable> table(1);
    memset(&table[0], 0, sizeof table[0]);
    bool gray = true;
    bool bilevel = true;
    bool fewColours = true;
    uint32_t previous = 0xFFFFFFFFu;   // no colour: the first pixel is always looked up
    for (uint32_t y = 0; y < rows.height && (gray || fewColours); y++) {
        const uint8_t *pixel = rows.top + (size_t)y * rows.stride;
        for (uint32_t x = 0; x < rows.width; x++, pixel += 3) {
            const uint32_t colour = ColourAt(pixel);
            if (colour == previous) continue;   // runs are common: one look-up a run
            previous = colour;
            if (pixel[0] != pixel[1] || pixel[1] != pixel[2]) gray = false;
            if (colour != 0 && colour != 0xFFFFFF) bilevel = false;
            if (fewColours && !AddColour(&table[0], colour)) fewColours = false;
            // More than 256 colours are not all gray: nothing smaller than RGB is left.
            if (!gray && !fewColours) break;
        }
    }
    layout->colours = 0;
    if (gray && bilevel) {
        layout->kind = PngKind::Bilevel;
    } else if (gray) {
        layout->kind = PngKind::Gray;
    } else if (fewColours) {
        layout->kind = PngKind::Palette;
        layout->colours = table[0].count;
        for (uint32_t slot = 0; slot < ColourTable::kSlots; slot++) {
            if (table[0].keys[slot] != 0)
                layout->palette[table[0].indexes[slot]] = table[0].keys[slot] - 1;
        }
    } else {
        layout->kind = PngKind::Rgb;
    }
}

#ifdef TIFFFILTER_WITH_PNG
namespace {

void PngWrite(png_structp png, png_bytep bytes, png_size_t count) {
    OutputFile *output = static_cast<OutputFile *>(png_get_io_ptr(png));
    if (!WriteOutput(output, bytes, count)) png_error(png, "write failed");
}

void PngFlush(png_structp) {}

void PngWarning(png_structp, png_const_charp) {}

const size_t kPngFailureBytes = 256;

// libpng's errors become the tool's one line: the message is kept for it
// (in the buffer given as the error pointer) instead of being printed.
void PngError(png_structp png, png_const_charp message) {
    char *failure = static_cast<char *>(png_get_error_ptr(png));
    snprintf(failure, kPngFailureBytes, "libpng: %s", message);
    png_longjmp(png, 1);
}

void FillTable(const PngLayout &layout, ColourTable *table) {
    memset(table, 0, sizeof *table);
    for (uint32_t i = 0; i < layout.colours; i++) AddColour(table, layout.palette[i]);
}

int PaletteDepth(uint32_t colours) {
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

// One row of 16-bit samples, big-endian as PNG holds them: gray for the gray
// kinds, red, green, blue otherwise; v x 257 has both bytes v.
void WidenRow(const PngLayout &layout, const uint8_t *pixel, uint32_t width, uint8_t *into) {
    const bool gray = layout.kind == PngKind::Bilevel || layout.kind == PngKind::Gray;
    for (uint32_t x = 0; x < width; x++, pixel += 3) {
        if (gray) {
            into[0] = into[1] = pixel[0];
            into += 2;
        } else {
            into[0] = into[1] = pixel[2];
            into[2] = into[3] = pixel[1];
            into[4] = into[5] = pixel[0];
            into += 6;
        }
    }
}

// One row in the layout's form: `depth`-bit samples packed from the top bit.
void PackRow(const PngLayout &layout, const ColourTable &table, int depth, const uint8_t *pixel,
             uint32_t width, uint8_t *into) {
    if (layout.kind == PngKind::Gray) {
        for (uint32_t x = 0; x < width; x++, pixel += 3) into[x] = pixel[0];
        return;
    }
    memset(into, 0, ((size_t)width * depth + 7) / 8);
    uint32_t previous = 0xFFFFFFFFu;   // no colour yet
    uint32_t sample = 0;
    for (uint32_t x = 0; x < width; x++, pixel += 3) {
        if (layout.kind == PngKind::Bilevel) {
            sample = pixel[0] != 0;   // black 0, white 1
        } else if (ColourAt(pixel) != previous) {   // one look-up a run
            previous = ColourAt(pixel);
            sample = table.indexes[SlotOf(table, previous)];
        }
        const size_t bit = (size_t)x * depth;
        into[bit / 8] |= static_cast<uint8_t>(sample << (8 - depth - bit % 8));
    }
}

// libpng leaves by longjmp on an error: only plain values live in here.
bool WritePngRows(const PictureRows &rows, const PictureResolution &resolution, int level,
                  bool wide, const PngLayout &layout, const ColourTable &table, uint8_t *row,
                  OutputFile *output, char *failure, size_t failureBytes) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, PngError, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        snprintf(failure, failureBytes, "libpng has no memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // A failed write is told by its system error; anything else by libpng.
        if (output->error != 0 || failure[0] == '\0')
            snprintf(failure, failureBytes, "%s",
                     output->error != 0 ? ErrorText(output->error).c_str() : "libpng failed");
        return false;
    }
    png_set_write_fn(png, output, PngWrite, PngFlush);
    // libpng's own default stops at a million rows or columns; PNG allows
    // 2^31 - 1, and a bitmap of the filter is always below that.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    if (level != kDefaultPngLevel) png_set_compression_level(png, level);
    int depth = 8;
    int colourType = PNG_COLOR_TYPE_RGB;
    if (layout.kind == PngKind::Bilevel) {
        depth = 1;
        colourType = PNG_COLOR_TYPE_GRAY;
    } else if (layout.kind == PngKind::Gray) {
        colourType = PNG_COLOR_TYPE_GRAY;
    } else if (layout.kind == PngKind::Palette) {
        depth = PaletteDepth(layout.colours);
        colourType = PNG_COLOR_TYPE_PALETTE;
    }
    png_set_IHDR(png, info, rows.width, rows.height, depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.kind == PngKind::Palette) {
        png_color entries[256];
        for (uint32_t i = 0; i < layout.colours; i++) {
            entries[i].red = static_cast<png_byte>(layout.palette[i] >> 16);
            entries[i].green = static_cast<png_byte>(layout.palette[i] >> 8);
            entries[i].blue = static_cast<png_byte>(layout.palette[i]);
        }
        png_set_PLTE(png, info, entries, static_cast<int>(layout.colours));
    }
    if (wide) {
        depth = 16;
        colourType = layout.kind == PngKind::Bilevel || layout.kind == PngKind::Gray
                         ? PNG_COLOR_TYPE_GRAY
                         : PNG_COLOR_TYPE_RGB;
        png_set_IHDR(png, info, rows.width, rows.height, depth, colourType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
    if (resolution.given)
        png_set_pHYs(png, info, resolution.xPerMetre, resolution.yPerMetre,
                     resolution.absolute ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    if (layout.kind == PngKind::Rgb && !wide) png_set_bgr(png);   // the section's pixels are blue, green, red
    for (uint32_t y = 0; y < rows.height; y++) {
        const uint8_t *pixels = rows.top + (size_t)y * rows.stride;
        if (wide) {
            WidenRow(layout, pixels, rows.width, row);
            png_write_row(png, row);
        } else if (layout.kind == PngKind::Rgb) {
            png_write_row(png, const_cast<png_bytep>(pixels));
        } else {
            PackRow(layout, table, depth, pixels, rows.width, row);
            png_write_row(png, row);
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(const PictureRows &rows, const PictureResolution &resolution, int level, bool wide,
              OutputFile *output, std::string *reason) {
    std::vector<PngLayout> layout(1);
    ChoosePngLayout(rows, &layout[0]);
    std::vector<ColourTable> table(1);
    FillTable(layout[0], &table[0]);
    // The widest row: 8 bits a pixel packed, or 16-bit RGB.
    std::vector<uint8_t> row((size_t)rows.width * (wide ? 6 : 1));
    char failure[kPngFailureBytes] = "";
    if (WritePngRows(rows, resolution, level, wide, layout[0], table[0], row.data(), output,
                     failure, sizeof failure))
        return true;
    *reason = failure;
    return false;
}

namespace {

// The writer of a straight picture, between the conversion's rows.
struct PngRows {
    png_structp png;
    png_infop info;
    const PictureResolution *resolution;
    int level;
    bool started;
    char failure[kPngFailureBytes];
};

bool HostIsLittleEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    memcpy(&first, &probe, 1);
    return first == 1;
}

// The conversion's sink. libpng leaves by longjmp on an error; it lands here,
// so that the conversion is told by a return, never jumped over.
bool PngRowSink(void *context, const StraightPicture *picture, uint32_t, const uint8_t *row) {
    PngRows *rows = static_cast<PngRows *>(context);
    if (setjmp(png_jmpbuf(rows->png))) return false;
    if (!rows->started) {
        static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                     PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
        png_set_user_limits(rows->png, 0x7FFFFFFF, 0x7FFFFFFF);
        if (rows->level != kDefaultPngLevel) png_set_compression_level(rows->png, rows->level);
        png_set_IHDR(rows->png, rows->info, picture->width, picture->height,
                     static_cast<int>(picture->bits), kTypes[picture->channels - 1],
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        const PictureResolution &resolution = *rows->resolution;
        if (resolution.given)
            png_set_pHYs(rows->png, rows->info, resolution.xPerMetre, resolution.yPerMetre,
                         resolution.absolute ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
        png_write_info(rows->png, rows->info);
        // The rows' 16-bit samples are in host order, PNG's big-endian.
        if (picture->bits == 16 && HostIsLittleEndian()) png_set_swap(rows->png);
        rows->started = true;
    }
    png_write_row(rows->png, const_cast<png_bytep>(row));
    return true;
}

// The PNG's bytes kept until the conversion has succeeded, for an output
// that is written where it stands (standard output, a FIFO, a device).
void PngHold(png_structp png, png_bytep bytes, png_size_t count) {
    std::vector<uint8_t> *held = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    held->insert(held->end(), bytes, bytes + count);
}

// Ends the file; false when libpng fails.
bool FinishPngRows(PngRows *rows) {
    if (setjmp(png_jmpbuf(rows->png))) return false;
    png_write_end(rows->png, nullptr);
    return true;
}

}  // namespace

bool WriteStraightPng(const StraightConversion &convert, const PictureResolution &resolution,
                      int level, OutputFile *output, FilterResult *result, std::string *reason) {
    std::vector<PngRows> held(1);
    PngRows &rows = held[0];
    memset(&rows, 0, sizeof rows);
    rows.resolution = &resolution;
    rows.level = level;
    rows.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, rows.failure, PngError, PngWarning);
    rows.info = rows.png != nullptr ? png_create_info_struct(rows.png) : nullptr;
    if (rows.info == nullptr) {
        png_destroy_write_struct(&rows.png, nullptr);
        *result = FILTER_OK;
        *reason = "libpng has no memory";
        return false;
    }
    // A file that replaces its name takes the rows as they come; one written
    // where it stands gets nothing of a conversion that fails half way.
    std::vector<uint8_t> bytes;
    if (output->replaces) {
        png_set_write_fn(rows.png, output, PngWrite, PngFlush);
    } else {
        png_set_write_fn(rows.png, &bytes, PngHold, PngFlush);
    }
    *result = convert(PngRowSink, &rows);
    bool written = *result == FILTER_OK && rows.started && FinishPngRows(&rows);
    png_destroy_write_struct(&rows.png, &rows.info);
    if (written && !output->replaces) written = WriteOutput(output, bytes.data(), bytes.size());
    if (written) return true;
    // A conversion that failed on its own says so itself; one stopped by the
    // writing, or a writing that failed after it, is told here.
    if (output->error != 0) *reason = ErrorText(output->error);
    else if (rows.failure[0] != '\0') *reason = rows.failure;
    else if (*result == FILTER_OK) *reason = "libpng failed";
    return false;
}
#else
bool WritePng(const PictureRows &, const PictureResolution &, int, bool, OutputFile *,
              std::string *reason) {
    *reason = "this build of tifffilter writes no PNG";
    return false;
}

bool WriteStraightPng(const StraightConversion &, const PictureResolution &, int, OutputFile *,
                      FilterResult *result, std::string *reason) {
    *result = FILTER_OK;
    *reason = "this build of tifffilter writes no PNG";
    return false;
}
#endif
