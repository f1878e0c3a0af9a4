// Agent::MessageRunner drives one message through its exchange with the
// Agent: prepare, build, send, parse, check, deliver. It owns the request,
// reply and parsed record that every message of the policy thread shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "agent/Agent.h"
#include "agent/transport/AgentRequest.h"
#include "agent/transport/AgentServer.h"

namespace Agent {

class AgentEvents;
class BaseMessage;

// Sends that fail on every transport, and 401 answers, that one run takes
// before it treats the Agent as unreachable; enough to try each transport
// twice and to reconnect twice for a fresh authorization.
constexpr int32_t kMaxSendFailuresPerRun = 4;
constexpr int32_t kMaxUnauthorizedPerRun = 3;

class MessageRunner {
public:
    // The stop flag, when given, ends a run at the next step boundary.
    MessageRunner(Scoped<AgentServer> server, AgentEvents& events, const std::atomic<bool>* stop = nullptr);
    MessageRunner(const MessageRunner&) = delete;
    MessageRunner& operator=(const MessageRunner&) = delete;

    // Runs the message until it is done, the stop flag is set or the Agent
    // cannot be started or reached. Nothing runs once the server is gone.
    void RunMessage(BaseMessage* message);
    // One step by the message's state; true only in state Done.
    bool StepMessage(BaseMessage* message);
    void SetMessageDone(BaseMessage* message);
    void FailMessageWithEvents(BaseMessage* message, const ParsedData& reply);

    // The server is released; later runs do nothing.
    void ReleaseServer() { m_server = nullptr; }

private:
    void BuildMessageRequest(BaseMessage* message);
    void SendMessageRequest(BaseMessage* message);
    void HandleStatus(BaseMessage* message, int32_t status);
    void HandleBadRequest(BaseMessage* message);
    void ParseMessageReply(BaseMessage* message);
    void CheckMessageReply(BaseMessage* message);
    void DeliverMessage(BaseMessage* message);
    // The uid "agent" error for the Agent application's path, then the
    // message's own launch-failure handling.
    void ReportUnreachableAgent(BaseMessage* message, const std::string& path);
    // Throws AgentLaunchException for the Agent's path.
    [[noreturn]] void GiveUpOnAgent();

    Scoped<AgentServer> m_server;
    AgentEvents& m_events;
    const std::atomic<bool>* m_stop;
    AgentRequest m_request;
    AgentResponse m_response;
    ParsedData m_parsed;
    int32_t m_sendFailures = 0;
    int32_t m_unauthorized = 0;
};

}  // namespace Agent
