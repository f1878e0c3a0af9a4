// Transport::ClientDispatcher: the named-pipe peer that carries one framed
// request to the Agent and collects its reply (a 4-byte status, then the
// body) into an Agent::AgentResponse.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "agent/transport/AgentRequest.h"
#include "core/pipe/NamedPipe.h"

namespace Transport {

class ClientDispatcher : public Korvanta::NamedPipe::Dispatcher {
public:
    ClientDispatcher(Agent::AgentResponse* response, const std::string& pipePath);
    // The exchange ends unanswered once the time is up or the flag is set;
    // the loop asks at least every wait slice.
    void Bound(uint32_t timeoutMs, const std::atomic<bool>* stop);

    void Queue(const std::string& frame) { m_requests.push_back(frame); }
    // A whole reply of at least the status arrived.
    bool HasReply() const { return m_replied; }
    // A request was handed to the loop once connected: it may have reached the peer.
    bool HandedOut() const { return m_handedOut; }

    void OnData(const uint8_t* data, size_t count, bool last) override;
    void GetRequest(std::string& out) override;
    bool KeepRunning() override;
    std::string GetPipeName() override { return m_pipePath; }
    void Log(const char* format, ...) override __attribute__((format(printf, 2, 3)));

private:
    bool m_keepRunning = true;
    bool m_replied = false;
    bool m_handedOut = false;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* m_stop = nullptr;
    std::string m_reply;
    std::deque<std::string> m_requests;
    Agent::AgentResponse* m_response;
    std::string m_pipePath;
};

}  // namespace Transport
