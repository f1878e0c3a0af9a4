// Agent::AgentEvents, the sink through which messages and operations report
// what they learn; the Agent manager implements it and fans each report out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/Agent.h"


namespace Agent {

class AgentEvents {
public:
    virtual ~AgentEvents() = default;

    virtual void OnError(const AgentErrorData& data) = 0;
    virtual void OnErrorCleared(const std::string& uid, int32_t code) = 0;
    virtual void OnInstallProgress(const std::string& uid, const Scoped<InstallProgressInfo>& info) = 0;
    virtual void OnBackfillProgress(const std::string& uid, const Scoped<BackfillProgressInfo>& info) = 0;
    virtual void OnGameData(const std::string& uid, const Scoped<GameData>& data) = 0;
    virtual void OnGamePlayable(const std::string& uid) = 0;
    virtual void OnVersion(const std::string& uid, const std::string& version) = 0;
    virtual void OnInstallFormAccepted(const std::string& uid) = 0;
    virtual void OnOperationStatus(const std::string& uid, AgentOpType type, OperationStatus status) = 0;
    virtual void OnInstallStarted(const std::string& uid, bool newInstall) = 0;
    virtual void OnInstallComplete(const std::string& uid, const std::string& version, bool newInstall) = 0;
    virtual void OnInstallFailed(const std::string& uid, bool newInstall) = 0;
    virtual void OnInstallStateExited(const std::string& uid) = 0;
    virtual void OnBackfillStarted(const std::string& uid) = 0;
    virtual void OnBackfillComplete(const std::string& uid) = 0;
    virtual void OnInstallFormReceived(const std::string& uid, const Scoped<InstallForm>& form) = 0;
    virtual void OnBlobUrlRequired(const std::string& uid) = 0;
    virtual void OnGameNotFound(const std::string& uid) = 0;
    virtual void OnGameList(const std::vector<std::string>& uids) = 0;

    // Whether a request handler takes the uid's forms and blob-URL
    // questions; an install that needs a blob URL nobody can give ends.
    virtual bool HasRequestHandler(const std::string& /*uid*/) { return true; }
};

}  // namespace Agent
