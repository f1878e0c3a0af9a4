// Agent::GameMessage reads the state and the operations of one game from
// its link and reports a fresh state, a newly playable game or a game that
// the Agent no longer has.
#pragma once

#include <cstdint>
#include <string>

#include "agent/messages/BaseMessage.h"

namespace Agent {

class GameResource;

class GameMessage : public BaseMessage {
public:
    explicit GameMessage(GameResource* resource);

    std::string GetPath() override;
    void HandleResponse(int32_t status, const ParsedData& reply) override;
    int32_t GetDeliveryKind() override { return kDeliverGame; }
    void NotifyEvents(AgentEvents& events) override;
    void HandleNotFound() override;
    // Only the first bad-request answer in the message's life is retried.
    bool ShouldRetry() override { return ++m_retries == 1; }

private:
    ~GameMessage() override;

    Scoped<GameResource> m_resource;
    int32_t m_retries = 0;
};

}  // namespace Agent
