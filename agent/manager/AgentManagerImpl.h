// Agent::AgentManagerImpl, the Agent client as the embedding program holds
// it: the connection to the Agent, the policy table, one resource per game,
// the request-handler table, and the "Policy Handler Thread" to which every
// command is queued and on which every request and event runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/manager/AgentEventFanOut.h"
#include "agent/messages/MessageRunner.h"
#include "agent/operations/Operation.h"
#include "agent/policies/PolicyHandler.h"
#include "agent/policies/PolicyKey.h"
#include "agent/transport/AgentServer.h"
#include "core/lock/Mutex.h"
#include "core/util/ThreadSafeQueue.h"

namespace Korvanta::Thread {
struct ThreadRecord;
}

namespace Agent {

class BaseMessage;

// The connection the manager makes when it is given none: the main
// bundle's path, "enUS", the beta branch, the named pipe first.
Scoped<AgentServer> CreateDefaultAgentServer();

// The policy key of the game list's entry.
PolicyKey GameListPolicyKey();

class AgentManagerImpl : public AgentManager, public AgentEventFanOut {
public:
    using Job = std::function<void()>;

    // A null server is replaced by CreateDefaultAgentServer().
    explicit AgentManagerImpl(Scoped<AgentServer> server);
    AgentManagerImpl();
    // Stops, then drops every policy entry: operations and their entries
    // hold each other and the policy handler.
    ~AgentManagerImpl() override;

    void Start() override;
    void Stop() override;
    void RefreshGameList() override;
    void InstallGame(const std::string& uid, bool stopAll) override;
    void CancelInstall(const std::string& uid) override;
    void StopInstall(const std::string& uid) override;
    void LaunchGame(const std::string& uid) override;
    void LaunchGameWithArguments(const std::string& uid, const std::vector<std::string>& arguments) override;
    void SetBackgroundDownload(const std::string& uid, bool enabled) override;
    void CancelBackfill(const std::string& uid) override;
    void StopBackfill(const std::string& uid) override;
    void CheckVersion(const std::string& uid) override;
    void UninstallGame(const std::string& uid) override;
    void CreateShortcut(const std::string& uid, const std::string& title) override;
    void StopOperations(const std::string& uid) override;
    void SetGameOptions(const std::string& uid, const ParsedData& options) override;
    void SetLocalRequestInfo(const std::string& uid, const Scoped<LocalRequestInfo>& info) override;
    void SetRegisterInstructionsUrl(const std::string& uid, const std::string& url) override;
    void SetRegisterData(const std::string& uid, const std::string& data) override;
    void SetInstallBlobUrl(const std::string& uid, const std::string& url) override;
    bool RegisterRequestHandler(LocalRequestHandler* handler) override;
    void UnregisterRequestHandler(LocalRequestHandler* handler) override;
    void InstallGameFromBlob(const std::string& uid, const std::string& blobUrl) override;
    Scoped<GameResource> GetGameResource(const std::string& uid) override;
    Scoped<GameResource> FindGameResource(const std::string& uid) override;

    // Called by the game list's reply; true when the link changed.
    bool SetGameLink(const std::string& uid, const std::string& link);
    // Step 3 of Start on its own.
    void StartThread();
    Scoped<Policy> FindPolicy(const PolicyKey& key);
    // Runs one message to its end on the calling thread.
    void RunMessage(BaseMessage* message);

    PolicyHandler* GetPolicyHandler() const { return m_policyHandler.get(); }
    // The Agent's self-update operation that Start made; null before.
    Scoped<Operation> GetAgentUpdate() const;
    bool IsThreadRunning() const { return m_thread.load() != nullptr; }

protected:
    LocalRequestHandler* FindRequestHandler(const std::string& uid) override;

private:
    friend struct AgentManagerTestAccess;

    static uint32_t PolicyThreadMain(void* argument);
    void RunPolicyLoop();
    // One turn of the policy thread's loop without its wait: the queued
    // jobs, then every due message. Answers the time in ms until the next
    // entry falls due.
    uint32_t RunPolicyPass();
    // The two halves of a pass.
    void RunQueuedJobs();
    uint32_t RunDuePolicies();
    void StopThread();

    // Runs the job at once on the policy thread itself (or when neither the
    // caller nor the manager has a thread record), else queues it.
    void RunOrPost(Job job);
    void PostJob(Job job);

    // The implementations that run on the policy thread.
    void ScheduleGameList(uint32_t ms);
    void TriggerPolicyIfElapsed(const PolicyKey& key, uint32_t ms);
    void StopConflictingOperations(AgentOpType type);
    void StopAllOperations();
    void SetOperationData(const std::string& uid, AgentOpType type, InstructionsDataType dataType,
                          const std::string& text);
    void DoInstallGame(const std::string& uid, bool stopAll);
    void DoLaunchGame(const std::string& uid, const std::vector<std::string>& arguments);
    void DoSetBackgroundDownload(const std::string& uid, bool enabled);
    void DoCreateShortcut(const std::string& uid, const std::string& title);
    void DoInstallGameFromBlob(const std::string& uid, const std::string& blobUrl);
    void SetRegisterInstructions(const std::string& uid, InstructionsDataType dataType,
                                 const std::string& text);
    // Cancel or Stop of the uid's operation of a kind; scheduled when it answered true.
    void CancelOperation(const std::string& uid, AgentOpType type);
    void StopOperation(const std::string& uid, AgentOpType type);
    Scoped<Operation> GetOperation(const std::string& uid, AgentOpType type);
    // The uid's operation of the kind when it is of the class T, else null.
    template <typename T>
    Scoped<T> OperationOf(const std::string& uid, AgentOpType type) {
        Scoped<Operation> operation = GetOperation(uid, type);
        return dynamic_cast<T*>(operation.get());
    }
    std::vector<Scoped<GameResource>> GamesOtherThanClient();

    // Written by Stop on the caller's thread, read by the policy thread
    // between steps.
    std::atomic<bool> m_stop{false};
    std::map<PolicyKey, Scoped<GameResource>> m_games;
    Korvanta::Lock::RecursiveMutex m_gamesLock;
    Scoped<AgentServer> m_server;
    std::mutex m_serverLock;
    Scoped<PolicyHandler> m_policyHandler;
    // An Agent::AgentUpdateOperation, held by its base.
    Scoped<Operation> m_agentUpdate;
    mutable std::mutex m_agentUpdateLock;
    // Written by Start and Stop, read by every queued command.
    std::atomic<Korvanta::Thread::ThreadRecord*> m_thread{nullptr};
    std::map<std::string, LocalRequestHandler*> m_requestHandlers;
    Korvanta::Lock::RecursiveMutex m_handlersLock;
    Korvanta::Util::ThreadSafeQueue<Job> m_jobs;
    std::deque<Job> m_runningJobs;
    MessageRunner m_runner;
};

}  // namespace Agent
