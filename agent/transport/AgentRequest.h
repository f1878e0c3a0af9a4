// Agent::AgentRequest and Agent::AgentResponse, one exchange with the local
// Agent, and Agent::SendRequest, which carries it over HTTP, the named pipe
// or both in the order the request's transport mode names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "agent/Agent.h"

namespace Agent {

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

    void Reset();
    void SetHeader(const std::string& name, const std::string& value) { m_headers[name] = value; }
};

struct AgentResponse {
    int32_t m_status = 0;  // 0: nothing arrived
    std::string m_body;    // bytes; not terminated on the wire

    void Clear() {
        m_status = 0;
        m_body.clear();
    }
};

// Send outcomes.
constexpr int kSendDelivered = 1;
constexpr int kSendFailed = 2;
constexpr int kSendBadMode = 0;

// 1 when a reply arrived (whatever its status), 2 when every transport the
// mode allows failed, 0 for a mode outside 0 to 3 (nothing is sent).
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
