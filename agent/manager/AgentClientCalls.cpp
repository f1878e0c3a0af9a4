// The calls through which the embedding program makes the Agent client and
// asks it about a game's resource and operations without holding either.
#include "agent/Agent.h"
#include "agent/manager/AgentManagerImpl.h"
#include "agent/operations/Operation.h"
#include "agent/resources/GameResource.h"

namespace Agent {

std::unique_ptr<AgentManager> MakeAgentManager(const Scoped<AgentServer>& server) {
    return std::make_unique<AgentManagerImpl>(server);
}

bool HasGameResource(AgentManager& manager, const std::string& uid) {
    return static_cast<bool>(manager.GetGameResource(uid));
}

bool GetOperationState(AgentManager& manager, const std::string& uid, AgentOpType type, int32_t* state) {
    Scoped<GameResource> resource = manager.GetGameResource(uid);
    if (!resource) {
        return false;
    }
    Scoped<Operation> operation = resource->FindOperationLocked(type);
    if (!operation) {
        return false;
    }
    *state = operation->GetState();
    return true;
}

}  // namespace Agent
