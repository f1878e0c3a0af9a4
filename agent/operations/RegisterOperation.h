// Agent::RegisterOperation registers a game with the Agent, waits for the
// registration job when the Agent runs one, and then has the game list and
// the game's state read again. It reports nothing to listeners.
#pragma once

#include <string>

#include "agent/operations/Operation.h"

namespace Agent {

class RegisterOperation : public Operation {
public:
    explicit RegisterOperation(const std::string& uid);

    AgentOpType GetType() const override { return kOpRegister; }
    const char* GetName() const override { return "Register"; }
    std::string GetPath() const override { return "/register"; }
    // A create whose data cannot make a body sends nothing and ends.
    int32_t Prepare() override;
    void BuildCreateRequest(AgentRequest& request) override;
    void HandleCreateResponse(int32_t status, const ParsedData& reply) override;
    void HandlePollResponse(int32_t status, const ParsedData& reply) override;
    // Ends the operation without an error event.
    bool HandleAgentError(AgentEvents& events, const ParsedData& reply, int32_t code) override;
    void NotifyEvents(AgentEvents&) override {}

    // Kind 1 the instructions URL, kind 3 the JSON data; dropped while a
    // registration is under way.
    void SetInstructionsData(InstructionsDataType kind, const std::string& text);

    const std::string& GetInstructionsUrl() const { return m_instructionsUrl; }
    const std::string& GetJsonData() const { return m_jsonData; }
    const std::string& GetResultUri() const { return m_resultUri; }

protected:
    ~RegisterOperation() override;

private:
    // The reply's "result_uri"; when it has one, the game list and the
    // game's state are read again.
    void TakeResult(const ParsedData& reply);

    std::string m_name;
    std::string m_instructionsUrl;
    std::string m_jsonData;
    std::string m_resultUri;
};

}  // namespace Agent
