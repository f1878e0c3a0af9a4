// Agent::DeleteInstallResourceOperation deletes a game's install resource
// on the Agent, once per request for it; it reports nothing.
#pragma once

#include <string>

#include "agent/Agent.h"
#include "agent/operations/SingleRequestOperation.h"

namespace Agent {

class DeleteInstallResourceOperation : public SingleRequestOperation {
public:
    // The game data is not kept.
    DeleteInstallResourceOperation(const std::string& uid, GameData* gameData, bool create);

    AgentOpType GetType() const override { return kOpDeleteInstallResource; }
    const char* GetName() const override { return "delinstallres"; }
    std::string GetPath() const override { return "/install"; }
    // DELETE "/install/<uid>".
    void BuildCreateRequest(AgentRequest& request) override;
    // A 404: there is nothing to delete; done as well, and the run ends.
    int32_t Reset() override;

    const std::string& GetTargetPath() const { return m_targetPath; }

protected:
    ~DeleteInstallResourceOperation() override;

private:
    const std::string m_targetPath;
};

}  // namespace Agent
