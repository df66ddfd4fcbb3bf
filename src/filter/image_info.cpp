// GetImageInfo: the image's size and horizontal resolution, from its directory alone.
#include <string.h>

#include "filter/module.h"
#include "tiff/context.h"
#include "tiff/directory.h"

extern "C" uint16_t WINAPI GetImageInfo(const uint8_t *data, uint32_t size, uint32_t *dimensions,
                                        uint32_t *resolution) {
    if (data == nullptr || size <= 8) return FILTER_ERR_UNRECOGNIZED;
    if (dimensions == nullptr && resolution == nullptr) return FILTER_OK;
    if (dimensions != nullptr) {
        dimensions[0] = 0;
        dimensions[1] = 0;
    }
    if (resolution != nullptr) *resolution = 0;

    TiffContext context;
    memset(&context, 0, sizeof context);
    context.fileData = data;
    context.cursor = data;
    context.fileSize = size;

    FilterResult result = LoadTiffImage(&context);
    if (result == FILTER_OK) {
        if (dimensions != nullptr) {
            dimensions[0] = context.width;
            dimensions[1] = context.height;
        }
        if (resolution != nullptr) *resolution = context.xDpi != 0 ? context.xDpi : 96;
    }
    FreeTiffContext(&context);
    return result;
}
