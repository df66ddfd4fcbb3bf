// Allocation-failure sweeps over the stand-in's heap (native tests only).
#ifndef TIFFFILTER_TESTS_ALLOCATION_SWEEP_H
#define TIFFFILTER_TESTS_ALLOCATION_SWEEP_H

#include <stdint.h>

#include "platform/posix/standin.h"

// Runs `attempt` once as it is, counting the heap allocations it makes, then
// once more for each of them with that one allocation failing. `prepare`
// runs before every attempt, unarmed and uncounted; `check(nth, count,
// result)` after it, nth 0 for the run that fails nothing, count the number
// of allocations (0 until the first run has counted them). Returns the count.
template <typename Prepare, typename Attempt, typename Check>
uint64_t SweepAllocationFailures(Prepare prepare, Attempt attempt, Check check) {
    prepare();
    const uint64_t start = standin::HeapAllocationAttempts();
    auto result = attempt();
    const uint64_t allocations = standin::HeapAllocationAttempts() - start;
    check(uint64_t{0}, allocations, result);
    for (uint64_t nth = 1; nth <= allocations; nth++) {
        prepare();
        standin::FailHeapAllocation(nth);
        result = attempt();
        standin::FailHeapAllocation(0);
        check(nth, allocations, result);
    }
    return allocations;
}

#endif
