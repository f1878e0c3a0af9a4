// Agent::AgentLauncher: finds the Agent application, reads the port it
// publishes beside it, probes it with "GET /agent", checks that its type
// suits the branch, and starts it when it does not answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Korvanta::Process {
struct LaunchResult;
}

namespace Korvanta::Thread {
struct ThreadRecord;
}

namespace Agent {

struct AgentStatus {
    bool m_running = false;
    int32_t m_pid = -1;
    int32_t m_port = 1120;
    char m_version[32] = "";
    char m_authorization[33] = "";
    char m_type[20] = "";
};

// Thrown when the Agent cannot be found or started; what() is the path of
// the Agent application looked for last.
class AgentLaunchException : public std::exception {
public:
    explicit AgentLaunchException(const std::string& path) : m_path(path) {}
    const char* what() const noexcept override { return m_path.c_str(); }

private:
    std::string m_path;
};

constexpr int32_t kBranchRetail = 1;
constexpr int32_t kBranchBeta = 2;
constexpr int32_t kBranchPtr = 3;

constexpr int32_t kErrorProbeFailed = 803;
constexpr int32_t kErrorAgentNotFound = 2111;
constexpr int32_t kErrorLaunchFailed = 2115;

constexpr uint16_t kDefaultAgentPort = 1119;

// "beta" 2, "ptr" 3, anything else 1, without regard to case.
int32_t BranchModeOf(const std::string& branchName);

class AgentLauncher {
public:
    // Starts the Agent application with its arguments; true when it started.
    using LaunchFunction =
        std::function<bool(const std::string& path, const std::vector<std::string>& arguments)>;

    AgentLauncher(const std::string& searchPath, const std::string& locale,
                  int32_t branchMode = kBranchRetail);
    ~AgentLauncher();
    AgentLauncher(const AgentLauncher&) = delete;
    AgentLauncher& operator=(const AgentLauncher&) = delete;

    static std::unique_ptr<AgentLauncher> Create(const std::string& uid, const std::string& searchPath,
                                                 const std::string& locale, const std::string& branchName);

    const AgentStatus& GetStatus() const { return m_status; }
    int32_t GetLastError() const { return m_lastError; }
    int32_t GetBranchMode() const { return m_branchMode; }

    bool FindAgentFolder(char* buffer, size_t size);
    int32_t ReadPort();
    bool Probe(uint32_t timeoutMs);
    bool Probe() { return Probe(100); }
    bool Launch(uint32_t settleMs);
    bool EnsureRunning(bool waitFirst);
    bool IsAcceptedType(const char* type) const;

    bool StartInitThread();
    bool IsInitThreadRunning() const;
    void JoinInitThread();
    void Cancel();
    bool IsCancelled() const { return m_cancel.load(); }

    // Tests start a stand-in instead of a real program.
    void SetLaunchFunction(LaunchFunction launch) { m_launch = std::move(launch); }
    // The millisecond tick count and the sleep the waits between probes use;
    // the core's clock by default, a test's own so no test waits 30 s.
    using TickFunction = std::function<uint32_t()>;
    using SleepFunction = std::function<void(uint32_t ms)>;
    void SetClock(TickFunction ticks, SleepFunction sleep) {
        m_ticks = std::move(ticks);
        m_sleep = std::move(sleep);
    }

private:
    bool ReadOptionFile(std::string* folder);
    bool ProbeLoop(uint32_t sinceMs);
    // Starts the program and watches it, so that the probes after a launch
    // can tell when it has already failed.
    bool LaunchWatched(const std::string& path, const std::vector<std::string>& arguments);
    void StopWatching();
    // The program this launcher started has ended with a failure.
    bool LaunchedProgramFailed() const;

    AgentStatus m_status;
    std::string m_searchPath;
    std::string m_locale;
    int32_t m_lastError = 0;
    int32_t m_branchMode;
    int32_t m_cachedPort = 0;
    std::string m_cachedUrl;
    std::atomic<bool> m_cancel{false};
    Korvanta::Thread::ThreadRecord* m_initThread = nullptr;
    LaunchFunction m_launch;
    TickFunction m_ticks;
    SleepFunction m_sleep;
    std::unique_ptr<Korvanta::Process::LaunchResult> m_launched;
};

// Copies the string value of "key" out of a reply written as key, blank,
// colon, blank, value; escapes stay as they are. False when a quote is
// missing or the value does not fit size bytes with its terminator.
bool ScanJsonStringField(const char* text, const char* key, char* out, size_t size);

// The folder that holds the folder of the program's bundle, with '/' only.
const std::string& GetOwnFolder();

}  // namespace Agent
