// Korvanta::Process: starting programs and application bundles (elevated,
// as a task, or as an application), the monitor thread that watches a
// started child, finding running processes by bundle, the program's own
// argument list and small facts about processes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/time/Time.h"

namespace Korvanta::Thread {
struct ThreadRecord;
}

namespace Korvanta::Process {

// Called on the monitor thread once the child has ended.
using ExitFunction = void (*)(void* context);

// LaunchOptions::m_optionBits
constexpr uint32_t kLaunchAsTask = 1;
// LaunchOptions::m_elevationMode: kElevate always; kElevateWhenRoot only when
// this process already runs as root; any other value never elevates.
constexpr int32_t kElevateWhenRoot = 0;
constexpr int32_t kElevate = 2;
constexpr int32_t kNeverElevate = 1;

// An elevated launch takes at most this many argument pieces.
constexpr size_t kMaxElevatedArguments = 49;

struct LaunchOptions {
    // For the elevated and task launches each string may hold several
    // arguments separated by "\n"; an application gets each string whole.
    std::vector<std::string> m_arguments;
    std::string m_currentDirectory;  // task launch only; "" for none
    int32_t m_elevationMode = kElevateWhenRoot;
    bool m_wait = false;  // the launching thread waits for the child to end
    bool m_allowExistingInstance = false;
    uint32_t m_timeoutMs = 0;  // the monitor gives up after this long; 0 never
    ExitFunction m_exitFunction = nullptr;
    void* m_exitContext = nullptr;
    uint32_t m_optionBits = 0;
};

// LaunchResult::m_state
constexpr int32_t kStateEnded = 0;
constexpr int32_t kStateRunning = 1;
constexpr int32_t kStateNotStarted = 2;

// LaunchResult::m_error
constexpr int32_t kErrorNone = 0;
constexpr int32_t kErrorNoProgram = 1;      // neither a file nor a bundle with an executable
constexpr int32_t kErrorArguments = 2;      // more than 49 pieces for an elevated launch
constexpr int32_t kErrorAuthorization = 3;  // no rights, the elevated start failed, or no process id
constexpr int32_t kErrorDenied = 5;         // the user refused the rights
constexpr int32_t kErrorTimedOut = 6;
constexpr int32_t kErrorStopped = 7;

// Written by the monitor, read by its owner, who must keep it until
// StopMonitor has returned.
struct LaunchResult {
    std::atomic<int32_t> m_state{kStateNotStarted};
    std::atomic<int32_t> m_error{kErrorNone};
    std::atomic<int32_t> m_processId{-1};
    std::atomic<int32_t> m_exitStatus{0};
    std::atomic<bool> m_stop{false};
    Thread::ThreadRecord* m_monitor = nullptr;
};

// What the monitor watches: our own child (reaped by the monitor or, once it
// stops watching, in the background), and the output of an elevated child.
struct MonitoredChild {
    pid_t m_pid = -1;
    bool m_watchPid = false;  // the child's end is the pid's end (task, application)
    int m_output = -1;        // read end of the elevated child's output, or -1
};

bool Launch(const char* path, const LaunchOptions& options, LaunchResult* result);
bool LaunchTask(const std::string& executable, const LaunchOptions& options, LaunchResult* result);
// Each argument string cut at runs of "\n"; the non-empty pieces in order.
bool SplitArguments(const LaunchOptions& options, std::vector<std::string>* pieces);

bool LaunchSimple(const char* path, ExitFunction exitFunction, void* context, bool allowExisting,
                  int32_t* outProcessId);
bool LaunchWithArguments(const char* path, int argumentCount, const char* const* arguments,
                         ExitFunction exitFunction, void* context, bool allowExisting, int32_t* outProcessId,
                         bool wait);
bool LaunchWithArgumentText(const char* path, const char* text, ExitFunction exitFunction, void* context,
                            bool allowExisting, int32_t* outProcessId, bool wait);

// Without a result record nothing is started and the child stays with the
// caller.
void StartMonitor(const MonitoredChild& child, const LaunchOptions* options, LaunchResult* result);
// Stops the monitor, waits for its thread and releases its record.
void StopMonitor(LaunchResult* result);

// Starts path with one argument, unwatched (the child is reaped in the
// background). False when it cannot be started.
bool ForkExec(const char* path, const char* argument);

// The program's own arguments, the program first, without the "-psn_"
// arguments a desktop launcher adds.
class ArgumentList {
public:
    ArgumentList();
    explicit ArgumentList(const std::vector<std::string>& raw);
    int Count() const { return static_cast<int>(m_pointers.size()); }
    const char* const* Arguments() const { return m_pointers.data(); }
    const char* operator[](int index) const { return m_pointers[static_cast<size_t>(index)]; }

private:
    std::vector<char> m_buffer;
    std::vector<const char*> m_pointers;
};

using ProcessFunction = void (*)(int32_t processId, const char* bundlePath, void* context);
// Calls the function for every process whose bundle's file name equals the
// name (without regard to case); false for a null name or function or when
// the process list cannot be read.
bool EnumerateByBundleName(const char* name, ProcessFunction function, void* context);
// A process runs from the bundle at path or from one that holds path; with
// byName also one whose bundle's file name equals path's text.
bool IsRunningByBundlePath(const char* path, bool byName);

int32_t GetId();
bool IsRoot();
// 0 when the process is unknown.
Time::Timestamp GetStartTime(int32_t processId);
bool Exists(int32_t processId);
// The command name, cut to size - 1 characters and always terminated.
bool GetName(int32_t processId, char* buffer, size_t size);

}  // namespace Korvanta::Process
