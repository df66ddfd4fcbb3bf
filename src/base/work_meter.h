// The work meter: counts of the decoding work a call does, read by the fuzz
// targets and tests, which fail an input whose work exceeds what its size and
// its image justify. Compiled in with the test hooks (TIFFFILTER_TEST_HOOKS)
// or for the fuzz targets (TIFFFILTER_WORK_METER); in released builds every
// count compiles to nothing. A leaf: every layer may include it.
#ifndef TIFFFILTER_BASE_WORK_METER_H
#define TIFFFILTER_BASE_WORK_METER_H

#include <stdint.h>

#ifdef TIFFFILTER_NO_TEST_HOOKS
#error "the objects built once for both builds of the core must not count work"
#endif

// What this thread's calls have done since the counts were last cleared.
struct WorkMeter {
    uint64_t codeBytes;       // coded input bytes a decoder was given to read
    uint64_t rowsAttempted;   // calls of a row decoder, and rows placed by a strip decoder
    uint64_t tableBytes;      // bytes of shared tables parsed (JPEGTables)
    uint64_t blockVisits;     // blocks the scans of JPEG streams visited
    uint64_t bytesCleared;    // bytes of segment buffers and bitmap rows cleared or converted
    uint64_t bytesAllocated;  // bytes taken from FilterHeap
};

#if defined(TIFFFILTER_TEST_HOOKS) || defined(TIFFFILTER_WORK_METER)
#define TIFFFILTER_WORK_METERED 1
// This thread's counts; a test or fuzz target clears them before a call.
WorkMeter *ThreadWorkMeter();
inline void MeterCodeBytes(uint64_t bytes) { ThreadWorkMeter()->codeBytes += bytes; }
inline void MeterRows(uint64_t rows) { ThreadWorkMeter()->rowsAttempted += rows; }
inline void MeterTableBytes(uint64_t bytes) { ThreadWorkMeter()->tableBytes += bytes; }
inline void MeterBlockVisits(uint64_t blocks) { ThreadWorkMeter()->blockVisits += blocks; }
inline void MeterBytesCleared(uint64_t bytes) { ThreadWorkMeter()->bytesCleared += bytes; }
inline void MeterBytesAllocated(uint64_t bytes) { ThreadWorkMeter()->bytesAllocated += bytes; }
#else
inline void MeterCodeBytes(uint64_t) {}
inline void MeterRows(uint64_t) {}
inline void MeterTableBytes(uint64_t) {}
inline void MeterBlockVisits(uint64_t) {}
inline void MeterBytesCleared(uint64_t) {}
inline void MeterBytesAllocated(uint64_t) {}
#endif

#endif
