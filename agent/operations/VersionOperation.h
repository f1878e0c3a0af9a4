// Agent::VersionOperation asks the Agent once an hour, and whenever the
// manager asks, to check a game's version, and has the game's state read
// again when the answer differs from what the client knows.
#pragma once

#include <string>

#include "agent/Agent.h"
#include "agent/operations/Operation.h"

namespace Agent {

class VersionOperation : public Operation {
public:
    VersionOperation(const std::string& uid, GameData* gameData, bool create);

    AgentOpType GetType() const override { return kOpVersion; }
    const char* GetName() const override { return "Version"; }
    std::string GetPath() const override { return "/version"; }
    int32_t GetPollInterval() const override { return 3600000; }
    // Nothing to check while the Agent lacks the game or has not said how
    // it updates it; a done check starts over.
    int32_t Prepare() override;
    void HandleCreateResponse(int32_t status, const ParsedData& reply) override;
    void HandlePollResponse(int32_t status, const ParsedData& reply) override;
    // 2426 ends the check without an error event.
    bool HandleAgentError(AgentEvents& events, const ParsedData& reply, int32_t code) override;
    void NotifyEvents(AgentEvents& events) override;

protected:
    ~VersionOperation() override;

private:
    Scoped<GameData> m_gameData;
};

}  // namespace Agent
