// Fault guard over x86 structured exception handling, built by hand because
// the toolchain has no __try.
//
// Each open guard links its own exception registration record at the head of
// the thread's handler chain (fs:[0]). The system walks that chain innermost
// first, so frames that code inside the region registered itself (a system
// DLL probing a pointer, say) still see their exceptions before we do; what
// they pass on reaches the innermost open guard of the faulting thread and no
// other. Faults outside every guard never meet our records.
//
// Taking an exception: the handler first unwinds every record above its own
// (the dispatcher's, and any the region left), so that the chain is exactly
// as it was when the guard opened, then unlinks its own record and jumps back
// to setjmp. A vectored handler that jumped out of the dispatcher instead
// would leave the dispatcher's bookkeeping behind on every fault.
#include "platform/fault_guard.h"

#include <stddef.h>

#include "platform/win32.h"

#ifndef __i386__
#error "the fault guard links x86 exception registration records (fs:[0]); other targets need their own"
#endif

namespace {

// The head of the calling thread's handler chain: the first field of its
// thread information block, at fs:[0].
EXCEPTION_REGISTRATION_RECORD *ChainHead() {
    EXCEPTION_REGISTRATION_RECORD *head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

// The memory clobber keeps every store to the record before the link.
void SetChainHead(void *head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

EXCEPTION_REGISTRATION_RECORD *RecordOf(FaultGuard *guard) {
    return reinterpret_cast<EXCEPTION_REGISTRATION_RECORD *>(&guard->registration);
}

FaultGuard *GuardOf(void *record) {
    return reinterpret_cast<FaultGuard *>(static_cast<char *>(record) -
                                          offsetof(FaultGuard, registration));
}

EXCEPTION_DISPOSITION __cdecl OnGuardedException(EXCEPTION_RECORD *exception,
                                                 void *establisherFrame, CONTEXT *, void *) {
    // During an unwind that passes through the guard (a jump or unwind of
    // some code outside it) there is nothing to release here.
    if (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        return ExceptionContinueSearch;
    }
    FaultGuard *guard = GuardOf(establisherFrame);
    // Every record above ours belongs to frames that the jump discards: let
    // their handlers see the unwind, and leave ours at the head of the chain.
    // The continuation address is not used on x86: RtlUnwind returns here.
    RtlUnwind(establisherFrame, nullptr, exception, nullptr);
    SetChainHead(guard->registration.next);
    guard->faulted = 1;
    // The chain now equals the one setjmp saw, so the runtime's longjmp has
    // no frames of its own left to unwind.
    longjmp(guard->jump, 1);
}

bool IsGuardRecord(const void *record) {
    // The chain ends with the address 0xFFFFFFFF, not null.
    if (record == nullptr || record == reinterpret_cast<const void *>(~uintptr_t(0))) return false;
    const EXCEPTION_REGISTRATION_RECORD *entry =
        static_cast<const EXCEPTION_REGISTRATION_RECORD *>(record);
    return reinterpret_cast<const void *>(entry->Handler) ==
           reinterpret_cast<const void *>(OnGuardedException);
}

}  // namespace

void OpenFaultGuard(FaultGuard *guard) {
    guard->faulted = 0;
    guard->registration.handler = reinterpret_cast<void *>(OnGuardedException);
    guard->registration.next = ChainHead();
    guard->outer = IsGuardRecord(guard->registration.next) ? GuardOf(guard->registration.next)
                                                           : nullptr;
    SetChainHead(RecordOf(guard));
}

void CloseFaultGuard(FaultGuard *guard) {
    // After a fault the handler has already taken the record out.
    if (ChainHead() == RecordOf(guard)) SetChainHead(guard->registration.next);
}
