// The commands that steer a game's session, background download and
// shortcut operations.
#include "agent/manager/AgentManagerImpl.h"
#include "agent/resources/GameResource.h"

namespace Agent {

// The session, background-download and shortcut classes are not part of
// the client yet: their kinds are ignored operations, which take nothing
// of what these commands hand over.
void AgentManagerImpl::DoLaunchGame(const std::string& uid, const std::vector<std::string>&) {
    StopConflictingOperations(kOpGameSession);
    GetOperation(uid, kOpVersion)->Rerun();
}

void AgentManagerImpl::DoSetBackgroundDownload(const std::string&, bool) {}

void AgentManagerImpl::DoCreateShortcut(const std::string&, const std::string&) {}

}  // namespace Agent
