// Making sure the Agent runs: probes with doubling time-outs, a launch when
// it does not answer, and the "Agent Init" thread that does this in the
// background. Time is the core's clock, so tests can move it.
#include <cstdio>

#include "agent/launcher/AgentLauncher.h"
#include "core/process/Process.h"
#include "core/thread/Thread.h"
#include "core/time/Time.h"

namespace Agent {
namespace {

constexpr uint32_t kLongProbeMs = 30000;
constexpr uint32_t kFirstProbeMs = 1000;
constexpr uint32_t kProbePauseMs = 100;
constexpr uint32_t kLaunchSettleMs = 100;

}  // namespace

bool AgentLauncher::LaunchWatched(const std::string& path, const std::vector<std::string>& arguments) {
    StopWatching();
    Korvanta::Process::LaunchOptions options;
    options.m_arguments = arguments;
    options.m_elevationMode = Korvanta::Process::kNeverElevate;
    m_launched = std::make_unique<Korvanta::Process::LaunchResult>();
    return Korvanta::Process::Launch(path.c_str(), options, m_launched.get());
}

void AgentLauncher::StopWatching() {
    // The program goes on running; only the watch ends.
    if (m_launched)
        Korvanta::Process::StopMonitor(m_launched.get());
    m_launched.reset();
}

bool AgentLauncher::LaunchedProgramFailed() const {
    // An Agent may hand over to another process and end well; one that ended
    // with a failure will not answer.
    return m_launched && m_launched->m_state.load() == Korvanta::Process::kStateEnded &&
           m_launched->m_exitStatus.load() != 0;
}

AgentLauncher::AgentLauncher(const std::string& searchPath, const std::string& locale, int32_t branchMode)
    : m_searchPath(searchPath),
      m_locale(locale),
      m_branchMode(branchMode),
      m_launch([this](const std::string& path, const std::vector<std::string>& arguments) {
          return LaunchWatched(path, arguments);
      }),
      m_ticks(Korvanta::Time::GetTickCount),
      m_sleep([](uint32_t ms) { Korvanta::Time::Sleep(ms); }) {}

AgentLauncher::~AgentLauncher() {
    Cancel();
    StopWatching();
}

std::unique_ptr<AgentLauncher> AgentLauncher::Create(const std::string& /*uid*/,
                                                     const std::string& searchPath, const std::string& locale,
                                                     const std::string& branchName) {
    return std::make_unique<AgentLauncher>(searchPath, locale, BranchModeOf(branchName));
}

// Probes with 1000, 2000, 4000 ... ms, pausing after each failure, until one
// answers, the launcher is cancelled or more than 30 s have passed since start.
bool AgentLauncher::ProbeLoop(uint32_t start) {
    uint32_t timeout = kFirstProbeMs;
    for (;;) {
        if (Probe(timeout))
            return true;
        m_sleep(kProbePauseMs);
        if (m_cancel)
            return false;
        // The Agent just started has failed: the answer will not come.
        if (LaunchedProgramFailed())
            return Probe(kFirstProbeMs);
        if (m_ticks() - start > kLongProbeMs)
            return Probe(kLongProbeMs);
        if (timeout < kLongProbeMs)
            timeout *= 2;
    }
}

bool AgentLauncher::EnsureRunning(bool waitFirst) {
    if (waitFirst) {
        uint32_t start = m_ticks();
        uint32_t timeout = kFirstProbeMs;
        for (;;) {
            if (Probe(timeout))
                return true;
            m_sleep(kProbePauseMs);
            if (m_cancel || m_ticks() - start > kLongProbeMs)
                break;
            if (timeout < kLongProbeMs)
                timeout *= 2;
        }
    }
    if (Probe(kLongProbeMs))
        return true;
    if (m_cancel || !Launch(kLaunchSettleMs))
        return false;
    return ProbeLoop(m_ticks());
}

bool AgentLauncher::Launch(uint32_t settleMs) {
    char path[2048];
    if (!FindAgentFolder(path, sizeof(path))) {
        m_lastError = kErrorAgentNotFound;
        return false;
    }
    char locale[1024];
    snprintf(locale, sizeof(locale), "--locale=%s", m_locale.c_str());
    if (!m_launch(path, {locale})) {
        m_lastError = kErrorLaunchFailed;
        return false;
    }
    m_sleep(settleMs);
    return true;
}

bool AgentLauncher::StartInitThread() {
    if (IsInitThreadRunning())
        return false;
    JoinInitThread();
    auto entry = [](void* launcher) -> uint32_t {
        static_cast<AgentLauncher*>(launcher)->EnsureRunning(false);
        return 0;
    };
    return Korvanta::Thread::Create(entry, this, &m_initThread, "Agent Init", 0, 0);
}

bool AgentLauncher::IsInitThreadRunning() const {
    return Korvanta::Thread::IsRunning(m_initThread);
}

void AgentLauncher::JoinInitThread() {
    if (!m_initThread)
        return;
    Korvanta::Thread::Join(m_initThread);
    Korvanta::Thread::Release(m_initThread);
    m_initThread = nullptr;
}

void AgentLauncher::Cancel() {
    m_cancel = true;
    JoinInitThread();
}

}  // namespace Agent
