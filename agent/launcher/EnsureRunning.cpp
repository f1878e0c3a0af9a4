// Making sure the Agent runs: probes with doubling time-outs, a launch when
// it does not answer, and the "Agent Init" thread that does this in the
// background. Time is the core's clock, so tests can move it.
#include <cstdio>

#include "agent/launcher/AgentLauncher.h"
#include "core/process/Process.h"
#include "core/time/Time.h"

namespace Agent {
namespace {

constexpr uint32_t kLongProbeMs = 30000;
constexpr uint32_t kFirstProbeMs = 1000;
constexpr uint32_t kProbePauseMs = 100;
constexpr uint32_t kLaunchSettleMs = 100;

bool LaunchProgram(const std::string& path, const std::vector<std::string>& arguments) {
    Korvanta::Process::LaunchOptions options;
    options.m_arguments = arguments;
    options.m_elevationMode = Korvanta::Process::kNeverElevate;
    return Korvanta::Process::Launch(path.c_str(), options, nullptr);
}

}  // namespace

AgentLauncher::AgentLauncher(const std::string& searchPath, const std::string& locale, int32_t branchMode)
    : m_searchPath(searchPath), m_locale(locale), m_branchMode(branchMode), m_launch(LaunchProgram) {}

AgentLauncher::~AgentLauncher() {
    Cancel();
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
        Korvanta::Time::Sleep(kProbePauseMs);
        if (m_cancel)
            return false;
        if (Korvanta::Time::GetTickCount() - start > kLongProbeMs)
            return Probe(kLongProbeMs);
        if (timeout < kLongProbeMs)
            timeout *= 2;
    }
}

bool AgentLauncher::EnsureRunning(bool waitFirst) {
    if (waitFirst) {
        uint32_t start = Korvanta::Time::GetTickCount();
        uint32_t timeout = kFirstProbeMs;
        for (;;) {
            if (Probe(timeout))
                return true;
            Korvanta::Time::Sleep(kProbePauseMs);
            if (m_cancel || Korvanta::Time::GetTickCount() - start > kLongProbeMs)
                break;
            if (timeout < kLongProbeMs)
                timeout *= 2;
        }
    }
    if (Probe(kLongProbeMs))
        return true;
    if (m_cancel || !Launch(kLaunchSettleMs))
        return false;
    return ProbeLoop(Korvanta::Time::GetTickCount());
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
    Korvanta::Time::Sleep(settleMs);
    return true;
}

bool AgentLauncher::StartInitThread() {
    if (m_initRunning)
        return false;
    JoinInitThread();
    m_initRunning = true;
    m_initThread = std::thread([this] {
        EnsureRunning(false);
        m_initRunning = false;
    });
    return true;
}

void AgentLauncher::JoinInitThread() {
    if (m_initThread.joinable())
        m_initThread.join();
}

void AgentLauncher::Cancel() {
    m_cancel = true;
    JoinInitThread();
}

}  // namespace Agent
