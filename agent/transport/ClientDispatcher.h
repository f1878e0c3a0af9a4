// Transport::ClientDispatcher: the named-pipe peer that carries one framed
// request to the Agent and collects its reply (a 4-byte status, then the
// body) into an Agent::AgentResponse.
#pragma once

#include <deque>
#include <string>

#include "agent/transport/AgentRequest.h"
#include "core/pipe/NamedPipe.h"

namespace Transport {

class ClientDispatcher : public Korvanta::NamedPipe::Dispatcher {
public:
    ClientDispatcher(Agent::AgentResponse* response, const std::string& pipePath);

    void Queue(const std::string& frame) { m_requests.push_back(frame); }
    // A whole reply of at least the status arrived.
    bool HasReply() const { return m_replied; }

    void OnData(const uint8_t* data, size_t count, bool last) override;
    void GetRequest(std::string& out) override;
    bool KeepRunning() override { return m_keepRunning; }
    std::string GetPipeName() override { return m_pipePath; }
    void Log(const char* format, ...) override __attribute__((format(printf, 2, 3)));

private:
    bool m_keepRunning = true;
    bool m_replied = false;
    std::string m_reply;
    std::deque<std::string> m_requests;
    Agent::AgentResponse* m_response;
    std::string m_pipePath;
};

}  // namespace Transport
