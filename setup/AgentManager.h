// Bootstrapper::AgentManager: the setup's link to the local Agent. It owns
// the Agent client, hears its events on the policy thread (codes, done flags
// and progress of the Client and of the Agent's self-update, one event per
// subject), and gives the worker thread the waits that start the Agent,
// follow its updates, register the Client and have the Agent launch it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "core/lock/Event.h"

namespace Bootstrapper {

class LaunchManager;
class SetupLog;
class SetupSettings;
class UiController;

// The two subjects the setup follows.
constexpr const char kClientUid[] = "client";
constexpr const char kAgentUpdateUid[] = "korvanta_update_agent";
// Errors that concern neither subject but end every wait on the Agent: the
// Agent cannot be started or reached, or it refuses the client's requests.
constexpr const char kAgentUid[] = "agent";
constexpr const char kSystemUid[] = "__system__";

// A wait on the Agent that sees nothing change this long gives up, so that
// an Agent stuck in one state cannot keep the program from ending.
constexpr int64_t kDefaultNoProgressTimeoutNs = 300LL * 1000000000LL;

class AgentManager : public Agent::AgentListener {
public:
    // Code and done flag are written by the policy thread and read by the
    // worker; the worker clears them before each request.
    struct WaitState {
        std::atomic<int32_t> code{0};
        std::atomic<bool> done{false};
        Korvanta::Lock::Event event;
    };

    // How the waits tell time and wait on an event; tests replace both.
    struct Timing {
        std::function<int64_t()> now;  // monotonic nanoseconds
        std::function<bool(Korvanta::Lock::Event& event, uint32_t milliseconds)> wait;
        int64_t noProgressTimeoutNs = kDefaultNoProgressTimeoutNs;
    };
    static Timing DefaultTiming();

    // Makes the Agent client over its connection to the Agent.
    using ClientFactory =
        std::function<std::unique_ptr<Agent::AgentManager>(const Agent::Scoped<Agent::AgentServer>& server)>;
    static ClientFactory DefaultClientFactory();

    explicit AgentManager(LaunchManager& launchManager);
    // The settings and the log are not owned.
    AgentManager(SetupSettings* settings, SetupLog* log, int32_t runMode);
    ~AgentManager() override;
    AgentManager(const AgentManager&) = delete;
    AgentManager& operator=(const AgentManager&) = delete;

    void setTiming(Timing timing) { m_timing = std::move(timing); }
    void setClientFactory(ClientFactory factory) { m_clientFactory = std::move(factory); }

    // Agent::AgentListener, on the policy thread.
    void OnError(const Agent::AgentErrorData& data) override;
    void OnErrorCleared(const std::string& uid, int32_t code) override;
    void OnInstallProgress(const std::string& uid,
                           const Agent::Scoped<Agent::InstallProgressInfo>& info) override;
    void OnOperationStatus(const std::string& uid, Agent::AgentOpType type,
                           Agent::OperationStatus status) override;
    void OnGameData(const std::string& uid, const Agent::Scoped<Agent::GameData>& data) override;
    void OnGameNotFound(const std::string& uid) override;
    void OnInstallComplete(const std::string& uid, bool newInstall) override;
    void OnClientInstallComplete(const std::string& uid, const std::string& version) override;

    // The stage machine's operations, on the worker thread.
    void startAgent(int32_t transport);
    void resetAgentUpdateState();
    void waitForAgentUpdate(UiController* ui);
    void updateClient(UiController* ui);
    // Throws ClientInstallFailedException by value.
    void installClient(UiController* ui);
    bool isClientInstalledHere();
    bool isClientSessionReady();
    void installOrLaunchClient(bool install, UiController* ui);

    // The Agent's code decides: 2100 to 2700 throw UpdateFailureException, an
    // impediment 800 to 809 seen again after more than 15 s throws
    // UpdateImpededException, 0 ends an impediment.
    void checkUpdateImpediment(int32_t code);

    // The Client's command lines for an install and for a launch.
    std::vector<std::string> installArguments();
    std::vector<std::string> launchArguments();
    // The value without its trailing blanks, tabs and backslashes, behind the
    // option, as one argument.
    static void AppendArgument(std::vector<std::string>& list, const char* option, const std::string& value);

    WaitState& clientState() { return m_clientState; }
    WaitState& agentUpdateState() { return m_agentUpdateState; }
    double clientProgress() const { return m_clientProgress.load(); }
    double agentProgress() const { return m_agentProgress.load(); }
    Agent::AgentManager* client() { return m_agentManager.get(); }

private:
    void waitForOperation(UiController* ui, int32_t stage, WaitState& state, std::atomic<double>& progress);
    void installClientViaAgent(UiController* ui);
    void launchClientViaAgent(UiController* ui);
    void launchClientWithArguments(const std::vector<std::string>& arguments, UiController* ui);
    // Waits until the Client is done, has a code or the Agent failed; false
    // on a cancel or when nothing changes for the no-progress time-out.
    bool waitForClientLaunch(UiController* ui);
    std::string clientFolder() const;
    // Cleared before each request of the worker, so that only an error the
    // request met ends its wait.
    void clearAgentFault() { m_agentFault.store(0); }
    // Logs the Agent's own error when there is one; true then.
    bool logAgentFault();
    // The Agent's own error ends an update wait with UpdateFailureException.
    void throwOnAgentFault();

    // The Agent's last word on the Client's state, taken on the policy
    // thread when it reports it, so the worker never reads the game data
    // the policy thread replaces.
    struct ClientReport {
        bool received = false;
        bool present = false;
        std::string installDir;
    };
    void storeClientReport(bool present, const std::string& installDir);

    std::unique_ptr<Agent::AgentManager> m_agentManager;
    std::atomic<double> m_agentProgress{0.0};
    std::atomic<double> m_clientProgress{0.0};
    WaitState m_clientState;
    WaitState m_agentUpdateState;
    std::atomic<int32_t> m_agentFault{0};
    int32_t m_runMode;
    SetupSettings* m_settings;
    SetupLog* m_log;
    Timing m_timing;
    ClientFactory m_clientFactory;
    std::mutex m_reportLock;
    ClientReport m_clientReport;
};

}  // namespace Bootstrapper
