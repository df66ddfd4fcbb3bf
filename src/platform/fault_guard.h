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
// On Windows the guard must be a local of the function whose region it guards.
// On 32-bit x86 it is a structured-exception frame of its own: the record below
// is linked into the thread's handler chain while the guard is open (the
// system accepts handler records only on the thread's stack). On x64 the
// handler chain is the stack itself, walked through the unwind tables:
// OpenFaultGuard, always inlined, names the guard's handler as the exception
// handler of the function that opens it, so every exception that the frames
// inside the region pass on reaches that function's frame, and its handler
// takes it when the thread's innermost open guard was opened in that frame.
#ifndef TIFFFILTER_PLATFORM_FAULT_GUARD_H
#define TIFFFILTER_PLATFORM_FAULT_GUARD_H

#include <setjmp.h>

struct FaultGuard {
    jmp_buf jump;        // first: the x64 handler resumes from it
    FaultGuard *outer;   // the guard that was innermost before this one
    int faulted;         // set when a fault brought control back to setjmp
#if defined(_WIN32) && defined(__i386__)
    // The x86 exception registration record: the next record of the chain,
    // then the handler.
    struct {
        void *next;
        void *handler;
    } registration;
#endif
#if defined(_WIN32) && defined(__x86_64__)
    void *frame;   // establisher frame of the function that opened the guard
#endif
};

#if defined(_WIN32) && defined(__x86_64__)
// Makes the guard the innermost one of the calling thread.
void PushFaultGuard(FaultGuard *guard);

// Must be inlined into the guarded function: the directive gives that
// function's unwind information the guard's handler (GuardedFrameHandler in
// platform/windows/x64/). A function that opens two guards names it twice,
// which the assembler accepts. A guarded function must not need a C++ handler
// of its own (no objects with destructors, no try), as it can have only one.
__attribute__((always_inline)) inline void OpenFaultGuard(FaultGuard *guard) {
    __asm__ volatile(".seh_handler GuardedFrameHandler, @except");
    PushFaultGuard(guard);
}
#else
// Makes the guard the innermost one of the calling thread.
void OpenFaultGuard(FaultGuard *guard);
#endif
// Makes the guard's outer guard the innermost one again. Safe to call whether
// or not the region ended in a fault.
void CloseFaultGuard(FaultGuard *guard);

#endif
