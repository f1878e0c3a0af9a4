// The request record's reset and the choice of transports by mode.
#include "agent/transport/AgentRequest.h"

namespace Agent {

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
}

int SendRequest(AgentRequest& request, AgentResponse& response) {
    int last = 0;
    switch (request.m_transportMode) {
    case kTransportHttp: last = SendHttpRequest(request, response); break;
    case kTransportPipe: last = SendPipeRequest(request, response); break;
    case kTransportHttpThenPipe:
        last = SendHttpRequest(request, response);
        if (last != 0) {
            response.Clear();
            last = SendPipeRequest(request, response);
        }
        break;
    case kTransportPipeThenHttp:
        last = SendPipeRequest(request, response);
        if (last != 0) {
            response.Clear();
            last = SendHttpRequest(request, response);
        }
        break;
    default: return kSendBadMode;
    }
    return last == 0 ? kSendDelivered : kSendFailed;
}

}  // namespace Agent
