// Jobs run side by side on threads of their own. A leaf beside the heap:
// every layer may include it.
#ifndef TIFFFILTER_BASE_WORKERS_H
#define TIFFFILTER_BASE_WORKERS_H

#include <stdint.h>

// Most jobs RunJobs takes, and the stack each job's own thread has.
enum : uint32_t { kMaxJobs = 64, kJobStackBytes = 2u << 20 };

// Calls job(arguments[i]) for every i below count (at most kMaxJobs): job 0 on
// the calling thread, each other on a thread of its own, and returns once
// every call has returned. A thread that cannot be started runs its job on
// the calling thread afterwards, so every job runs whatever the system
// grants. A fault guard catches only the faults of its own thread: a job that
// can fault opens a guard of its own.
void RunJobs(uint32_t count, void (*job)(void *), void *const *arguments);

#endif
