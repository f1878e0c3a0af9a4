// Agent::AgentEventFanOut turns each report of the event sink into a call on
// every listener of a registry: client products are filtered out of some
// events, and install forms and blob-URL requests go to the uid's request
// handler instead.
#pragma once

#include "agent/Agent.h"
#include "agent/manager/AgentEvents.h"

namespace Agent {

class AgentEventFanOut : public AgentEvents {
public:
    explicit AgentEventFanOut(ListenerRegistry<AgentListener>* listeners) : m_listeners(listeners) {}

    void OnError(const AgentErrorData& data) override;
    void OnErrorCleared(const std::string& uid, int32_t code) override;
    void OnInstallProgress(const std::string& uid, const Scoped<InstallProgressInfo>& info) override;
    void OnBackfillProgress(const std::string& uid, const Scoped<BackfillProgressInfo>& info) override;
    void OnGameData(const std::string& uid, const Scoped<GameData>& data) override;
    void OnGamePlayable(const std::string& uid) override;
    void OnVersion(const std::string& uid, const std::string& version) override;
    void OnInstallFormAccepted(const std::string& uid) override;
    void OnOperationStatus(const std::string& uid, AgentOpType type, OperationStatus status) override;
    void OnInstallStarted(const std::string& uid, bool newInstall) override;
    void OnInstallComplete(const std::string& uid, const std::string& version, bool newInstall) override;
    void OnInstallFailed(const std::string& uid, bool newInstall) override;
    void OnInstallStateExited(const std::string& uid) override;
    void OnBackfillStarted(const std::string& uid) override;
    void OnBackfillComplete(const std::string& uid) override;
    void OnInstallFormReceived(const std::string& uid, const Scoped<InstallForm>& form) override;
    void OnBlobUrlRequired(const std::string& uid) override;
    void OnGameNotFound(const std::string& uid) override;
    void OnGameList(const std::vector<std::string>& uids) override;
    bool HasRequestHandler(const std::string& uid) override { return FindRequestHandler(uid) != nullptr; }

protected:
    // The handler registered for the uid, or null; looked up under the
    // handler table's lock, called after it is released.
    virtual LocalRequestHandler* FindRequestHandler(const std::string& uid) = 0;

private:
    ListenerRegistry<AgentListener>* m_listeners;
};

}  // namespace Agent
