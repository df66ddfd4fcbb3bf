// The filter's faster ways held against the references they replace, on the
// same bytes. Each returns "" when both agree, else what differs first. No
// GoogleTest here: the fuzz targets use these too.
#ifndef TIFFFILTER_TESTS_REFERENCE_CHECKS_H
#define TIFFFILTER_TESTS_REFERENCE_CHECKS_H

#include <stdint.h>

#include <string>

// ParseDirectory against ReferenceParseDirectory on the first directory of
// the data: result, skip flag, cursor, every field, and every array unless
// the directory is one to skip.
std::string CompareParseDirectory(const uint8_t *data, uint32_t size);

// DecodeRowCodedImage against ReferenceDecodeRowCodedImage, when the data
// loads as an image: result and raster.
std::string CompareRowCodedDecoding(const uint8_t *data, uint32_t size);

#endif
