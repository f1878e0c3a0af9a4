// The Client's start through the Agent: the install and launch command
// lines, and up to three attempts that tell an Agent failure from a Client
// held by other operations.
#include "setup/AgentManager.h"
#include "setup/BootstrapperException.h"
#include "setup/GameInstall.h"
#include "setup/LaunchContext.h"
#include "setup/SetupLog.h"
#include "setup/SetupSettings.h"
#include "setup/UiController.h"

namespace Bootstrapper {
namespace {

constexpr uint32_t kWaitStepMs = 100;
constexpr int32_t kLaunchAttempts = 3;
// The Agent answers this while other operations hold the Client.
constexpr int32_t kClientBusy = 2410;

}  // namespace

void AgentManager::AppendArgument(std::vector<std::string>& list, const char* option,
                                  const std::string& value) {
    size_t end = value.size();
    while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\t' || value[end - 1] == '\\')) {
        --end;
    }
    list.push_back(std::string(option) + value.substr(0, end));
}

std::vector<std::string> AgentManager::installArguments() {
    std::vector<std::string> list{"--install"};
    AppendArgument(list, "--tomepath=", m_settings->getTomePath());
    AppendArgument(list, "--game=", m_settings->getGameKey());
    if (m_settings->getInstallKind() == kWebInstall) {
        list.push_back("--webinstall");
    } else if (m_settings->getInstallKind() == kDiskInstall) {
        list.push_back("--diskinstall");
    }
    if (m_settings->getTomeKind() == kEncryptedTome) {
        list.push_back("--encrypted");
    }
    // At most one of the three folder options goes out: a set folder here wins over the game's
    // install path, and the run mode picks its option name.
    if (!m_settings->getIgrFolder().empty()) {
        AppendArgument(list,
                       m_runMode == kRunMigration ? "--migrate=" : "--igr=", m_settings->getIgrFolder());
    } else if (!m_settings->getGameInstallPath().empty()) {
        AppendArgument(list, "--legacy_install_path=", m_settings->getGameInstallPath());
    }
    return list;
}

std::vector<std::string> AgentManager::launchArguments() {
    std::vector<std::string> list;
    AppendArgument(list, "--gamepath=", m_settings->getParentFolderPath());
    AppendArgument(list, "--game=", m_settings->getGameKey());
    // Appended whole, without the trimming the other two values get; an empty one is left out so
    // that no blank argument joins the list.
    const std::string extra = GameInstall::GetExtraLaunchArgument();
    if (!extra.empty()) {
        list.push_back(extra);
    }
    return list;
}

void AgentManager::installOrLaunchClient(bool install, UiController* ui) {
    if (install) {
        installClientViaAgent(ui);
    } else {
        launchClientViaAgent(ui);
    }
}

void AgentManager::installClientViaAgent(UiController* ui) {
    m_log->printf("Agent launching Client to install %s.", m_settings->getGameKey().c_str());
    launchClientWithArguments(installArguments(), ui);
}

void AgentManager::launchClientViaAgent(UiController* ui) {
    m_log->printf("Agent launching Client to launch %s.", m_settings->getGameKey().c_str());
    launchClientWithArguments(launchArguments(), ui);
}

// Answers false only for a cancel; true means that the attempt has a result, a code or an Agent
// fault, which the caller must still tell apart. Silence for the whole time-out throws.
bool AgentManager::waitForClientLaunch(UiController* ui) {
    // Game-state wake-ups keep coming while the Agent does nothing for the
    // launch, so only the attempt's own result counts as progress.
    const int64_t start = m_timing.now();
    while (!m_clientState.done.load() && m_clientState.code.load() == 0 && m_agentFault.load() == 0) {
        if (ui && ui->isCancelled()) {
            m_log->writeLine("Launch cancelled.");
            return false;
        }
        // The start never moves within an attempt, so the limit covers the whole wait.
        if (m_timing.now() - start >= m_timing.noProgressTimeoutNs) {
            m_log->printf("The Agent reported nothing for the launch for %lld secs.",
                          static_cast<long long>(m_timing.noProgressTimeoutNs / 1000000000LL));
            throw ClientLaunchFailedException();
        }
        m_timing.wait(m_clientState.event, kWaitStepMs);
    }
    return true;
}

void AgentManager::launchClientWithArguments(const std::vector<std::string>& arguments, UiController* ui) {
    for (int32_t attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        // Cleared before the request goes out: a code or fault left from the attempt before would
        // end the new wait at once, and clearing later could wipe an answer that is already in.
        m_clientState.code.store(0);
        m_clientState.done.store(false);
        clearAgentFault();
        if (m_agentManager) {
            m_agentManager->LaunchGameWithArguments(kClientUid, arguments);
        }
        // A cancel ends the launch without an exception.
        if (!waitForClientLaunch(ui)) {
            return;
        }
        if (logAgentFault()) {
            m_log->writeLine("Failed to launch Korvanta Launcher executable.");
            throw ClientLaunchFailedException();
        }
        const int32_t code = m_clientState.code.load();
        // Must come before the range test below: 2410 lies between 2100 and 2700 and would
        // otherwise end the launch as a failure instead of earning another attempt.
        if (code == kClientBusy) {
            if (m_agentManager) {
                m_agentManager->StopOperations(kClientUid);
            }
            continue;
        }
        if (code >= 2100 && code <= 2700) {
            m_log->writeLine("Failed to launch Korvanta Launcher executable.");
            throw ClientLaunchFailedException();
        }
        // A code outside the failure range still counts as success once done is set; without done
        // the loop goes on to the next attempt.
        if (m_clientState.done.load()) {
            m_log->writeLine("Launch successful.");
            return;
        }
    }
    m_log->writeLine("Failed to launch Korvanta Launcher due to ongoing operations with Korvanta Launcher.");
    throw ClientLaunchFailedException();
}

}  // namespace Bootstrapper
