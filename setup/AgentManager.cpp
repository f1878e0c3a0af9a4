// The setup's Agent manager: its construction and teardown, the listener
// table that turns Agent events into codes, flags and wake-ups, the start
// of the Agent client and the questions about the Client.
#include "setup/AgentManager.h"

#include "agent/Agent.h"
#include "core/string/Compare.h"
#include "core/time/Time.h"
#include "setup/BootstrapperException.h"
#include "setup/LaunchManager.h"
#include "setup/SetupLog.h"
#include "setup/SetupSettings.h"

namespace Bootstrapper {
namespace {

// The longest that isClientInstalledHere waits for a first report, in one single step.
constexpr uint32_t kWaitStepMs = 100;

bool IsUid(const std::string& uid, const char* name) {
    return Korvanta::String::EqualNoCase(uid.c_str(), name);
}

// The event is not touched, so a waiter has to judge by the code and the flag and not by a wake-up
// alone.
void Clear(AgentManager::WaitState& state) {
    state.code.store(0);
    state.done.store(false);
}

}  // namespace

// The no-progress time-out keeps the default from the struct, 300 seconds.
AgentManager::Timing AgentManager::DefaultTiming() {
    Timing timing;
    timing.now = [] { return static_cast<int64_t>(Korvanta::Time::GetNanoseconds()); };
    timing.wait = [](Korvanta::Lock::Event& event, uint32_t milliseconds) {
        return event.WaitTimed(milliseconds);
    };
    return timing;
}

// Agent::AgentManager is the client class from the Agent namespace, not this class of the same
// name.
AgentManager::ClientFactory AgentManager::DefaultClientFactory() {
    return [](const Agent::Scoped<Agent::AgentServer>& server) -> std::unique_ptr<Agent::AgentManager> {
        return Agent::MakeAgentManager(server);
    };
}

// Only pointers to the launch manager's settings and log are kept, so both must outlive this
// object.
AgentManager::AgentManager(LaunchManager& launchManager)
    : AgentManager(&launchManager.settings(), &launchManager.log(), launchManager.runMode()) {}

AgentManager::AgentManager(SetupSettings* settings, SetupLog* log, int32_t runMode)
    : m_runMode(runMode),
      m_settings(settings),
      m_log(log),
      m_timing(DefaultTiming()),
      m_clientFactory(DefaultClientFactory()) {
    // The events are created before any client exists, because its listener calls signal them.
    m_clientState.event.Create();
    m_agentUpdateState.event.Create();
}

AgentManager::~AgentManager() {
    if (m_agentManager) {
        // The order is fixed: first no more events are delivered here, then the client and its
        // thread end, and only then are the events closed that those calls would signal.
        m_agentManager->RemoveListener(this);
        // Stops the policy thread and shuts the Agent connection down.
        m_agentManager.reset();
    }
    m_clientState.event.Close();
    m_agentUpdateState.event.Close();
}

// An Agent-wide error is kept apart from the subjects' codes and wakes both waits. With code 0 it
// falls through, matches neither subject and is dropped, as are errors for other uids.
void AgentManager::OnError(const Agent::AgentErrorData& data) {
    if ((IsUid(data.m_uid, kAgentUid) || IsUid(data.m_uid, kSystemUid)) && data.m_code != 0) {
        // Whatever the worker waits for will not come: wake it.
        m_agentFault.store(data.m_code);
        m_agentUpdateState.event.Signal();
        m_clientState.event.Signal();
        return;
    }
    WaitState* state = IsUid(data.m_uid, kAgentUpdateUid) ? &m_agentUpdateState
                       : IsUid(data.m_uid, kClientUid)    ? &m_clientState
                                                          : nullptr;
    if (state) {
        // The value is stored before the signal, here and in the other listener methods, so a
        // woken worker finds it already set.
        state->code.store(data.m_code);
        state->event.Signal();
    }
}

// Clears only the code that is still current: if 2100 was followed by 2200, a late clearing of
// 2100 leaves 2200 standing.
void AgentManager::OnErrorCleared(const std::string& uid, int32_t code) {
    if (IsUid(uid, kClientUid) && m_clientState.code.load() == code) {
        m_clientState.code.store(0);
        m_clientState.event.Signal();
    }
}

void AgentManager::OnInstallProgress(const std::string& uid,
                                     const Agent::Scoped<Agent::InstallProgressInfo>& info) {
    // A missing info counts as progress 0.
    const double progress = info ? info->m_progress : 0.0;
    if (IsUid(uid, kAgentUpdateUid)) {
        m_agentProgress.store(progress);
        m_agentUpdateState.event.Signal();
    } else if (IsUid(uid, kClientUid)) {
        m_clientProgress.store(progress);
        m_clientState.event.Signal();
    }
}

void AgentManager::OnOperationStatus(const std::string& uid, Agent::AgentOpType type,
                                     Agent::OperationStatus status) {
    if (type == Agent::kOpGameSession && status == Agent::kStatusRunning && IsUid(uid, kClientUid)) {
        // A running game session sets the same done flag as a finished install, so the flag must
        // be cleared between the two requests to tell them apart.
        m_clientState.done.store(true);
        m_clientState.event.Signal();
    }
}

void AgentManager::OnGameData(const std::string& uid, const Agent::Scoped<Agent::GameData>& data) {
    // Whatever the letter case, this is the Client's state (the Agent client
    // keys games that way); only the exact uid wakes the waiter.
    if (IsUid(uid, kClientUid) && data && data->m_serverData) {
        storeClientReport(data->m_serverData->m_present, data->m_serverData->m_installDir);
    }
    if (uid == kClientUid) {
        m_clientState.event.Signal();
    }
}

// This counts as a report too: received becomes true with present false, which spares
// isClientInstalledHere its wait. The signal goes out for every uid, so a waiter must check its
// state again.
void AgentManager::OnGameNotFound(const std::string& uid) {
    if (IsUid(uid, kClientUid)) {
        storeClientReport(false, std::string());
    }
    m_clientState.event.Signal();
}

void AgentManager::OnInstallComplete(const std::string& uid, bool /*newInstall*/) {
    if (IsUid(uid, kAgentUpdateUid)) {
        m_agentUpdateState.done.store(true);
        m_agentUpdateState.event.Signal();
    } else if (IsUid(uid, kClientUid)) {
        m_clientState.done.store(true);
        m_clientState.event.Signal();
    }
}

void AgentManager::OnClientInstallComplete(const std::string& uid, const std::string& /*version*/) {
    OnInstallComplete(uid, false);
}

// All three fields change under one lock, so the worker can't pair a new present flag with an old
// folder.
void AgentManager::storeClientReport(bool present, const std::string& installDir) {
    std::lock_guard<std::mutex> hold(m_reportLock);
    m_clientReport.received = true;
    m_clientReport.present = present;
    m_clientReport.installDir = installDir;
}

// The client is made once and kept: a later call clears the state and starts the same client
// again, and its transport argument then has no effect. The Agent's path is the first of the three
// folders that isn't empty.
void AgentManager::startAgent(int32_t transport) {
    if (!m_agentManager) {
        std::string path = m_settings->getIgrFolder();
        if (path.empty()) {
            path = m_settings->getParentProgramPath();
        }
        if (path.empty()) {
            path = m_settings->getBundlePath();
        }
        Agent::Scoped<Agent::AgentServer> server =
            new Agent::AgentServer(path, m_settings->getLocale(), "retail", transport);
        m_agentManager = m_clientFactory ? m_clientFactory(server) : nullptr;
        // An empty factory and a factory that returns null end the same way.
        if (!m_agentManager) {
            throw AgentLaunchFailedException();
        }
    }
    // Cleared before the client starts, so an update that ends on the policy
    // thread's first turn is not forgotten.
    Clear(m_agentUpdateState);
    clearAgentFault();
    // Listening begins before the start, so the first events are not missed.
    m_agentManager->AddListener(this);
    m_agentManager->Start();
}

void AgentManager::resetAgentUpdateState() {
    Clear(m_agentUpdateState);
}

std::string AgentManager::clientFolder() const {
    return m_settings->getClientFolder();
}

// True only if the Agent has the Client among its games, reports it present, and names the folder
// from the settings. A Client installed in another folder gives false.
bool AgentManager::isClientInstalledHere() {
    if (!m_agentManager || !Agent::HasGameResource(*m_agentManager, kClientUid)) {
        return false;
    }
    bool received;
    {
        // The lock is held just for this read. Keeping it during the wait would block
        // storeClientReport, which delivers the very report being waited for.
        std::lock_guard<std::mutex> hold(m_reportLock);
        received = m_clientReport.received;
    }
    // Waits once, for 100 ms at most. If no report has come by then, present still has its initial
    // false and the answer is no.
    if (!received) {
        m_timing.wait(m_clientState.event, kWaitStepMs);
    }
    std::lock_guard<std::mutex> hold(m_reportLock);
    return m_clientReport.present &&
           Korvanta::String::EqualNoCase(m_clientReport.installDir.c_str(), clientFolder().c_str());
}

bool AgentManager::isClientSessionReady() {
    if (!m_agentManager) {
        return false;
    }
    int32_t state = 0;
    // Both the query and the state must agree: a session the client can't report on counts as not
    // ready.
    return Agent::GetOperationState(*m_agentManager, kClientUid, Agent::kOpGameSession, &state) &&
           state == Agent::kOpStateDone;
}

}  // namespace Bootstrapper
