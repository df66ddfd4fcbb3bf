// Faults that no guard of the faulting thread covers go on as if the guard's
// signal handlers were not installed: to the handler that was there before,
// or to the default action. Each case runs in a fresh child process (the
// "threadsafe" death-test style re-runs the binary), so that the guard's
// handlers are installed there for the first time over the case's own setup.
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fault_guard.h"

namespace {

__attribute__((no_sanitize("undefined"))) void StoreThroughNull() {
    volatile int *volatile target = nullptr;
    *target = 1;
}

// Installs the guard's handlers (the first guard of the process does).
void OpenAndCloseAGuard() {
    FaultGuard guard;
    if (setjmp(guard.jump) == 0) OpenFaultGuard(&guard);
    CloseFaultGuard(&guard);
}

void SetAction(int signal, struct sigaction *action) {
    sigemptyset(&action->sa_mask);
    sigaction(signal, action, nullptr);
}

void UseDefaultAction() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    SetAction(SIGSEGV, &action);
}

void ExitFromPlainHandler(int) { _exit(41); }

void ExitFromInfoHandler(int signal, siginfo_t *info, void *) {
    _exit(signal == SIGSEGV && info != nullptr && info->si_addr == nullptr ? 42 : 3);
}

void InstallPlainHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = ExitFromPlainHandler;
    SetAction(SIGSEGV, &action);
}

void InstallInfoHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = ExitFromInfoHandler;
    action.sa_flags = SA_SIGINFO;
    SetAction(SIGSEGV, &action);
}

class FaultGuardSignalDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FaultGuardSignalDeathTest, UnguardedFaultTakesTheDefaultAction) {
    EXPECT_EXIT(
        {
            // The sanitizers' own handler would otherwise be the one before ours.
            UseDefaultAction();
            OpenAndCloseAGuard();
            StoreThroughNull();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(FaultGuardSignalDeathTest, SentSignalTakesTheDefaultActionAtOnce) {
    // Not a fault: nothing re-runs, so the guard must deliver it itself.
    EXPECT_EXIT(
        {
            UseDefaultAction();
            OpenAndCloseAGuard();
            raise(SIGSEGV);
            _exit(7);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(FaultGuardSignalDeathTest, SentSignalStaysIgnoredWhenItWas) {
    EXPECT_EXIT(
        {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = SIG_IGN;
            SetAction(SIGSEGV, &action);
            OpenAndCloseAGuard();
            raise(SIGSEGV);
            _exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

struct EarlierHandler {
    const char *name;
    void (*install)();
    int exitCode;   // what the earlier handler exits with
};

const EarlierHandler kEarlierHandlers[] = {
    {"plain handler", InstallPlainHandler, 41},
    {"handler taking siginfo", InstallInfoHandler, 42},
};

TEST_F(FaultGuardSignalDeathTest, UnguardedFaultReachesTheEarlierHandler) {
    for (const EarlierHandler &earlier : kEarlierHandlers) {
        SCOPED_TRACE(earlier.name);
        EXPECT_EXIT(
            {
                earlier.install();
                OpenAndCloseAGuard();
                StoreThroughNull();
            },
            ::testing::ExitedWithCode(earlier.exitCode), "");
    }
}

// A guard held open on one thread does not take another thread's fault.
TEST_F(FaultGuardSignalDeathTest, FaultOnAnotherThreadIsNotTaken) {
    EXPECT_EXIT(
        {
            InstallInfoHandler();
            FaultGuard guard;
            if (setjmp(guard.jump) == 0) {
                OpenFaultGuard(&guard);
                std::thread other(StoreThroughNull);
                other.join();
            }
            CloseFaultGuard(&guard);
            _exit(5);   // only if the other thread's fault came back here
        },
        ::testing::ExitedWithCode(42), "");
}

// The guard's handlers replace nothing for good: a guarded fault is caught,
// and the next unguarded one still reaches the earlier handler.
TEST_F(FaultGuardSignalDeathTest, GuardedFaultThenUnguardedFault) {
    EXPECT_EXIT(
        {
            InstallInfoHandler();
            FaultGuard guard;
            volatile int caught = 0;
            if (setjmp(guard.jump) == 0) {
                OpenFaultGuard(&guard);
                StoreThroughNull();
            } else {
                caught = 1;
            }
            CloseFaultGuard(&guard);
            if (caught != 1) _exit(6);
            StoreThroughNull();
        },
        ::testing::ExitedWithCode(42), "");
}

}  // namespace
