// Stand-in for the thread calls: a thread is a POSIX thread behind a handle
// of the table; waiting on it joins it, closing a handle whose thread was
// never waited for lets the thread finish on its own.
#include <pthread.h>

#include <memory>
#include <new>

#include "platform/posix/objects.h"
#include "platform/win32.h"

namespace standin {
namespace {

struct Thread : Object {
    Thread() : Object(ObjectKind::Thread) {}
    ~Thread() override {
        if (!joined) pthread_detach(thread);
    }
    pthread_t thread{};
    bool joined = false;
};

// What the new thread runs; it owns this record.
struct Start {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

void *RunThread(void *argument) {
    Start start = *static_cast<Start *>(argument);
    delete static_cast<Start *>(argument);
    start.routine(start.parameter);
    return nullptr;
}

}  // namespace
}  // namespace standin

using namespace standin;

HANDLE CreateThread(SECURITY_ATTRIBUTES *, size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD flags, DWORD *threadId) {
    // Only what the filter needs: a thread that starts at once.
    if (routine == nullptr || flags != 0) return nullptr;
    std::unique_ptr<Thread> thread(new (std::nothrow) Thread);
    Start *start = new (std::nothrow) Start{routine, parameter};
    if (!thread || start == nullptr) {
        delete start;
        return nullptr;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
    const int failed = pthread_create(&thread->thread, &attributes, RunThread, start);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        delete start;
        thread->joined = true;   // nothing to detach
        return nullptr;
    }
    if (threadId != nullptr) *threadId = 0;
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    return MakeHandle<HANDLE>(RegisterObject(std::move(thread)));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // Only what the filter needs: waiting without a time limit for a thread.
    if (milliseconds != INFINITE) return WAIT_FAILED;
    pthread_t thread;
    {
        std::lock_guard<std::recursive_mutex> hold(ObjectLock());
        Thread *found = FindAs<Thread>(HandleValue(handle), ObjectKind::Thread);
        if (found == nullptr) return WAIT_FAILED;
        if (found->joined) return WAIT_OBJECT_0;
        thread = found->thread;
        found->joined = true;
    }
    // Joined outside the lock: the thread may be using the table itself.
    return pthread_join(thread, nullptr) == 0 ? WAIT_OBJECT_0 : WAIT_FAILED;
}
