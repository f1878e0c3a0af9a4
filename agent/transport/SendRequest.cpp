// The request record's reset and the choice of transports by mode.
#include "agent/transport/AgentRequest.h"

namespace Agent {

// The transport mode selects one sender or an ordered pair, and SendRequest turns their results
// into one outcome. Reset, which the constructor also calls, drops the body pointer without
// freeing it, because the record does not own the body.
void AgentRequest::Reset() {
    m_method.clear();
    m_path.clear();
    m_host.clear();
    m_port = 0;
    m_headers.clear();
    m_body = nullptr;
    m_bodyLength = 0;
    m_url.clear();
    m_pipePath.clear();
    m_transportMode = kTransportHttp;
    m_timeoutMs = kRequestTimeoutMs;
    m_stop = nullptr;
}

bool MayRepeat(const AgentRequest& request) {
    return request.m_method == "GET";
}

int SendRequest(AgentRequest& request, AgentResponse& response) {
    using Transport = int (*)(AgentRequest&, AgentResponse&);
    Transport first = nullptr;
    Transport second = nullptr;
    switch (request.m_transportMode) {
        case kTransportHttp:
            first = SendHttpRequest;
            break;
        case kTransportPipe:
            first = SendPipeRequest;
            break;
        case kTransportHttpThenPipe:
            first = SendHttpRequest;
            second = SendPipeRequest;
            break;
        case kTransportPipeThenHttp:
            first = SendPipeRequest;
            second = SendHttpRequest;
            break;
        default:
            return kSendBadMode;
    }
    int last = first(request, response);
    // In HTTP-then-pipe mode, a POST whose connection was refused still goes to the pipe; one that
    // timed out after being sent does not, while a GET goes in both cases.
    if (last != 0 && second && (MayRepeat(request) || !response.m_mayHaveArrived)) {
        // Keeps a partial body or status of the first transport out of the second one's answer.
        response.Clear();
        last = second(request, response);
    }
    return last == 0 ? kSendDelivered : kSendFailed;
}

}  // namespace Agent
