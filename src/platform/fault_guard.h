// The catch-all fault guard.
//
// A guarded region is written as
//
//     FaultGuard guard;
//     if (setjmp(guard.jump) == 0) {
//         OpenFaultGuard(&guard);
//         ... work ...
//     }
//     CloseFaultGuard(&guard);
//
// A processor fault (access violation, bus error, arithmetic or illegal
// instruction) raised on this thread while the guard is the innermost open one
// resumes at setjmp with a non-zero value; CloseFaultGuard then runs on every
// path. longjmp runs no destructors, so guarded code keeps what it must release
// in plain locals and releases it after CloseFaultGuard. Locals that the region
// changes and the exit path reads must be volatile.
//
// Faults raised outside every guard are passed on as if the guard did not exist.
//
// On Windows the guard is a structured-exception frame of its own: the record
// below is linked into the thread's handler chain while the guard is open, so
// the guard must be a local of the function whose region it guards (the
// system accepts handler records only on the thread's stack).
#ifndef TIFFFILTER_PLATFORM_FAULT_GUARD_H
#define TIFFFILTER_PLATFORM_FAULT_GUARD_H

#include <setjmp.h>

struct FaultGuard {
    jmp_buf jump;
    FaultGuard *outer;   // the guard that was innermost before this one
    int faulted;         // set when a fault brought control back to setjmp
#ifdef _WIN32
    // The x86 exception registration record: the next record of the chain,
    // then the handler.
    struct {
        void *next;
        void *handler;
    } registration;
#endif
};

// Makes the guard the innermost one of the calling thread.
void OpenFaultGuard(FaultGuard *guard);
// Makes the guard's outer guard the innermost one again. Safe to call whether
// or not the region ended in a fault.
void CloseFaultGuard(FaultGuard *guard);

#endif
