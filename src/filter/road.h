// The road of one Ex call (GetImageInfoEx, ConvertBufToBmpEx, the tool):
// the options taken once, the directory read once by each reader that may
// answer, and the one decision of which reader answers, handed on with what
// the readers read.
#ifndef TIFFFILTER_FILTER_ROAD_H
#define TIFFFILTER_FILTER_ROAD_H

#include <stdint.h>

#include "tifffilter.h"
#include "tiff/context.h"
#include "tiff/extended_directory.h"

struct Road {
    FilterOptions options;         // the caller's, normalised (TakeOptions)
    int32_t extendedAsked;         // FILTER_OPTION_EXTENDED
    TiffContext classic;           // LoadTiffImage's reading; owns its arrays
    FilterResult classicResult;
    ExtendedImage extended;        // ReadExtendedImage's reading of the page asked,
    FilterResult extendedResult;   // when extendedAsked, else FILTER_ERR_UNRECOGNIZED
    int32_t extendedAnswers;       // 1: the extended reader answers
};

// Reads `size` bytes at `data` (not null, size not 0) under `options` (the
// caller's record, null for the defaults) and decides: the extended reader
// answers when it is asked for and the page is not the first, or the
// classic reader refuses the file for a cause it may lift
// (MayExtendedReaderLift), or the bits are stored least significant first
// (FillOrder 2, which the classic reader ignores), or the ColorMap holds
// 8-bit values (HasEightBitColorMap), or the samples are signed or floating
// point and shown over their range (HasRangedSamples), or a preview box makes
// the picture smaller (IsReducedByBox); else the classic reader. Data of
// more than UINT32_MAX bytes is the extended reader's alone: the classic
// reader does not read it and refuses it with FILTER_ERR_NO_MEMORY and
// FILTER_REASON_FILE_TOO_LARGE, and so does the extended reader where it
// exceeds MAX_DATA_BYTES.
// Reads the caller's options and data: call it inside the call's fault
// guard. Released with CloseRoad, also after a fault.
void OpenRoad(Road *road, const uint8_t *data, uint64_t size, const FilterOptions *options);

// After the classic reader's conversion failed with `result`: true when the
// extended reader answers instead.
bool DoesExtendedReaderLift(const Road *road, FilterResult result);

void CloseRoad(Road *road);

#endif
