// The worker's waits on the Agent: the Agent's self-update and the Client's
// update with their impediment and failure codes, and the Client's
// registration. Every wait polls the window's cancel and ends when nothing
// changes for the no-progress time-out.
#include <cstdio>

#include "agent/Agent.h"
#include "setup/AgentManager.h"
#include "setup/BootstrapperException.h"
#include "setup/SetupLog.h"
#include "setup/SetupSettings.h"
#include "setup/SetupTesting.h"
#include "setup/UiController.h"

namespace Bootstrapper {
namespace {

constexpr uint32_t kWaitStepMs = 100;
constexpr int64_t kImpedimentLimitNs = 15000000000LL;
constexpr int64_t kInstallLimitNs = 5000000000LL;
constexpr int32_t kAgentProgressStage = 4;
constexpr int32_t kClientProgressStage = 6;

// Shared by every wait of the run; touched by the worker thread alone.
int32_t s_impedimentCode = 0;
int64_t s_impedimentStart = 0;

bool Cancelled(UiController* ui) {
    return ui && ui->isCancelled();
}

}  // namespace

void ResetUpdateImpedimentForTesting() {
    s_impedimentCode = 0;
    s_impedimentStart = 0;
}

void AgentManager::checkUpdateImpediment(int32_t code) {
    if (code >= 2100 && code <= 2700) {
        throw UpdateFailureException(code);
    }
    if (code >= 800 && code <= 809) {
        if (code != s_impedimentCode) {
            s_impedimentCode = code;
            s_impedimentStart = m_timing.now();
        } else if (m_timing.now() - s_impedimentStart > kImpedimentLimitNs) {
            throw UpdateImpededException(code);
        }
        return;
    }
    if (code == 0 && s_impedimentCode != 0) {
        const double seconds = double(m_timing.now() - s_impedimentStart) / 1e9;
        s_impedimentCode = 0;
        s_impedimentStart = 0;
        m_log->printf("Agent update impediment resolved in %2f secs", seconds);
    }
}

void AgentManager::waitForOperation(UiController* ui, int32_t stage, WaitState& state,
                                    std::atomic<double>& progress) {
    int32_t lastCode = state.code.load();
    double lastProgress = progress.load();
    int64_t lastChange = m_timing.now();
    while (!Cancelled(ui) && !state.done.load()) {
        const bool signalled = m_timing.wait(state.event, kWaitStepMs);
        throwOnAgentFault();
        const int32_t code = state.code.load();
        // At every step, not only when the Agent reports a change: an Agent
        // that answers the same impediment at each poll reports nothing new.
        checkUpdateImpediment(code);
        if (signalled) {
            const double now = progress.load();
            if (ui) {
                ui->setProgress(stage, static_cast<float>(now));
            }
            if (code != lastCode || now != lastProgress) {
                lastCode = code;
                lastProgress = now;
                lastChange = m_timing.now();
            }
        }
        if (!state.done.load() && m_timing.now() - lastChange >= m_timing.noProgressTimeoutNs) {
            m_log->printf("The Agent reported no progress for %lld secs.",
                          static_cast<long long>(m_timing.noProgressTimeoutNs / 1000000000LL));
            if (stage == kClientProgressStage) {
                throw ClientUpdateFailedException();
            }
            throw UpdateFailureException(0);
        }
    }
}

bool AgentManager::logAgentFault() {
    const int32_t fault = m_agentFault.load();
    if (fault != 0) {
        m_log->printf("The Agent failed with error %d.", fault);
    }
    return fault != 0;
}

void AgentManager::throwOnAgentFault() {
    if (logAgentFault()) {
        throw UpdateFailureException(m_agentFault.load());
    }
}

void AgentManager::waitForAgentUpdate(UiController* ui) {
    m_agentProgress.store(0.0);
    waitForOperation(ui, kAgentProgressStage, m_agentUpdateState, m_agentProgress);
}

void AgentManager::updateClient(UiController* ui) {
    m_clientState.code.store(0);
    m_clientState.done.store(false);
    m_clientProgress.store(0.0);
    clearAgentFault();
    if (m_agentManager) {
        m_agentManager->InstallGame(kClientUid, true);
    }
    waitForOperation(ui, kClientProgressStage, m_clientState, m_clientProgress);
}

void AgentManager::installClient(UiController* ui) {
    m_clientState.code.store(0);
    m_clientState.done.store(false);
    clearAgentFault();
    // The JSON writer escapes whatever the folder holds; the text is not cut,
    // since a cut body would no longer be an object.
    Agent::JsonValue body = Agent::JsonValue::object();
    body["install_dir"] = clientFolder();
    std::string text;
    if (m_agentManager && Agent::WriteJson(body, &text)) {
        m_agentManager->SetRegisterData(kClientUid, text);
    }
    const int64_t start = m_timing.now();
    while (m_timing.now() - start < kInstallLimitNs) {
        if (Cancelled(ui)) {
            return;
        }
        const bool signalled = m_timing.wait(m_clientState.event, kWaitStepMs);
        if (logAgentFault()) {
            break;
        }
        if (!signalled) {
            continue;
        }
        if (m_clientState.code.load() != 0) {
            break;
        }
        if (isClientInstalledHere()) {
            return;
        }
    }
    throw ClientInstallFailedException();
}

}  // namespace Bootstrapper
