// A classic image's strips as jobs that may run side by side: what a strip
// decoder hands to the one who runs them (filter/strip_threads.h), who gives
// back the result of running them one after another on the calling thread.
//
// A decoder splits only where its strips share no state: each job writes the
// pixels of its own rows and nothing else of the image, and its outcome
// depends on nothing another job does, except the code bytes charged, which
// count in the jobs' order against one allowance.
#ifndef TIFFFILTER_CODECS_STRIP_JOBS_H
#define TIFFFILTER_CODECS_STRIP_JOBS_H

#include <stdint.h>

#include "tifffilter.h"

// What one job tells. Written as the job goes, so that a fault that ends it
// leaves what it had charged until then.
struct StripJobOutcome {
    FilterResult result;
    FilterReason reason;
    volatile uint64_t work;   // code bytes charged
};

struct StripJobs {
    uint32_t count;          // jobs, in the order one thread runs them
    uint64_t workAllowed;    // code bytes all jobs together may be charged, in their order
    uint32_t scratchBytes;   // what one worker's scratch takes, for the bound on them all
    void *plan;              // the decoder's, read only while jobs run
    // The calling thread's scratch, ready; null when the jobs need none.
    void *callerScratch;
    // Another worker's scratch, ready, made and released on the calling
    // thread; null when it cannot be had. Not called when callerScratch is
    // null.
    void *(*openScratch)(void *plan);
    void (*closeScratch)(void *plan, void *scratch);
    // Readies a scratch again after a fault ended a job that used it.
    void (*resetScratch)(void *plan, void *scratch);
    // Runs job `job` with `scratch`, counting its charges in outcome->work
    // (0 on entry): once workBefore + outcome->work passes workAllowed, it
    // stops with FILTER_ERR_BAD_DATA and FILTER_REASON_TOO_MUCH_WORK.
    // outcome->result and reason are FILTER_OK and FILTER_REASON_NONE on
    // entry.
    void (*run)(void *plan, void *scratch, uint32_t job, uint64_t workBefore,
                StripJobOutcome *outcome);
};

// Runs the jobs on up to `threads` workers and returns what running them in
// order on the calling thread returns: the first failure, with its reason
// in *reason, or FILTER_OK.
typedef FilterResult (*StripJobRunner)(const StripJobs *jobs, uint32_t threads,
                                       FilterReason *reason);

// How a decoder may split its strips: null, or a runner and more than one
// thread.
struct StripThreads {
    StripJobRunner run;
    uint32_t threads;
};

// Runs every job in order on the calling thread with its scratch, from job
// `first` on, charges counting from workBefore.
FilterResult RunStripJobsInOrder(const StripJobs *jobs, uint32_t first, uint64_t workBefore,
                                 FilterReason *reason);

#endif
