// Agent::GameListMessage reads the list of games the Agent knows ("/game"),
// hands each game resource its link and delivers the uids to the listeners.
#pragma once

#include <string>
#include <vector>

#include "agent/messages/BaseMessage.h"

namespace Agent {

class AgentManager;

class GameListMessage : public BaseMessage {
public:
    // The manager is not owned; it outlives its policy thread's messages.
    explicit GameListMessage(AgentManager* manager) : m_manager(manager) {}

    std::string GetPath() override { return "/game"; }
    void HandleResponse(int32_t status, const ParsedData& reply) override;
    int32_t GetDeliveryKind() override { return kDeliverGameList; }
    void NotifyEvents(AgentEvents&) override {}

    // The uids of the last reply, in the reply's order.
    const std::vector<std::string>& GetUids() const { return m_uids; }

private:
    std::vector<std::string> m_uids;
    AgentManager* m_manager;
};

}  // namespace Agent
