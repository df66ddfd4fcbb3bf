// Fault guard over x64 structured exception handling.
//
// x64 Windows keeps no handler chain in the thread: the dispatcher walks the
// stack from the faulting frame outwards through the unwind tables and calls
// the handler that each function's unwind information names. OpenFaultGuard
// makes GuardedFrameHandler the handler of every function that opens a guard,
// so, as with the x86 records, frames that code inside the region set up
// themselves (a system DLL probing a pointer, say) see their exceptions before
// we do, and what they pass on reaches the frame of the innermost open guard
// of the faulting thread and no other. Faults outside every guard, and on
// threads without one, pass our frames by.
//
// Taking an exception: RtlUnwindEx unwinds every frame inside the region (so
// that their own unwind handlers run, as the x86 guard's RtlUnwind does) and
// lands on ResumeAtFaultGuard in the guarded function's frame, which reloads
// the registers that setjmp saved and returns 1 from it. The runtime's longjmp
// is not used: on x64 it unwinds from the handler itself, through the
// dispatcher's frames.
#include "platform/fault_guard.h"

#include <stddef.h>

#include "platform/win32.h"

#ifndef __x86_64__
#error "this fault guard works through x64 unwind tables; 32-bit x86 has its own"
#endif

// The registers of _JUMP_BUFFER that ResumeAtFaultGuard reads, at the offsets
// written into it below.
static_assert(offsetof(FaultGuard, jump) == 0, "the jump buffer starts the guard");
static_assert(offsetof(_JUMP_BUFFER, Rbx) == 8 && offsetof(_JUMP_BUFFER, Rsp) == 16 &&
                  offsetof(_JUMP_BUFFER, Rbp) == 24 && offsetof(_JUMP_BUFFER, Rsi) == 32 &&
                  offsetof(_JUMP_BUFFER, Rdi) == 40 && offsetof(_JUMP_BUFFER, R12) == 48 &&
                  offsetof(_JUMP_BUFFER, R15) == 72 && offsetof(_JUMP_BUFFER, Rip) == 80 &&
                  offsetof(_JUMP_BUFFER, Xmm6) == 96 && offsetof(_JUMP_BUFFER, Xmm15) == 240,
              "the x64 jump buffer as the C runtime's setjmp fills it");
static_assert(sizeof(jmp_buf) >= sizeof(_JUMP_BUFFER), "jmp_buf holds a _JUMP_BUFFER");

// Entered by the unwinder in the guarded function's frame with the guard in
// rax: the callee-saved registers, the stack pointer and the resume address
// as setjmp saved them, and 1 as setjmp's result. Pending x87 exceptions are
// dropped (a caught floating-point fault would raise again at the next x87
// instruction) and the direction flag is clear, as at any call's return.
extern "C" void ResumeAtFaultGuard();
__asm__(
    ".text\n"
    ".globl ResumeAtFaultGuard\n"
    ".def ResumeAtFaultGuard; .scl 2; .type 32; .endef\n"
    "ResumeAtFaultGuard:\n"
    "    movq 8(%rax), %rbx\n"
    "    movq 16(%rax), %rsp\n"
    "    movq 24(%rax), %rbp\n"
    "    movq 32(%rax), %rsi\n"
    "    movq 40(%rax), %rdi\n"
    "    movq 48(%rax), %r12\n"
    "    movq 56(%rax), %r13\n"
    "    movq 64(%rax), %r14\n"
    "    movq 72(%rax), %r15\n"
    "    movdqu 96(%rax), %xmm6\n"
    "    movdqu 112(%rax), %xmm7\n"
    "    movdqu 128(%rax), %xmm8\n"
    "    movdqu 144(%rax), %xmm9\n"
    "    movdqu 160(%rax), %xmm10\n"
    "    movdqu 176(%rax), %xmm11\n"
    "    movdqu 192(%rax), %xmm12\n"
    "    movdqu 208(%rax), %xmm13\n"
    "    movdqu 224(%rax), %xmm14\n"
    "    movdqu 240(%rax), %xmm15\n"
    "    fnclex\n"
    "    cld\n"
    "    movq 80(%rax), %rdx\n"
    "    movl $1, %eax\n"
    "    jmp *%rdx\n");

extern "C" EXCEPTION_DISPOSITION GuardedFrameHandler(EXCEPTION_RECORD *exception,
                                                     void *establisherFrame, CONTEXT *context,
                                                     void *dispatcherContext);

namespace {

// The thread-local slot that holds each thread's innermost open guard. A
// system slot rather than thread_local: the handler reads it on any thread
// that faults inside a guarded function, and a slot read never allocates.
DWORD guardSlot = TLS_OUT_OF_INDEXES;

__attribute__((constructor)) void AllocateGuardSlot() { guardSlot = TlsAlloc(); }

// The slot goes with the module, so that loading and unloading the DLL again
// and again uses none up.
__attribute__((destructor)) void FreeGuardSlot() {
    if (guardSlot != TLS_OUT_OF_INDEXES) TlsFree(guardSlot);
    guardSlot = TLS_OUT_OF_INDEXES;
}

// TlsGetValue clears the thread's last error; the guard must leave it as the
// guarded work set it (a host may read it after ImportGR).
FaultGuard *InnermostGuard() {
    if (guardSlot == TLS_OUT_OF_INDEXES) return nullptr;
    DWORD lastError = GetLastError();
    FaultGuard *guard = static_cast<FaultGuard *>(TlsGetValue(guardSlot));
    SetLastError(lastError);
    return guard;
}

void SetInnermostGuard(FaultGuard *guard) {
    if (guardSlot != TLS_OUT_OF_INDEXES) TlsSetValue(guardSlot, guard);
}

// One step outwards: the context of the caller of the function that the
// context is in, as the dispatcher computes it; that function's establisher
// frame, the value by which the dispatcher names its frame; and the exception
// handler its unwind information names, if any.
struct UnwoundFrame {
    DWORD64 establisher;
    PEXCEPTION_ROUTINE handler;
};

UnwoundFrame UnwindOneFrame(CONTEXT *context) {
    DWORD64 imageBase = 0;
    RUNTIME_FUNCTION *function = RtlLookupFunctionEntry(context->Rip, &imageBase, nullptr);
    if (function == nullptr) {
        // A leaf function without unwind information: the return address
        // is at the stack pointer.
        UnwoundFrame frame = {context->Rsp, nullptr};
        context->Rip = *reinterpret_cast<DWORD64 *>(context->Rsp);
        context->Rsp += 8;
        return frame;
    }
    void *handlerData = nullptr;
    UnwoundFrame frame = {0, nullptr};
    frame.handler = RtlVirtualUnwind(UNW_FLAG_EHANDLER, imageBase, context->Rip, function, context,
                                     &handlerData, &frame.establisher, nullptr);
    return frame;
}

}  // namespace

// The exception handler of every function that opens a guard, named by
// OpenFaultGuard for dispatch only (@except), so never called in an unwind.
extern "C" EXCEPTION_DISPOSITION GuardedFrameHandler(EXCEPTION_RECORD *exception,
                                                     void *establisherFrame, CONTEXT *context,
                                                     void *dispatcherContext) {
    DISPATCHER_CONTEXT *dispatch = static_cast<DISPATCHER_CONTEXT *>(dispatcherContext);
    // The function may open its guard later, or have closed it already; an
    // outer guard then lives in an outer frame, which is dispatched to next.
    FaultGuard *guard = InnermostGuard();
    if (guard == nullptr || guard->frame != establisherFrame) return ExceptionContinueSearch;
    guard->faulted = 1;
    RtlUnwindEx(establisherFrame, reinterpret_cast<void *>(ResumeAtFaultGuard), exception, guard,
                context, dispatch->HistoryTable);
    // Not reached: RtlUnwindEx resumes at the guard, or raises a new
    // exception when the stack cannot be unwound.
    return ExceptionContinueSearch;
}

// Not inlined, so that the frame one step out is the guarded function's.
__attribute__((noinline)) void PushFaultGuard(FaultGuard *guard) {
    CONTEXT context;
    RtlCaptureContext(&context);
    UnwindOneFrame(&context);
    UnwoundFrame guarded = UnwindOneFrame(&context);
    // A function whose unwind information names another handler (a C++ one
    // put in place of ours) would run its region unguarded: a build fault,
    // made loud at the first guard instead of at the first caught fault.
    if (guarded.handler != GuardedFrameHandler) __builtin_trap();
    guard->frame = reinterpret_cast<void *>(guarded.establisher);
    guard->faulted = 0;
    guard->outer = InnermostGuard();
    SetInnermostGuard(guard);
}

void CloseFaultGuard(FaultGuard *guard) {
    // After a fault in a nested callee the innermost guard is still this one.
    if (InnermostGuard() == guard) SetInnermostGuard(guard->outer);
}
