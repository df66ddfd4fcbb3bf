// The catch-all fault guard: real processor faults inside a guarded region
// come back to its setjmp, on the faulting thread only, as often as they
// happen, and leave the thread's handling machinery as it was.
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "filter/test_hooks.h"
#include "platform/fault_guard.h"
#include "platform/win32.h"

namespace {

// Each helper makes one real fault that the compiler can neither see coming
// nor remove; the sanitizers are kept out of them so that the processor, not
// a runtime check, reports it.
__attribute__((no_sanitize("undefined"))) void StoreThroughNull() {
    volatile int *volatile target = nullptr;
    *target = 1;
}

__attribute__((no_sanitize("undefined"))) void ReadFromNull() {
    volatile int *volatile source = nullptr;
    volatile int value = *source;
    (void)value;
}

__attribute__((no_sanitize("undefined"))) void DivideByZero() {
    volatile int numerator = 7;
    volatile int denominator = 0;
    volatile int quotient = numerator / denominator;
    (void)quotient;
}

void IllegalInstruction() { __builtin_trap(); }

void ArmedTestFault() {
    ArmTestFault(TEST_FAULT_CONVERT_DECODE);
    PassTestFaultSite(TEST_FAULT_CONVERT_DECODE);
}

void NoFault() {}

struct GuardedRun {
    bool jumped;       // setjmp came back non-zero
    bool finished;     // the work ran to its end
    int faulted;       // the guard's own record of it
};

// The pattern every guarded function follows.
GuardedRun RunGuarded(void (*work)()) {
    FaultGuard guard;
    volatile bool jumped = false;
    volatile bool finished = false;
    if (setjmp(guard.jump) == 0) {
        OpenFaultGuard(&guard);
        work();
        finished = true;
    } else {
        jumped = true;
    }
    CloseFaultGuard(&guard);
    return GuardedRun{jumped, finished, guard.faulted};
}

#if defined(_WIN32) && defined(__i386__)
// The head of this thread's exception handler chain and the chain's length.
void *HandlerChainHead() {
    void *head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

int HandlerChainLength() {
    int length = 0;
    for (EXCEPTION_REGISTRATION_RECORD *record =
             static_cast<EXCEPTION_REGISTRATION_RECORD *>(HandlerChainHead());
         record != reinterpret_cast<EXCEPTION_REGISTRATION_RECORD *>(~uintptr_t(0));
         record = record->Next) {
        length++;
    }
    return length;
}
#endif

// What a guard must leave exactly as it found it. An x64 guard links
// nothing into the thread: its handler stands in the unwind tables.
struct HandlingState {
#ifdef _WIN32
#ifdef __i386__
    void *chainHead;
    int chainLength;
#endif
    DWORD lastError;
#else
    void (*segvHandler)(int, siginfo_t *, void *);
    bool segvBlocked;
#endif
};

HandlingState CurrentHandlingState() {
    HandlingState state;
#ifdef _WIN32
#ifdef __i386__
    state.chainHead = HandlerChainHead();
    state.chainLength = HandlerChainLength();
#endif
    state.lastError = GetLastError();
#else
    struct sigaction action;
    sigaction(SIGSEGV, nullptr, &action);
    state.segvHandler = action.sa_sigaction;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    state.segvBlocked = sigismember(&mask, SIGSEGV) == 1;
#endif
    return state;
}

void ExpectSameHandlingState(const HandlingState &before, const HandlingState &after) {
#ifdef _WIN32
#ifdef __i386__
    EXPECT_EQ(after.chainHead, before.chainHead);
    EXPECT_EQ(after.chainLength, before.chainLength);
#endif
    EXPECT_EQ(after.lastError, before.lastError);
#else
    EXPECT_EQ(after.segvHandler, before.segvHandler);
    EXPECT_EQ(after.segvBlocked, before.segvBlocked);
    EXPECT_FALSE(after.segvBlocked);
#endif
}

struct FaultKind {
    const char *name;
    void (*work)();
};

const FaultKind kFaultKinds[] = {
    {"store through null", StoreThroughNull},
    {"read from null", ReadFromNull},
    {"integer division by zero", DivideByZero},
    {"illegal instruction", IllegalInstruction},
    {"armed test fault site", ArmedTestFault},
};

TEST(FaultGuard, EveryKindOfFaultComesBackToSetjmp) {
    for (const FaultKind &kind : kFaultKinds) {
        SCOPED_TRACE(kind.name);
        GuardedRun run = RunGuarded(kind.work);
        EXPECT_TRUE(run.jumped);
        EXPECT_FALSE(run.finished);
        EXPECT_EQ(run.faulted, 1);
    }
}

#ifdef _WIN32
// A value the work never sets, so that a guard that touched the thread's
// last error shows.
const DWORD kHostLastError = 0x2A0BEEFu;
#endif

TEST(FaultGuard, RegionWithoutFaultRunsToTheEnd) {
#ifdef _WIN32
    SetLastError(kHostLastError);
#endif
    HandlingState before = CurrentHandlingState();
    GuardedRun run = RunGuarded(NoFault);
    EXPECT_FALSE(run.jumped);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.faulted, 0);
    ExpectSameHandlingState(before, CurrentHandlingState());
}

TEST(FaultGuard, ArmedTestSiteFaultsOnlyWhileArmed) {
    EXPECT_TRUE(RunGuarded(ArmedTestFault).jumped);
    // The single pass is used up: passing the site again does nothing.
    GuardedRun again = RunGuarded([] { PassTestFaultSite(TEST_FAULT_CONVERT_DECODE); });
    EXPECT_FALSE(again.jumped);
    EXPECT_TRUE(again.finished);
}

struct NestedRun {
    bool innerKnewOuter;
    int innerJumps;
    bool calledGuardFaulted;
    bool reachedAfterInner;
    int outerJumps;
    int innerFaulted;
    int outerFaulted;
};

// Guards stand only in plain functions like this one and RunGuarded, never in
// a test body: on x64 a guard's handler is its function's one exception
// handler, and the objects of the assertions would need that place.
NestedRun RunNestedGuards() {
    FaultGuard outer;
    FaultGuard inner;
    volatile int innerJumps = 0;
    volatile int outerJumps = 0;
    volatile bool innerKnewOuter = false;
    volatile bool calledGuardFaulted = false;
    volatile bool reachedAfterInner = false;
    if (setjmp(outer.jump) == 0) {
        OpenFaultGuard(&outer);
        if (setjmp(inner.jump) == 0) {
            OpenFaultGuard(&inner);
            innerKnewOuter = inner.outer == &outer;
            StoreThroughNull();
        } else {
            innerJumps = innerJumps + 1;
        }
        CloseFaultGuard(&inner);
        calledGuardFaulted = RunGuarded(ReadFromNull).jumped;
        reachedAfterInner = true;
        StoreThroughNull();
    } else {
        outerJumps = outerJumps + 1;
    }
    CloseFaultGuard(&outer);
    return NestedRun{innerKnewOuter, innerJumps,   calledGuardFaulted, reachedAfterInner,
                     outerJumps,     inner.faulted, outer.faulted};
}

// Inner faults return to the inner guard; once it is closed, the outer one
// takes over again, in the same frame and across calls.
TEST(FaultGuard, NestedGuardsReturnToTheInnermost) {
    NestedRun run = RunNestedGuards();
    EXPECT_TRUE(run.innerKnewOuter);
    EXPECT_EQ(run.innerJumps, 1);
    EXPECT_TRUE(run.calledGuardFaulted);
    EXPECT_TRUE(run.reachedAfterInner);
    EXPECT_EQ(run.outerJumps, 1);
    EXPECT_EQ(run.innerFaulted, 1);
    EXPECT_EQ(run.outerFaulted, 1);
}

TEST(FaultGuard, ThousandFaultsInARowChangeNothing) {
#ifdef _WIN32
    SetLastError(kHostLastError);
#endif
    HandlingState before = CurrentHandlingState();
    int caught = 0;
    for (int i = 0; i < 1000; i++) {
        GuardedRun run = RunGuarded(kFaultKinds[i % 2].work);
        if (run.jumped && !run.finished && run.faulted == 1) caught++;
    }
    EXPECT_EQ(caught, 1000);
    ExpectSameHandlingState(before, CurrentHandlingState());
    // Still armed as at the start: a later fault is caught, a clean region is not disturbed.
    EXPECT_TRUE(RunGuarded(DivideByZero).jumped);
    EXPECT_TRUE(RunGuarded(NoFault).finished);
    ExpectSameHandlingState(before, CurrentHandlingState());
}

// The other thread opens its guard first, then this thread opens one, and
// only then does the other thread fault: its fault must come back to its own
// guard, never to the newer guard on this thread.
std::atomic<int> ownThreadStage{0};
GuardedRun otherThreadRun;
std::thread *otherThread;

void FaultOnceThisThreadHoldsAGuard() {
    ownThreadStage = 1;
    while (ownThreadStage.load() != 2) std::this_thread::yield();
    StoreThroughNull();
}

TEST(FaultGuard, GuardBelongsToItsOwnThread) {
    ownThreadStage = 0;
    std::thread other([] { otherThreadRun = RunGuarded(FaultOnceThisThreadHoldsAGuard); });
    while (ownThreadStage.load() != 1) std::this_thread::yield();
    otherThread = &other;
    GuardedRun mine = RunGuarded([] {
        ownThreadStage = 2;
        otherThread->join();
    });
    if (other.joinable()) other.join();
    GuardedRun otherRun = otherThreadRun;

    EXPECT_FALSE(mine.jumped);
    EXPECT_EQ(mine.faulted, 0);
    EXPECT_TRUE(otherRun.jumped);
    EXPECT_EQ(otherRun.faulted, 1);
}

#ifdef _WIN32
// Structured exceptions that are not processor faults are caught too: the
// guard stands for a handler that accepts every exception.
TEST(FaultGuard, RaisedExceptionComesBackToSetjmp) {
    GuardedRun run = RunGuarded([] { RaiseException(0xE0000001u, 0, 0, nullptr); });
    EXPECT_TRUE(run.jumped);
    EXPECT_EQ(run.faulted, 1);
}

// A handler that code inside the region registered itself sees its exception
// first; the guard sees only what such handlers pass on.
TEST(FaultGuard, HandlersInsideTheRegionComeFirst) {
    static volatile BOOL probed = FALSE;
    // Not null (that is answered without a probe), but never mapped.
    GuardedRun run = RunGuarded([] { probed = IsBadReadPtr(reinterpret_cast<void *>(16), 4); });
    EXPECT_TRUE(probed);
    EXPECT_FALSE(run.jumped);
    EXPECT_TRUE(run.finished);
}

// A fault on a thread that has no guard goes past the guard that another
// thread holds open, all the way to the top-level filter.
std::atomic<DWORD> filteredThread{0};

DWORD WINAPI FaultWithoutGuard(LPVOID) {
    StoreThroughNull();
    return 0;
}

void __attribute__((noreturn)) EndFilteredThread() { ExitThread(77); }

LONG WINAPI RedirectFaultedThread(EXCEPTION_POINTERS *exception) {
    filteredThread = GetCurrentThreadId();
#ifdef __x86_64__
    // Entered as if called: the stack 8 bytes off a 16-byte boundary.
    CONTEXT *context = exception->ContextRecord;
    context->Rsp = (context->Rsp & ~DWORD64(15)) - 8;
    context->Rip = reinterpret_cast<DWORD64>(EndFilteredThread);
#else
    exception->ContextRecord->Eip = reinterpret_cast<DWORD>(EndFilteredThread);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Runs the thread to its end with the redirecting top-level filter in place.
struct FilteredThreadRun {
    DWORD threadId;
    DWORD exitCode;
};

FilteredThreadRun RunThreadUnderFilter(LPTHREAD_START_ROUTINE start) {
    filteredThread = 0;
    FilteredThreadRun run{0, 0};
    HANDLE thread = CreateThread(nullptr, 0, start, nullptr, 0, &run.threadId);
    if (thread != nullptr) {
        WaitForSingleObject(thread, 10000);
        GetExitCodeThread(thread, &run.exitCode);
        CloseHandle(thread);
    }
    return run;
}

FilteredThreadRun unguardedRun;

TEST(FaultGuard, UnguardedFaultOnAnotherThreadIsPassedOn) {
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(RedirectFaultedThread);
    unguardedRun = FilteredThreadRun{0, 0};
    GuardedRun mine = RunGuarded([] { unguardedRun = RunThreadUnderFilter(FaultWithoutGuard); });
    SetUnhandledExceptionFilter(previous);

    EXPECT_FALSE(mine.jumped);
    EXPECT_EQ(mine.faulted, 0);
    EXPECT_NE(unguardedRun.threadId, 0u);
    EXPECT_EQ(filteredThread.load(), unguardedRun.threadId);
    EXPECT_EQ(unguardedRun.exitCode, 77u);
}

// Once closed, a guard takes nothing more: a fault after CloseFaultGuard, in
// the very function that held it and after faults it caught, goes on to the
// top-level filter.
DWORD WINAPI FaultAfterClosingGuard(LPVOID) {
    FaultGuard guard;
    volatile int caught = 0;
    for (int i = 0; i < 3; i++) {
        if (setjmp(guard.jump) == 0) {
            OpenFaultGuard(&guard);
            StoreThroughNull();
        } else {
            caught = caught + 1;
        }
        CloseFaultGuard(&guard);
    }
    if (caught != 3) return 1;
    StoreThroughNull();
    return 0;
}

TEST(FaultGuard, FaultAfterTheGuardClosedIsPassedOn) {
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(RedirectFaultedThread);
    FilteredThreadRun run = RunThreadUnderFilter(FaultAfterClosingGuard);
    SetUnhandledExceptionFilter(previous);
    EXPECT_NE(run.threadId, 0u);
    EXPECT_EQ(filteredThread.load(), run.threadId);
    EXPECT_EQ(run.exitCode, 77u);
}
#endif

}  // namespace
