// Agent::AgentUpdateOperation follows the Agent's update of itself: the
// install operation under the uid "korvanta_update_agent", attached from the
// start to the job at "/agent" and run by the manager every five minutes.
#pragma once

#include <string>

#include "agent/operations/InstallOperation.h"

namespace Agent {

const std::string& GetAgentUpdateUid();

class AgentUpdateOperation : public InstallOperation {
public:
    // A game data of its own, which nothing marks present.
    AgentUpdateOperation();

    std::string GetPath() const override { return "/agent"; }
    int32_t GetPollInterval() const override { return 300000; }

protected:
    ~AgentUpdateOperation() override;
};

}  // namespace Agent
