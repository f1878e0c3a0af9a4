// A fixture for the operation kinds' flows against the stand-in Agent: a
// policy handler, game resources on it, their operations' messages run one
// at a time, and the game's state read as the game message reads it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agent/messages/GameMessage.h"
#include "agent/operations/OperationMessage.h"
#include "tests/agent/client/StandinFixture.h"

namespace KvTest {

class OperationFlowFixture : public StandinFixture {
protected:
    using Strings = std::vector<std::string>;

    OperationFlowFixture() : m_handler(new PolicyHandler) {}
    ~OperationFlowFixture() override {
        m_resources.clear();
        m_handler->RemoveAll();
    }

    Agent::Scoped<Agent::GameResource> Resource(const std::string& uid) {
        Agent::Scoped<Agent::GameResource>& slot = m_resources[uid];
        if (!slot)
            slot = new Agent::GameResource(uid, m_handler.get());
        return slot;
    }

    // Registered as the manager does it for an operation of no resource.
    void Register(Agent::Operation* operation, uint32_t intervalMs = 0xFFFFFFFFu) {
        operation->SetPolicyHandler(m_handler.get());
        Agent::Scoped<Agent::BaseMessage> message = new Agent::OperationMessage(operation);
        m_handler->Add(operation->GetPolicyKey(), new Policy(message.get(), intervalMs));
    }

    Agent::Scoped<Policy> Entry(Agent::Operation* operation) {
        return m_handler->Find(operation->GetPolicyKey());
    }

    // One run of the operation's message, as its entry falls due.
    void RunOperation(Agent::Operation* operation) {
        Agent::Scoped<Policy> entry = Entry(operation);
        ASSERT_TRUE(entry);
        Run(entry->GetMessage());
        m_handler->Restart(entry.get());
    }

    // The game's state read from the stand-in, with its own policy entry,
    // so that an operation's refresh of the game shows as a trigger.
    void ReadGame(Agent::GameResource* resource) {
        Agent::PolicyKey key = resource->GetGameData();
        if (!m_handler->Find(key)) {
            Agent::Scoped<Agent::BaseMessage> message = new Agent::GameMessage(resource);
            m_handler->Add(key, new Policy(message.get(), 60000));
        }
        Agent::Scoped<Policy> entry = m_handler->Find(key);
        Run(entry->GetMessage());
        m_handler->Restart(entry.get());
    }
    bool GameRefreshDue(Agent::GameResource* resource) {
        Agent::Scoped<Policy> entry = m_handler->Find(resource->GetGameData());
        return entry && entry->IsTriggered();
    }

    // Requests the operations made with the Agent's token (the connection's
    // status probe, a GET of "/agent" too, carries none).
    Strings Sent() {
        return RequestLines(
            [](const StandinRequest& request) { return request.m_headers.count("Authorization") > 0; });
    }

    ScopedPolicyClock m_clock;
    Agent::Scoped<PolicyHandler> m_handler;
    std::map<std::string, Agent::Scoped<Agent::GameResource>> m_resources;
};

}  // namespace KvTest
