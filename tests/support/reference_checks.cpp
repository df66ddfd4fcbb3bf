#include "support/reference_checks.h"

#include <string.h>

#include "codecs/row_coded.h"
#include "support/context_fixture.h"
#include "support/reference_directory.h"
#include "support/reference_row_coded.h"
#include "tiff/directory.h"

namespace {

std::string Differs(const char *what, uint64_t have, uint64_t want) {
    return std::string(what) + ": " + std::to_string(have) + " against the reference's " +
           std::to_string(want);
}

// Both arrays null, or both holding the same first `count` values.
std::string CompareArray(const char *what, const uint32_t *have, const uint32_t *want,
                         uint32_t count) {
    if ((have == nullptr) != (want == nullptr))
        return std::string(what) + (have == nullptr ? " missing" : " present") +
               ", unlike the reference";
    if (have != nullptr && memcmp(have, want, (size_t)count * 4) != 0)
        return std::string(what) + " values differ";
    return "";
}

std::string CompareContexts(const TiffContext &a, const TiffContext &b, bool arrays) {
    struct Scalar {
        const char *name;
        uint64_t have, want;
    };
    const Scalar scalars[] = {
        {"cursor", (uint64_t)(a.cursor - a.fileData), (uint64_t)(b.cursor - b.fileData)},
        {"xResolution", (uint64_t)a.xResolution.numerator << 32 | a.xResolution.denominator,
         (uint64_t)b.xResolution.numerator << 32 | b.xResolution.denominator},
        {"yResolution", (uint64_t)a.yResolution.numerator << 32 | a.yResolution.denominator,
         (uint64_t)b.yResolution.numerator << 32 | b.yResolution.denominator},
        {"xPosition", a.xPosition.denominator, b.xPosition.denominator},
        {"yPosition", a.yPosition.denominator, b.yPosition.denominator},
        {"width", a.width, b.width},
        {"height", a.height, b.height},
        {"stripCount", a.stripCount, b.stripCount},
        {"rowsPerStrip", a.rowsPerStrip, b.rowsPerStrip},
        {"photometric", a.photometric, b.photometric},
        {"orientation", a.orientation, b.orientation},
        {"compression", a.compression, b.compression},
        {"faxOptions", a.faxOptions, b.faxOptions},
        {"predictor", a.predictor, b.predictor},
        {"grayResponseUnit", a.grayResponseUnit, b.grayResponseUnit},
        {"samplesPerPixel", a.samplesPerPixel, b.samplesPerPixel},
        {"bitsPerSample", a.bitsPerSample, b.bitsPerSample},
        {"fillOrderReversed", (uint64_t)a.fillOrderReversed, (uint64_t)b.fillOrderReversed},
        {"tiled", (uint64_t)a.tiled, (uint64_t)b.tiled},
    };
    for (const Scalar &s : scalars)
        if (s.have != s.want) return Differs(s.name, s.have, s.want);
    if (!arrays) return "";
    const Scalar counts[] = {
        {"colorMapCount", a.colorMapCount, b.colorMapCount},
        {"grayResponseCurveCount", a.grayResponseCurveCount, b.grayResponseCurveCount},
        {"transferFunctionCount", a.transferFunctionCount, b.transferFunctionCount},
        {"stripByteCountsCount", a.stripByteCountsCount, b.stripByteCountsCount},
    };
    for (const Scalar &s : counts)
        if (s.have != s.want) return Differs(s.name, s.have, s.want);
    std::string differs;
    if ((differs = CompareArray("stripOffsets", a.stripOffsets, b.stripOffsets, a.stripCount)) != "" ||
        (differs = CompareArray("stripByteCounts", a.stripByteCounts, b.stripByteCounts,
                                a.stripByteCountsCount)) != "" ||
        (differs = CompareArray("colorMap", a.colorMap, b.colorMap, a.colorMapCount)) != "" ||
        (differs = CompareArray("grayResponseCurve", a.grayResponseCurve, b.grayResponseCurve,
                                a.grayResponseCurveCount)) != "" ||
        (differs = CompareArray("transferFunction", a.transferFunction, b.transferFunction,
                                a.transferFunctionCount)) != "")
        return differs;
    return "";
}

}  // namespace

std::string CompareParseDirectory(const uint8_t *data, uint32_t size) {
    TiffContext have = ContextOver(data, size);
    uint16_t count = ReadTiffHeader(&have, nullptr);
    if (count == 0) return "";
    TiffContext want = have;
    ResetTiffContext(&have);
    ResetTiffContext(&want);
    int32_t haveSkip = 0;
    int32_t wantSkip = 0;
    FilterResult haveResult = ParseDirectory(&have, count, &haveSkip);
    FilterResult wantResult = ReferenceParseDirectory(&want, count, &wantSkip);
    std::string differs;
    if (haveResult != wantResult) {
        differs = Differs("result", haveResult, wantResult);
    } else if (have.reason != want.reason) {
        differs = Differs("reason", have.reason, want.reason);
    } else if (haveSkip != wantSkip) {
        differs = Differs("skip", (uint64_t)haveSkip, (uint64_t)wantSkip);
    } else {
        differs = CompareContexts(have, want, haveResult != FILTER_OK || haveSkip == 0);
    }
    FreeTiffContext(&have);
    FreeTiffContext(&want);
    return differs;
}

std::string CompareRowCodedDecoding(const uint8_t *data, uint32_t size) {
    TiffContext have = ContextOver(data, size);
    TiffContext want = ContextOver(data, size);
    std::string differs;
    if (LoadTiffImage(&have) == FILTER_OK && LoadTiffImage(&want) == FILTER_OK &&
        (have.compression == 2 || have.compression == 32773)) {
        FilterResult haveResult = DecodeRowCodedImage(&have);
        FilterResult wantResult = ReferenceDecodeRowCodedImage(&want);
        if (haveResult != wantResult) {
            differs = Differs("result", haveResult, wantResult);
        } else if (haveResult == FILTER_OK) {
            size_t bytes = (size_t)have.height * RasterStride(have);
            if (memcmp(have.pixels, want.pixels, bytes) != 0) differs = "raster differs";
        }
    }
    FreeTiffContext(&have);
    FreeTiffContext(&want);
    return differs;
}
