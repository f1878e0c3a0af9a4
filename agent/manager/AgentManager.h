// Agent::AgentManager, the command interface of the Agent client: every
// command names a game by uid, returns at once and answers only through
// listener events.
#pragma once

#include <string>
#include <vector>

#include "agent/json/ParsedData.h"
#include "agent/manager/AgentListener.h"
#include "agent/manager/ListenerRegistry.h"
#include "agent/records/LocalRequestInfo.h"
#include "agent/records/Scoped.h"

namespace Agent {

// Defines what an embedding program can ask of the client, and lets it listen on the same object,
// since the interface is itself the registry of listeners. Commands pass plain values such as a
// uid, a URL or options, so the caller needs no operation classes. The resource type is only
// declared here; code that calls its members must include its own header.
class GameResource;

class AgentManager : public ListenerRegistry<AgentListener> {
public:
    virtual void Start() = 0;
    // In AgentManagerImpl this blocks until the policy thread has ended, so it must be called from
    // a different thread.
    virtual void Stop() = 0;
    virtual void RefreshGameList() = 0;
    // With stopAll every operation is to be stopped before the install starts, otherwise only
    // those that conflict with an install.
    virtual void InstallGame(const std::string& uid, bool stopAll) = 0;
    virtual void CancelInstall(const std::string& uid) = 0;
    virtual void StopInstall(const std::string& uid) = 0;
    virtual void LaunchGame(const std::string& uid) = 0;
    virtual void LaunchGameWithArguments(const std::string& uid,
                                         const std::vector<std::string>& arguments) = 0;
    virtual void SetBackgroundDownload(const std::string& uid, bool enabled) = 0;
    virtual void CancelBackfill(const std::string& uid) = 0;
    virtual void StopBackfill(const std::string& uid) = 0;
    virtual void CheckVersion(const std::string& uid) = 0;
    virtual void UninstallGame(const std::string& uid) = 0;
    virtual void CreateShortcut(const std::string& uid, const std::string& title) = 0;
    virtual void StopOperations(const std::string& uid) = 0;
    virtual void SetGameOptions(const std::string& uid, const ParsedData& options) = 0;
    virtual void SetLocalRequestInfo(const std::string& uid, const Scoped<LocalRequestInfo>& info) = 0;
    virtual void SetRegisterInstructionsUrl(const std::string& uid, const std::string& url) = 0;
    virtual void SetRegisterData(const std::string& uid, const std::string& data) = 0;
    virtual void SetInstallBlobUrl(const std::string& uid, const std::string& url) = 0;
    // The table holds a bare pointer and does not own the handler, which must stay alive while it
    // is registered.
    virtual bool RegisterRequestHandler(LocalRequestHandler* handler) = 0;
    virtual void UnregisterRequestHandler(LocalRequestHandler* handler) = 0;
    // An empty blobUrl does not clear an earlier one: the install is started with whatever URL it
    // already has.
    virtual void InstallGameFromBlob(const std::string& uid, const std::string& blobUrl) = 0;
    // Created when absent.
    virtual Scoped<GameResource> GetGameResource(const std::string& uid) = 0;
    // Null when absent.
    virtual Scoped<GameResource> FindGameResource(const std::string& uid) = 0;
};

}  // namespace Agent
