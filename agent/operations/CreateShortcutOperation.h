// Agent::CreateShortcutOperation asks the Agent for a shortcut to a game
// with a title, once per request for it; it reports nothing.
#pragma once

#include <string>

#include "agent/Agent.h"
#include "agent/operations/SingleRequestOperation.h"

namespace Agent {

class CreateShortcutOperation : public SingleRequestOperation {
public:
    // The game data is not kept.
    CreateShortcutOperation(const std::string& uid, GameData* gameData, bool create);

    AgentOpType GetType() const override { return kOpCreateShortcut; }
    const char* GetName() const override { return "CreateShortcut"; }
    std::string GetPath() const override { return "/createshortcut"; }
    // {"uid": uid, "title": title}
    void BuildCreateRequest(AgentRequest& request) override;

    void SetTitle(const std::string& title) { m_title = title; }
    const std::string& GetTitle() const { return m_title; }

protected:
    ~CreateShortcutOperation() override;

private:
    std::string m_title;
};

}  // namespace Agent
