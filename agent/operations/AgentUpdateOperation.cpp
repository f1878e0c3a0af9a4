// The Agent's own update operation.
#include "agent/operations/AgentUpdateOperation.h"

namespace Agent {

// Sets up the install operation that follows the Agent's own update, with a fixed uid and its
// response address given at construction.
const std::string& GetAgentUpdateUid() {
    static const std::string kUid = "korvanta_update_agent";
    return kUid;
}

AgentUpdateOperation::AgentUpdateOperation()
    : InstallOperation(GetAgentUpdateUid(), new GameData(GetAgentUpdateUid()), false) {
    SetResponseUri("/agent");
}

AgentUpdateOperation::~AgentUpdateOperation() = default;

}  // namespace Agent
