// The exports that read a TIFF, and the words of codes and reasons. Built
// twice from this one file: as tifffilter.dll's, and with
// TIFFFILTER_EXTENDED_EXPORTS as the second DLL's (tifffilterx.dll,
// libtifffilterx.so), whose every call reads as the Ex calls do with
// FILTER_OPTION_EXTENDED, so that a host that cannot pass options gets the
// extended reader by the file it loads.
#include <setjmp.h>
#include <string.h>

#include "base/limits.h"
#include "filter/convert.h"
#include "filter/host_import.h"
#include "filter/image_info.h"
#include "filter/module.h"
#include "filter/options.h"
#include "filter/pixels_out.h"
#include "platform/fault_guard.h"
#include "platform/mapped_file.h"

namespace {

#ifdef TIFFFILTER_EXTENDED_EXPORTS
const uint32_t kForcedFlags = FILTER_OPTION_EXTENDED;
#else
const uint32_t kForcedFlags = 0;
#endif

// The options a call reads with: the caller's, every field present, and the
// flags this build always sets.
FilterOptions CallOptions(const FilterOptions *options) {
    FilterOptions taken = TakeOptions(options);
    taken.flags |= kForcedFlags;
    return taken;
}

// Writes the outcome of a call into the caller's record, as far as its size
// reaches.
void TellOutcome(FilterOutcome *outcome, FilterResult result, FilterReason reason) {
    if (outcome == nullptr) return;
    if (outcome->size >= offsetof(FilterOutcome, result) + sizeof outcome->result)
        outcome->result = result;
    if (outcome->size >= offsetof(FilterOutcome, reason) + sizeof outcome->reason)
        outcome->reason = result != FILTER_OK ? reason : FILTER_REASON_NONE;
}

}  // namespace

extern "C" uint16_t WINAPI ImportGR(HANDLE hostHandle, ImportFileSpec *fileSpec,
                                    ImportedPicture *picture, HANDLE) {
    if (kForcedFlags == 0) return ImportPictureFile(hostHandle, fileSpec, picture, nullptr);
    const FilterOptions options = CallOptions(nullptr);
    return ImportPictureFile(hostHandle, fileSpec, picture, &options);
}

extern "C" uint16_t WINAPI GetImageInfo(const uint8_t *data, uint32_t size, uint32_t *dimensions,
                                        uint32_t *resolution) {
    if (kForcedFlags == 0) return ReadImageInfo(data, size, dimensions, resolution);
    // GetImageInfo's arguments and outputs, with GetImageInfoEx's reading.
    if (data == nullptr || size <= 8) return FILTER_ERR_UNRECOGNIZED;
    if (dimensions == nullptr && resolution == nullptr) return FILTER_OK;
    const FilterOptions options = CallOptions(nullptr);
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    const FilterResult result = ReadImageFacts(data, size, &options, &facts, nullptr);
    const bool read = result == FILTER_OK;
    if (dimensions != nullptr) {
        dimensions[0] = read ? facts.width : 0;
        dimensions[1] = read ? facts.height : 0;
    }
    if (resolution != nullptr) *resolution = read ? facts.dpi : 0;
    return result;
}

// The caller learns success from the bitmap alone; the result is always 0.
extern "C" uint16_t WINAPI ConvertBufToBmp(BitmapResult *bitmapOut, const uint8_t *data,
                                           uint32_t size) {
    if (kForcedFlags == 0) {
        ConvertBufferToBitmap(bitmapOut, data, size);
    } else {
        const FilterOptions options = CallOptions(nullptr);
        ConvertBufferWithOptions(bitmapOut, data, size, &options, nullptr);
    }
    return 0;
}

namespace {

// The Ex calls read the caller's options and write its outcome record
// inside their fault guard, as they read the data: either may lie in memory
// the caller cannot read. Sizes are 64-bit, so that the Ex64 calls share
// them; the road decides who reads data past 4 GiB.
FilterResult ReadFactsGuarded(const uint8_t *data, uint64_t size, const FilterOptions *options,
                              ImageFacts *facts) {
    volatile FilterResult result = FILTER_ERR_UNRECOGNIZED;
    FaultGuard guard;
    if (setjmp(guard.jump) == 0) {
        OpenFaultGuard(&guard);
        const FilterOptions taken = CallOptions(options);
        FilterReason reason = FILTER_REASON_NONE;
        result = ReadImageFacts(data, size, &taken, facts, &reason);
        TellOutcome(taken.outcome, result, reason);
    }
    CloseFaultGuard(&guard);
    if (guard.faulted) result = FILTER_ERR_FAULT;
    return result;
}

FilterResult ConvertGuarded(BitmapResult *bitmapOut, const uint8_t *data, uint64_t size,
                            const FilterOptions *options) {
    volatile FilterResult result = FILTER_ERR_UNRECOGNIZED;
    volatile int converted = 0;
    FaultGuard guard;
    if (setjmp(guard.jump) == 0) {
        OpenFaultGuard(&guard);
        // Zeroed first, so that no fault leaves a record that looks converted.
        if (bitmapOut != nullptr && data != nullptr && size != 0) memset(bitmapOut, 0, sizeof *bitmapOut);
        const FilterOptions taken = CallOptions(options);
        FilterReason reason = FILTER_REASON_NONE;
        result = ConvertWithPixelsOut(bitmapOut, data, size, &taken, &reason);
        converted = 1;
        TellOutcome(taken.outcome, result, reason);
    }
    CloseFaultGuard(&guard);
    if (guard.faulted) {
        // A picture made before the fault is not handed out.
        if (converted && result == FILTER_OK && bitmapOut->bitmap != nullptr) {
            DeleteObject(bitmapOut->bitmap);
            memset(bitmapOut, 0, sizeof *bitmapOut);
        }
        result = FILTER_ERR_FAULT;
    }
    return result;
}

// Where a file that is not mapped points the calls that refuse it unread.
const uint8_t kUnread = 0;

// A file call that has no bytes to read: its result and reason told as the
// Ex calls tell them (the record zeroed, or the facts of data too short to
// be a TIFF with this reason).
FilterResult RefuseFile(MapOutcome mapped, const FilterOptions *options, ImageFacts *facts,
                        BitmapResult *bitmapOut) {
    const FilterResult refusal = mapped == MAP_NOT_MAPPED ? FILTER_ERR_NO_MEMORY : FILTER_ERR_UNRECOGNIZED;
    const FilterReason why = mapped == MAP_NOT_MAPPED ? FILTER_REASON_NO_MEMORY
                             : mapped == MAP_EMPTY    ? FILTER_REASON_TOO_SHORT
                                                      : FILTER_REASON_NONE;
    volatile FilterResult result = refusal;
    FaultGuard guard;
    if (setjmp(guard.jump) == 0) {
        OpenFaultGuard(&guard);
        const FilterOptions taken = CallOptions(options);
        if (bitmapOut != nullptr) memset(bitmapOut, 0, sizeof *bitmapOut);
        const bool factsTold = facts != nullptr && facts->size >= 8;
        if (factsTold) {
            ReadImageFacts(&kUnread, 0, &taken, facts, nullptr);
            if (facts->size >= offsetof(ImageFacts, reason) + sizeof facts->reason) facts->reason = why;
        }
        // Facts that cannot be written refuse the call, as GetImageInfoEx refuses it.
        result = bitmapOut == nullptr && !factsTold ? FILTER_ERR_UNRECOGNIZED : refusal;
        TellOutcome(taken.outcome, result, why);
    }
    CloseFaultGuard(&guard);
    if (guard.faulted) result = FILTER_ERR_FAULT;
    return result;
}

}  // namespace

extern "C" uint16_t WINAPI GetImageInfoEx(const uint8_t *data, uint32_t size,
                                          const FilterOptions *options, ImageFacts *facts) {
    return ReadFactsGuarded(data, size, options, facts);
}

extern "C" uint16_t WINAPI ConvertBufToBmpEx(BitmapResult *bitmapOut, const uint8_t *data,
                                             uint32_t size, const FilterOptions *options) {
    return ConvertGuarded(bitmapOut, data, size, options);
}

extern "C" uint16_t WINAPI GetImageInfoEx64(const uint8_t *data, uint64_t size,
                                            const FilterOptions *options, ImageFacts *facts) {
    return ReadFactsGuarded(data, size, options, facts);
}

extern "C" uint16_t WINAPI ConvertBufToBmpEx64(BitmapResult *bitmapOut, const uint8_t *data,
                                               uint64_t size, const FilterOptions *options) {
    return ConvertGuarded(bitmapOut, data, size, options);
}

extern "C" uint16_t WINAPI GetFileInfoEx(const FilterPathChar *path, const FilterOptions *options,
                                         ImageFacts *facts) {
    MappedFile file;
    const MapOutcome mapped = MapWholeFile(path, MAX_DATA_BYTES, &file);
    FilterResult result;
    if (mapped == MAP_DONE || mapped == MAP_TOO_LARGE)
        result = ReadFactsGuarded(mapped == MAP_DONE ? file.data : &kUnread, file.size, options, facts);
    else
        result = RefuseFile(mapped, options, facts, nullptr);
    UnmapWholeFile(&file);
    return result;
}

extern "C" uint16_t WINAPI ConvertFileToBmpEx(BitmapResult *bitmapOut, const FilterPathChar *path,
                                              const FilterOptions *options) {
    if (bitmapOut == nullptr) return FILTER_ERR_UNRECOGNIZED;
    MappedFile file;
    const MapOutcome mapped = MapWholeFile(path, MAX_DATA_BYTES, &file);
    FilterResult result;
    if (mapped == MAP_DONE || mapped == MAP_TOO_LARGE)
        result = ConvertGuarded(bitmapOut, mapped == MAP_DONE ? file.data : &kUnread, file.size, options);
    else
        result = RefuseFile(mapped, options, nullptr, bitmapOut);
    UnmapWholeFile(&file);
    return result;
}

extern "C" const char *WINAPI GetFilterResultText(uint32_t code) {
    // Codes are 16-bit; 0xFFFF is none of them.
    return ResultCodeMeaning(static_cast<FilterResult>(code <= 0xFFFF ? code : 0xFFFF));
}

extern "C" const char *WINAPI GetFilterReasonText(uint32_t reason) {
    return ReasonWords(reason);
}
