// Fault guard over POSIX signals. The handlers are installed the first time a
// guard opens and chain to whatever handled the signal before.
#include "platform/fault_guard.h"

#include <signal.h>
#include <string.h>

#include <mutex>

namespace {

const int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
const int kSignalCount = sizeof kGuardedSignals / sizeof kGuardedSignals[0];

struct sigaction previousActions[kSignalCount];
thread_local FaultGuard *innermost = nullptr;

void PassOn(int signal, siginfo_t *info, void *context) {
    for (int i = 0; i < kSignalCount; i++) {
        if (kGuardedSignals[i] != signal) continue;
        const struct sigaction &previous = previousActions[i];
        if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
            return;
        }
        // A signal sent by kill or raise (si_code <= 0) is not a fault: it is
        // ignored or gets the default action now, as it would without us.
        bool sent = info != nullptr && info->si_code <= 0;
        if (sent && previous.sa_handler == SIG_IGN) return;
        // Default action: put it back. Returning re-runs a faulting
        // instruction, which then ends the process as if we were never here;
        // a sent signal is raised again, unblocked thanks to SA_NODEFER.
        struct sigaction fallback;
        memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        if (sent) raise(signal);
        return;
    }
}

void OnFault(int signal, siginfo_t *info, void *context) {
    FaultGuard *guard = innermost;
    if (guard == nullptr) {
        PassOn(signal, info, context);
        return;
    }
    guard->faulted = 1;
    // SA_NODEFER leaves the signal unblocked, so a plain longjmp out of the
    // handler keeps the thread's signal mask as it was and the next fault is
    // caught the same way.
    longjmp(guard->jump, 1);
}

void InstallHandlers() {
    for (int i = 0; i < kSignalCount; i++) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(kGuardedSignals[i], &action, &previousActions[i]);
    }
}

}  // namespace

void OpenFaultGuard(FaultGuard *guard) {
    static std::once_flag installed;
    std::call_once(installed, InstallHandlers);
    guard->outer = innermost;
    guard->faulted = 0;
    innermost = guard;
}

void CloseFaultGuard(FaultGuard *guard) {
    // After a fault in a nested callee the innermost guard is still this one.
    if (innermost == guard) innermost = guard->outer;
}
