/*
 * Compares a file's first bytes with a fixed table of signatures and returns the name of the first
 * entry that matches.
 */
#include "file_kind.h"

#include <string.h>

std::string NameFileKind(const uint8_t *data, size_t size) {
    struct Kind {
        const char *magic;
        // Stored because some signatures contain zero bytes, where strlen would stop.
        size_t length;
        const char *name;
    };
    static const Kind kKinds[] = {
        {"\xFF\xD8\xFF", 3, "a JPEG file"},     {"\x89PNG", 4, "a PNG file"},
        {"GIF8", 4, "a GIF file"},              {"BM", 2, "a BMP file"},
        {"%PDF", 4, "a PDF file"},              {"\xD7\xCD\xC6\x9A", 4, "a placeable WMF file"},
        {"\x01\x00\x09\x00", 4, "a WMF file"},  {"\x00\x00\x00\x0CjP  ", 8, "a JPEG 2000 file"},
    };
    for (const Kind &kind : kKinds) {
        // The size test comes first, so memcmp does not read past a short input.
        if (size >= kind.length && memcmp(data, kind.magic, kind.length) == 0) return kind.name;
    }
    return "";
}
