#include "support/call_checks.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "filter/convert.h"
#include "filter/module.h"
#include "platform/posix/metafile.h"
#include "platform/posix/objects.h"
#include "platform/posix/standin.h"

namespace {

const HANDLE kHost = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(7));

struct StandinState {
    uint64_t heapBlocks;
    uint64_t gdiObjects;
    uint64_t files;
    int displayCount;
    HCURSOR cursor;
};

bool IsFile(standin::ObjectKind kind) { return kind == standin::ObjectKind::File; }

StandinState TakeState() {
    return {standin::LiveHeapBlocks(), standin::LiveGdiObjects(),
            standin::CountLiveObjects(IsFile), standin::CursorDisplayCount(),
            standin::CurrentCursor()};
}

std::string Describe(const char *what, uint64_t before, uint64_t after) {
    char text[128];
    snprintf(text, sizeof text, "%s: %llu before, %llu after", what,
             static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
    return text;
}

std::string CompareStates(const StandinState &before, const StandinState &after) {
    if (after.heapBlocks != before.heapBlocks)
        return Describe("live heap blocks", before.heapBlocks, after.heapBlocks);
    if (after.gdiObjects != before.gdiObjects)
        return Describe("live GDI objects", before.gdiObjects, after.gdiObjects);
    if (after.files != before.files) return Describe("open files", before.files, after.files);
    if (after.displayCount != before.displayCount)
        return Describe("cursor display count", before.displayCount, after.displayCount);
    if (after.cursor != before.cursor) return "the cursor current before the call is not back";
    return "";
}

bool IsDocumentedCode(FilterResult result) {
    return strcmp(ResultCodeName(result), ResultCodeName(0xFFFF)) != 0;
}

// The result is one of the set, and a fault was never caught: a caught fault
// means the filter touched memory it does not own.
std::string CheckCode(FilterResult result) {
    if (!IsDocumentedCode(result)) return "a result code outside the documented set";
    if (result == FILTER_ERR_FAULT) return "a fault was caught inside the call";
    return "";
}

bool Injects(const InjectedFailure &failure) {
    return failure.heapAllocation != 0 || failure.gdiCall != 0;
}

void Arm(const InjectedFailure &failure) {
    standin::FailHeapAllocation(failure.heapAllocation);
    standin::FailNextGdiCall(static_cast<standin::GdiFailure>(failure.gdiCall));
}

void Disarm() {
    standin::FailHeapAllocation(0);
    standin::FailNextGdiCall(standin::GdiFailure::None);
}

uint32_t Word(const std::vector<uint8_t> &bytes, size_t at) {
    return bytes[at] | static_cast<uint32_t>(bytes[at + 1]) << 8;
}

// True when the metafile holds a META_DIBBITBLT of the picture's width and
// height whose bitmap has that size too: the picture itself was recorded.
bool RecordsPicture(const ImportedPicture &picture) {
    UINT size = GetMetaFileBitsEx(picture.metafile, 0, nullptr);
    if (size < 18) return false;
    std::vector<uint8_t> bytes(size);
    if (GetMetaFileBitsEx(picture.metafile, size, bytes.data()) != size) return false;
    const uint32_t width = static_cast<uint32_t>(picture.bounds.right);
    const uint32_t height = static_cast<uint32_t>(picture.bounds.bottom);
    for (size_t at = 18; at + 6 <= bytes.size();) {
        uint64_t recordBytes = 2 * (Word(bytes, at) | static_cast<uint64_t>(Word(bytes, at + 2)) << 16);
        if (recordBytes < 6 || recordBytes > bytes.size() - at) return false;
        // Parameters: raster operation (2 words), source y and x, height,
        // width, destination y and x, then the packed DIB's header.
        const size_t params = at + 6;
        if (Word(bytes, at + 4) == 0x0940 && recordBytes >= 6 + 16 + 12) {
            uint32_t dibWidth = Word(bytes, params + 20) | Word(bytes, params + 22) << 16;
            uint32_t dibHeight = Word(bytes, params + 24) | Word(bytes, params + 26) << 16;
            return Word(bytes, params + 8) == height && Word(bytes, params + 10) == width &&
                   dibWidth == width && dibHeight == height;
        }
        at += recordBytes;
    }
    return false;
}

}  // namespace

CheckedCall RunCheckedConversion(const uint8_t *data, uint32_t size, InjectedFailure failure) {
    CheckedCall call;
    // With its own wait cursor current and a display count of its own, the
    // restored values are told apart from whatever the filter sets.
    HCURSOR hostCursor = LoadCursorA(nullptr, IDC_ARROW);
    SetCursor(hostCursor);
    StandinState before = TakeState();

    uint32_t dimensions[2] = {0, 0};
    uint32_t dpi = 0;
    FilterResult info = GetImageInfo(data, size, dimensions, &dpi);
    ImageFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    GetImageInfoEx(data, size, nullptr, &facts);
    BitmapResult record;
    memset(&record, 0, sizeof record);
    FilterReason reason = FILTER_REASON_NONE;
    Arm(failure);
    call.result = ConvertBufferToBitmap(&record, data, size, &reason);
    Disarm();
    std::string &complaint = call.complaint;
    complaint = CheckCode(call.result);
    // Every refusal of bytes says why; a success has no reason.
    if (complaint.empty() && data != nullptr && size != 0 &&
        (call.result != FILTER_OK) != (reason != FILTER_REASON_NONE))
        complaint = "result " + std::to_string(call.result) + " with reason " + std::to_string(reason);
    if (complaint.empty() && (call.result == FILTER_OK) != (record.bitmap != nullptr))
        complaint = "the result and the bitmap disagree";
    // Both read the directory first and stop at its first failure, so a
    // refused directory gives both the same code; GetImageInfo alone refuses
    // 8 bytes or fewer before reading them.
    if (complaint.empty() && !Injects(failure) && size > 8 && info != FILTER_OK &&
        call.result != info)
        complaint = "GetImageInfo and the conversion refuse with different codes";
    if (complaint.empty() && !Injects(failure) && size > 8 && info != FILTER_OK &&
        reason != facts.reason)
        complaint = "GetImageInfoEx and the conversion refuse with different reasons";
    if (complaint.empty() && call.result == FILTER_OK) {
        BITMAP facts;
        memset(&facts, 0, sizeof facts);
        if (info != FILTER_OK || dimensions[0] != record.width || dimensions[1] != record.height ||
            dpi != record.dpi)
            complaint = "the bitmap's record disagrees with GetImageInfo";
        else if (GetObjectA(record.bitmap, sizeof facts, &facts) != sizeof facts ||
                 facts.bmWidth != static_cast<LONG>(record.width) ||
                 facts.bmHeight != static_cast<LONG>(record.height) || facts.bmBitsPixel != 24 ||
                 !standin::IsTopDownDib(record.bitmap))
            complaint = "the bitmap is not the 24-bit top-down DIB of the record's size";
    }
    if (call.result == FILTER_OK && record.bitmap != nullptr) DeleteObject(record.bitmap);
    if (complaint.empty()) complaint = CompareStates(before, TakeState());
    return call;
}

CheckedCall RunCheckedImport(const char *path, InjectedFailure failure) {
    CheckedCall call;
    HCURSOR hostCursor = LoadCursorA(nullptr, IDC_ARROW);
    SetCursor(hostCursor);
    StandinState before = TakeState();

    ImportFileSpec spec;
    memset(&spec, 0, sizeof spec);
    snprintf(spec.path, sizeof spec.path, "%s", path);
    ImportedPicture picture;
    memset(&picture, 0, sizeof picture);
    Arm(failure);
    call.result = ImportGR(kHost, &spec, &picture, nullptr);
    Disarm();
    std::string &complaint = call.complaint;
    complaint = CheckCode(call.result);
    if (complaint.empty() && (call.result == FILTER_OK) != (picture.metafile != nullptr))
        complaint = "the result and the metafile disagree";
    if (complaint.empty() && call.result == FILTER_OK) {
        // A metafile holds 16-bit coordinates: the picture must fit them.
        if (picture.bounds.left != 0 || picture.bounds.top != 0 || picture.bounds.right < 1 ||
            picture.bounds.bottom < 1 || picture.bounds.right > 32767 ||
            picture.bounds.bottom > 32767)
            complaint = "the picture's bounds do not fit a metafile";
        else if (!RecordsPicture(picture))
            complaint = "the metafile holds no BitBlt of the whole picture";
    }
    if (picture.metafile != nullptr) DeleteMetaFile(picture.metafile);
    if (complaint.empty()) complaint = CompareStates(before, TakeState());
    return call;
}
