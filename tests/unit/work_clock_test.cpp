// The clock of the time bounds: it counts the thread's own work, not the time
// that passes while the thread waits, and the scale it gives is never below
// the sanitizer's factor.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/sanitizer.h"
#include "support/work_clock.h"

namespace {

TEST(WorkClock, CountsWorkButNotWaiting) {
    const int64_t beforeSleep = ThreadCpuMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(ThreadCpuMicroseconds() - beforeSleep, 100000);

    // Spinning advances the clock by 50 ms however little of the processor
    // the thread is given; a clock that stands still ends at the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    CpuStopwatch watch;
    volatile uint64_t sink = 0;
    while (watch.Milliseconds() < 50 && std::chrono::steady_clock::now() < deadline) sink = sink + 1;
    EXPECT_GE(watch.Milliseconds(), 50);
}

TEST(WorkClock, ScaleIsAtLeastTheSanitizerFactor) {
    const double scale = WorkScale();
    EXPECT_GE(scale, static_cast<double>(kSanitizerSlowdown));
    EXPECT_LT(scale, 1000.0);
    EXPECT_EQ(WorkScale(), scale);
    EXPECT_EQ(ScaledBound(1000), static_cast<long>(1000 * scale));
}

}  // namespace
