// The monitor thread of a started child: it waits in short slices for the
// child to end (or its output to close), so a stop or a time-out is seen
// within a slice, then reports the end and calls the exit function. A child
// it stops watching is reaped in the background.
#include "core/process/Process.h"
#include "core/string/Printf.h"
#include "core/thread/Thread.h"
#include "platform/TaskLaunch.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace Korvanta::Process {
namespace {

constexpr int kSliceMs = 100;

struct MonitorRecord {
    MonitoredChild m_child;
    bool m_childReaped = false;
    void* m_exitContext = nullptr;
    bool m_readOutput = false;
    uint32_t m_timeoutMs = 0;
    uint32_t m_startTick = 0;  // the time-out counts from the launch, not from the thread's start
    ExitFunction m_exitFunction = nullptr;
    LaunchResult* m_result = nullptr;
};

// The output is drained as it comes; true while it stays open.
bool OutputStillOpen(int fd) {
    pollfd waiter{fd, POLLIN, 0};
    int ready = poll(&waiter, 1, kSliceMs);
    if (ready <= 0)
        return ready == 0 || errno == EINTR;
    char line[1024];
    ssize_t n = read(fd, line, sizeof(line));
    return n > 0 || (n < 0 && errno == EINTR);
}

void CleanUp(MonitorRecord* record) {
    if (record->m_child.m_output >= 0)
        close(record->m_child.m_output);
    if (!record->m_childReaped)
        Platform::ReapInBackground(record->m_child.m_pid);
    delete record;
}

uint32_t MonitorThread(void* argument) {
    auto* record = static_cast<MonitorRecord*>(argument);
    LaunchResult* result = record->m_result;
    for (;;) {
        if (result->m_stop.load()) {
            result->m_error = kErrorStopped;
            break;
        }
        if (record->m_timeoutMs != 0 &&
            Time::TickDiff(record->m_startTick, Time::GetTickCount()) >= record->m_timeoutMs) {
            result->m_error = kErrorTimedOut;
            break;
        }
        bool running = false;
        if (record->m_child.m_output >= 0 && record->m_readOutput)
            running = OutputStillOpen(record->m_child.m_output);
        int status = 0;
        if (record->m_child.m_watchPid) {
            running = !Platform::WaitChild(record->m_child.m_pid, kSliceMs, &status);
            if (!running) {
                record->m_childReaped = true;
                result->m_exitStatus = status;
            }
        }
        if (running)
            continue;
        result->m_state = kStateEnded;
        if (record->m_exitFunction)
            record->m_exitFunction(record->m_exitContext);
        break;
    }
    CleanUp(record);
    return 0;
}

}  // namespace

void StartMonitor(const MonitoredChild& child, const LaunchOptions* options, LaunchResult* result) {
    if (!result)
        return;
    auto* record = new MonitorRecord;
    record->m_child = child;
    record->m_result = result;
    record->m_startTick = Time::GetTickCount();
    if (options) {
        record->m_exitFunction = options->m_exitFunction;
        record->m_exitContext = options->m_exitContext;
        record->m_readOutput = options->m_wait;
        record->m_timeoutMs = options->m_timeoutMs;
    }
    char name[64];
    String::SNPrintf(name, sizeof(name), "Process Monitor Thread (PID: %d)", result->m_processId.load());
    if (!Thread::Create(MonitorThread, record, &result->m_monitor, name, 0, 0)) {
        result->m_monitor = nullptr;
        CleanUp(record);
        return;
    }
    if (options && options->m_wait && Thread::IsRunning(result->m_monitor))
        Thread::Join(result->m_monitor);
}

void StopMonitor(LaunchResult* result) {
    if (!result)
        return;
    result->m_stop = true;
    if (result->m_monitor) {
        Thread::Join(result->m_monitor);
        Thread::Release(result->m_monitor);
        result->m_monitor = nullptr;
    }
}

}  // namespace Korvanta::Process
