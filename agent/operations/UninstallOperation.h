// Agent::UninstallOperation deletes a game from the Agent and forgets the
// game's state on the client side; a game the Agent does not have counts as
// uninstalled.
#pragma once

#include <string>

#include "agent/Agent.h"
#include "agent/operations/Operation.h"

namespace Agent {

class UninstallOperation : public Operation {
public:
    UninstallOperation(const std::string& uid, GameData* gameData, bool create);

    AgentOpType GetType() const override { return kOpUninstall; }
    const char* GetName() const override { return "Uninstall"; }
    std::string GetPath() const override { return "/game"; }
    // DELETE "/game/<uid>".
    void BuildCreateRequest(AgentRequest& request) override;
    void HandleCreateResponse(int32_t status, const ParsedData& reply) override;
    // A 404: the game is gone already; done, and delivered.
    int32_t Reset() override;
    void NotifyEvents(AgentEvents& events) override;

    const std::string& GetTargetPath() const { return m_targetPath; }

protected:
    ~UninstallOperation() override;

private:
    void ForgetGame();

    const std::string m_targetPath;
    Scoped<GameData> m_gameData;
};

}  // namespace Agent
