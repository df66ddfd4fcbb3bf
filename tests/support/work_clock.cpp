#include "support/work_clock.h"

#ifndef _WIN32
#include <time.h>
#endif

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/win32.h"
#include "support/sanitizer.h"
#include "support/tiff_builder.h"
#include "tifffilter.h"

namespace {

// The reference conversion's CPU time where the bounds were set: a GCC
// release build on a 15-core x86-64 machine under load, 17.6 to 20.1 us over
// five runs (under the address sanitizer 221 to 227 us).
const double kReferenceMicroseconds = 18.0;

// Long enough for a thread clock that counts in scheduler ticks (Windows
// counts in 15.6 ms) to measure the conversion to a few per cent.
const int64_t kCalibrationMicroseconds = 200000;

double MeasureConversionMicroseconds() {
    TiffBuilder tiff;
    const uint32_t width = 256, height = 256, rowsPerStrip = 16;
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t top = 0; top < height; top += rowsPerStrip) {
        std::vector<uint8_t> strip(width * rowsPerStrip * 3);
        for (size_t i = 0; i < strip.size(); i++) strip[i] = static_cast<uint8_t>(i * 7 + top);
        strips.push_back(strip);
    }
    AddImage(tiff, ImageSpec(width, height).Rgb().RowsPerStrip(rowsPerStrip), strips);
    const std::vector<uint8_t> file = tiff.Build();
    // A clock that stands still (WorkClock's test fails then) ends the
    // measurement at the deadline rather than never.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const int64_t start = ThreadCpuMicroseconds();
    int64_t conversions = 0;
    int64_t spent = 0;
    do {
        BitmapResult record = {nullptr, 0, 0, 0};
        ConvertBufToBmp(&record, file.data(), static_cast<uint32_t>(file.size()));
        if (record.bitmap != nullptr) DeleteObject(record.bitmap);
        conversions++;
        spent = ThreadCpuMicroseconds() - start;
    } while ((spent < kCalibrationMicroseconds || conversions < 3) &&
             std::chrono::steady_clock::now() < deadline);
    return static_cast<double>(spent) / static_cast<double>(conversions);
}

}  // namespace

int64_t ThreadCpuMicroseconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const uint64_t hundreds = ((static_cast<uint64_t>(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime) +
                              ((static_cast<uint64_t>(user.dwHighDateTime) << 32) | user.dwLowDateTime);
    return static_cast<int64_t>(hundreds / 10);
#else
    timespec now;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
#endif
}

double WorkScale() {
    static const double scale = std::max({1.0, static_cast<double>(kSanitizerSlowdown),
                                          MeasureConversionMicroseconds() / kReferenceMicroseconds});
    return scale;
}

long ScaledBound(long milliseconds) {
    return static_cast<long>(static_cast<double>(milliseconds) * WorkScale());
}
