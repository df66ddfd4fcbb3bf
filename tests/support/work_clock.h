// Time bounds that hold on a loaded machine, a slow one and under the
// sanitizers, and still catch work that grows faster than its input.
//
// A bound is written in milliseconds of CPU time that a release build takes
// on the machine the bounds were set on, far above a healthy run. It is
// checked against the CPU time of the calling thread, which other processes'
// load does not stretch as it stretches wall time, multiplied by WorkScale():
// how much slower than there this build on this machine runs one ordinary
// conversion, measured in the same process. A file whose work is quadratic
// costs seconds to minutes where its bound is a second, on any machine.
#ifndef TIFFFILTER_TESTS_WORK_CLOCK_H
#define TIFFFILTER_TESTS_WORK_CLOCK_H

#include <stdint.h>

// CPU time the calling thread has used, user and system, in microseconds.
int64_t ThreadCpuMicroseconds();

// The calling thread's CPU time since it was made.
struct CpuStopwatch {
    int64_t start = ThreadCpuMicroseconds();
    long Milliseconds() const { return static_cast<long>((ThreadCpuMicroseconds() - start) / 1000); }
};

// This build on this machine against the reference: the CPU time of an
// ordinary conversion (a 256 x 256 RGB image in 16 strips) here over what it
// took there, at least 1 and at least the sanitizer's factor. Measured on the
// first call (about 0.2 s), the same afterwards.
double WorkScale();

// `milliseconds` of the reference machine, in milliseconds of this one.
long ScaledBound(long milliseconds);

#endif
