// ConvertBufToBmp (placeholder until the pixel pipeline lands).
#include "filter/module.h"

extern "C" uint16_t WINAPI ConvertBufToBmp(BitmapResult *, const uint8_t *, uint32_t) { return 0; }
