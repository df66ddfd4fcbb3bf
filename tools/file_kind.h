// What kind of file a file is that is no TIFF: the one thing about a refused
// file that the filter cannot know, since it reads only TIFFs.
#ifndef TIFFFILTER_TOOLS_FILE_KIND_H
#define TIFFFILTER_TOOLS_FILE_KIND_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// "a JPEG file" by the first bytes; empty when unknown.
std::string NameFileKind(const uint8_t *data, size_t size);

#endif
