// Agent::AgentRequest and Agent::AgentResponse, one exchange with the local
// Agent, and Agent::SendRequest, which carries it over HTTP, the named pipe
// or both in the order the request's transport mode names.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "agent/Agent.h"

namespace Agent {

// Bounds of one exchange with the Agent, on either transport: the whole
// request, and within it the connection. An Agent that takes a request and
// never answers must not hold its caller.
constexpr uint32_t kRequestTimeoutMs = 30000;
constexpr uint32_t kConnectTimeoutMs = 5000;

struct AgentRequest {
    AgentRequest() { Reset(); }

    std::string m_method;
    std::string m_path;
    std::string m_host;  // empty: none
    uint16_t m_port = 0;
    // Ordered by name byte-wise, so "Authorization" comes before "pid".
    std::map<std::string, std::string> m_headers;
    // Owned by the message that built the request, until it has been sent.
    const char* m_body = nullptr;
    uint32_t m_bodyLength = 0;
    std::string m_pipePath;
    int32_t m_transportMode = kTransportHttp;
    std::string m_url;
    uint32_t m_timeoutMs = kRequestTimeoutMs;
    // When given and set, the exchange ends at once, unanswered (the caller
    // is stopping).
    const std::atomic<bool>* m_stop = nullptr;

    void Reset();
    void SetHeader(const std::string& name, const std::string& value) { m_headers[name] = value; }
};

struct AgentResponse {
    int32_t m_status = 0;  // 0: nothing arrived
    std::string m_body;    // bytes; not terminated on the wire
    // The transport failed after the request may have reached the Agent
    // (the connection was made and the request went out, at least in part).
    bool m_mayHaveArrived = false;

    void Clear() {
        m_status = 0;
        m_body.clear();
        m_mayHaveArrived = false;
    }
};

// Send outcomes.
constexpr int kSendDelivered = 1;
constexpr int kSendFailed = 2;
constexpr int kSendBadMode = 0;

// Whether a request may go out again after a failure that it may have
// survived: only one that changes nothing at the Agent. Anything else, sent
// twice, could be carried out twice (a launch, a registration).
bool MayRepeat(const AgentRequest& request);

// 1 when a reply arrived (whatever its status), 2 when every transport the
// mode allows failed, 0 for a mode outside 0 to 3 (nothing is sent). The
// second transport of a mode is not tried for a request that may have
// reached the Agent and may not be repeated.
int SendRequest(AgentRequest& request, AgentResponse& response);
// The libcurl result: 0 on success, 2 when no handle could be made.
int SendHttpRequest(AgentRequest& request, AgentResponse& response);
// 0 when a whole reply arrived, -1 otherwise.
int SendPipeRequest(AgentRequest& request, AgentResponse& response);
const std::string& BuildRequestUrl(AgentRequest& request);
// The libcurl write callback; userdata is the response's body.
size_t AppendResponseData(char* data, size_t size, size_t count, void* body);
// The pipe frame of a request: method NUL path NUL "name:value\n"... NUL body NUL.
std::string FramePipeRequest(const AgentRequest& request);

// The file name of the client's transport log on log channel 2.
constexpr const char kAgentClientLog[] = "agentclient.log";

}  // namespace Agent
