// The BMP writer and the resolution both writers record.
#include <vector>

#include "commands.h"
#include "picture_output.h"

namespace {

const uint32_t kBmpHeaderBytes = 14 + 40;
const uint32_t kResolutionUnitInch = 2;
const uint32_t kResolutionUnitCentimetre = 3;
const uint64_t kLargestPerMetre = 0x7FFFFFFF;   // PNG's and BMP's signed 32-bit field

// numerator / denominator x multiplier / divisor, rounded to nearest; 0 when
// it cannot be told. The operands stay below 2^45, so nothing wraps.
uint32_t ScaledRounded(uint32_t numerator, uint32_t denominator, uint32_t multiplier,
                       uint32_t divisor) {
    if (denominator == 0) return 0;
    const uint64_t top = (uint64_t)numerator * multiplier;
    const uint64_t bottom = (uint64_t)denominator * divisor;
    const uint64_t value = (top + bottom / 2) / bottom;
    return value > kLargestPerMetre ? static_cast<uint32_t>(kLargestPerMetre)
                                    : static_cast<uint32_t>(value);
}

}  // namespace

PictureResolution ResolutionFromFacts(const ImageFacts &facts) {
    PictureResolution none = {false, false, 0, 0};
    const bool hasX = (facts.resolutionGiven & 1u) != 0;
    const bool hasY = (facts.resolutionGiven & 2u) != 0;
    if (!hasX && !hasY) return none;
    const uint32_t *x = hasX ? facts.xResolution : facts.yResolution;
    const uint32_t *y = hasY ? facts.yResolution : facts.xResolution;
    PictureResolution resolution = {true, true, 0, 0};
    if (facts.resolutionUnit == kResolutionUnitCentimetre) {
        resolution.xPerMetre = ScaledRounded(x[0], x[1], 100, 1);
        resolution.yPerMetre = ScaledRounded(y[0], y[1], 100, 1);
    } else if (facts.resolutionUnit == kResolutionUnitInch) {
        // 0.0254 metres to the inch
        resolution.xPerMetre = ScaledRounded(x[0], x[1], 10000, 254);
        resolution.yPerMetre = ScaledRounded(y[0], y[1], 10000, 254);
    } else {
        resolution.absolute = false;
        resolution.xPerMetre = ScaledRounded(x[0], x[1], 1, 1);
        resolution.yPerMetre = ScaledRounded(y[0], y[1], 1, 1);
    }
    if (resolution.xPerMetre == 0 || resolution.yPerMetre == 0) return none;
    return resolution;
}

// The section's rows, bottom-up as BMP files usually store them.
bool WriteBmp(const PictureRows &rows, const PictureResolution &resolution, OutputFile *output,
              std::string *reason) {
    const uint64_t imageBytes = (uint64_t)rows.stride * rows.height;
    if (imageBytes > 0xFFFFFFFFu - kBmpHeaderBytes) {
        *reason = "the image is too large for a BMP file";
        return false;
    }
    // A BMP has no field for a bare aspect ratio.
    const bool recorded = resolution.given && resolution.absolute;
    std::vector<uint8_t> header;
    header.reserve(kBmpHeaderBytes);
    header.push_back('B');
    header.push_back('M');
    AppendLong(&header, static_cast<uint32_t>(kBmpHeaderBytes + imageBytes));
    AppendLong(&header, 0);   // two reserved words
    AppendLong(&header, kBmpHeaderBytes);
    AppendLong(&header, 40);
    AppendLong(&header, rows.width);
    AppendLong(&header, rows.height);   // positive: bottom-up rows
    AppendWord(&header, 1);             // planes
    AppendWord(&header, 24);
    AppendLong(&header, BI_RGB);
    AppendLong(&header, static_cast<uint32_t>(imageBytes));
    AppendLong(&header, recorded ? resolution.xPerMetre : 0);
    AppendLong(&header, recorded ? resolution.yPerMetre : 0);
    AppendLong(&header, 0);   // colours used
    AppendLong(&header, 0);   // colours important
    const uint8_t *bottom = rows.top + (size_t)(rows.height - 1) * rows.stride;
    if (WriteOutput(output, header.data(), header.size()) &&
        WriteOutputRows(output, bottom, -(ptrdiff_t)rows.stride, rows.stride, rows.height))
        return true;
    *reason = ErrorText(output->error);
    return false;
}
