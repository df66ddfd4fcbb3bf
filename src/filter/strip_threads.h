// The classic reader's strip jobs (codecs/strip_jobs.h) on workers: each
// worker with a fault guard and a scratch of its own, the outcomes taken in
// the jobs' order afterwards, so that the result is that of one thread.
#ifndef TIFFFILTER_FILTER_STRIP_THREADS_H
#define TIFFFILTER_FILTER_STRIP_THREADS_H

#include <stdint.h>

#include "codecs/strip_jobs.h"
#include "tifffilter.h"

// A StripJobRunner. threads 0 or 1: in order on the calling thread; n: up to
// n workers (MAX_DECODING_THREADS at most, fewer where their scratch cannot
// be had or would pass MAX_WORKER_BUFFER_BYTES together), each claiming the
// next job. The result is that of RunStripJobsInOrder: the outcomes are
// read in the jobs' order, their charges summed against the allowance, up to
// the first failure. Workers stop claiming once a job failed or the charges
// of all jobs done pass the allowance; the jobs none of them reached are run
// in order on the calling thread. A fault in a worker is its job's failure
// (FILTER_ERR_FAULT, FILTER_REASON_FAULT), after the charges it had made.
FilterResult RunStripJobs(const StripJobs *jobs, uint32_t threads, FilterReason *reason);

#endif
