#include "codecs/strip_jobs.h"

FilterResult RunStripJobsInOrder(const StripJobs *jobs, uint32_t first, uint64_t workBefore,
                                 FilterReason *reason) {
    uint64_t work = workBefore;
    for (uint32_t job = first; job < jobs->count; job++) {
        StripJobOutcome outcome;
        outcome.result = FILTER_OK;
        outcome.reason = FILTER_REASON_NONE;
        outcome.work = 0;
        jobs->run(jobs->plan, jobs->callerScratch, job, work, &outcome);
        work += outcome.work;
        if (outcome.result != FILTER_OK) {
            *reason = outcome.reason;
            return outcome.result;
        }
    }
    return FILTER_OK;
}
