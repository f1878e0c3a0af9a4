// What the embedding program implements to hear from the Agent client: the
// listener, whose every event does nothing by default, and the per-uid
// request handler that answers install forms and blob URLs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/operations/OperationTypes.h"
#include "agent/operations/ProgressInfo.h"
#include "agent/records/AgentRecords.h"
#include "agent/records/InstallFormInfo.h"
#include "agent/records/Scoped.h"
#include "agent/records/ServerData.h"

namespace Agent {

class AgentListener {
public:
    virtual ~AgentListener() = default;

    virtual void OnError(const AgentErrorData&) {}
    virtual void OnErrorCleared(const std::string& /*uid*/, int32_t /*code*/) {}
    virtual void OnInstallFormAccepted(const std::string& /*uid*/) {}
    virtual void OnInstallProgress(const std::string& /*uid*/, const Scoped<InstallProgressInfo>&) {}
    virtual void OnOperationStatus(const std::string& /*uid*/, AgentOpType, OperationStatus) {}
    virtual void OnGameList(const std::vector<std::string>& /*uids*/) {}
    virtual void OnGameData(const std::string& /*uid*/, const Scoped<GameData>&) {}
    virtual void OnGameNotFound(const std::string& /*uid*/) {}
    virtual void OnVersion(const std::string& /*uid*/, const std::string& /*version*/) {}
    virtual void OnInstallStarted(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnInstallComplete(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnInstallFailed(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnInstallStateExited(const std::string& /*uid*/) {}
    virtual void OnBackfillStarted(const std::string& /*uid*/) {}
    virtual void OnBackfillComplete(const std::string& /*uid*/) {}
    virtual void OnGamePlayable(const std::string& /*uid*/) {}
    virtual void OnClientInstallComplete(const std::string& /*uid*/, const std::string& /*version*/) {}
    virtual void OnBackfillProgress(const std::string& /*uid*/, const Scoped<BackfillProgressInfo>&) {}
};

// No implementation exists in this system; the manager keeps at most one per uid.
class LocalRequestHandler {
public:
    virtual ~LocalRequestHandler() = default;

    virtual std::string GetUid() = 0;
    virtual std::string GetBlobUrl() = 0;
    virtual void OnRegistered() = 0;
    virtual void OnInstallFormReceived(const Scoped<InstallForm>& form) = 0;
    virtual void OnBlobUrlRequired(const std::string& uid) = 0;
    virtual void OnInstallFormAccepted() = 0;
};

}  // namespace Agent
