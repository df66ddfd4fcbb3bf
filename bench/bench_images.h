// The benchmark's images, written by libtiff with its default strip size.
#ifndef TIFFFILTER_BENCH_IMAGES_H
#define TIFFFILTER_BENCH_IMAGES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bench_cases.h"

using Bytes = std::vector<uint8_t>;

// The case's TIFF file as libtiff writes it.
Bytes WriteBenchImage(const BenchCase &c);

// Whole-file helpers; both exit with a message on failure.
Bytes ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const Bytes &bytes);

#endif
