// One request over the pipe: hand out the frame once, then take the reply.
#include "agent/transport/ClientDispatcher.h"

#include <cstdarg>
#include <cstring>

#include "core/log/Log.h"

namespace Transport {

ClientDispatcher::ClientDispatcher(Agent::AgentResponse* response, const std::string& pipePath)
    : m_response(response), m_pipePath(pipePath) {}

void ClientDispatcher::Bound(uint32_t timeoutMs, const std::atomic<bool>* stop) {
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    m_stop = stop;
}

bool ClientDispatcher::KeepRunning() {
    if (m_stop && m_stop->load())
        return false;
    return m_keepRunning && std::chrono::steady_clock::now() < m_deadline;
}

void ClientDispatcher::OnData(const uint8_t* data, size_t count, bool last) {
    m_reply.append(reinterpret_cast<const char*>(data), count);
    if (!last || m_reply.empty())
        return;
    m_keepRunning = false;
    // A reply too short for its status is no reply: the caller counts it as
    // a failure of this transport.
    if (m_reply.size() < sizeof(int32_t))
        return;
    int32_t status = 0;
    memcpy(&status, m_reply.data(), sizeof(status));
    m_response->m_status = status;
    m_response->m_body.assign(m_reply, sizeof(status));
    if (!m_response->m_body.empty() && m_response->m_body.back() == '\0')
        m_response->m_body.pop_back();
    m_replied = true;
}

void ClientDispatcher::GetRequest(std::string& out) {
    // The loop asks again after an empty reply or a failed read of its
    // length; with nothing left to send, the exchange ends unanswered.
    if (m_requests.empty()) {
        m_keepRunning = false;
        out.clear();
        return;
    }
    out = std::move(m_requests.front());
    m_requests.pop_front();
    m_handedOut = true;
}

void ClientDispatcher::Log(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Korvanta::Log::VPrintf(Korvanta::Log::kAgentClientChannel, Agent::kAgentClientLog, format, arguments);
    va_end(arguments);
}

}  // namespace Transport
