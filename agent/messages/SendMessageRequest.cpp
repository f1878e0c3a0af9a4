// Sending a message's request and the reaction to the reply's status: a
// failed send switches transport, a 401 reconnects, both a bounded number
// of times per run, after which the Agent counts as unreachable; a request
// given up for the stop changes nothing.
#include "agent/manager/AgentEvents.h"
#include "agent/messages/BaseMessage.h"
#include "agent/messages/MessageRunner.h"

namespace Agent {

void MessageRunner::SendMessageRequest(BaseMessage* message) {
    m_response.Clear();
    if (SendRequest(m_request, m_response) == kSendDelivered) {
        HandleStatus(message, m_response.m_status);
        return;
    }
    // Given up because the run is stopped, not for a fault of the transport:
    // switching it would send the Agent's shutdown over the other one, and
    // the message keeps the state it had.
    if (m_stop && m_stop->load())
        return;
    if (m_response.m_mayHaveArrived && !MayRepeat(m_request)) {
        // The Agent may have carried it out: sent again it could be carried
        // out twice. The next run learns what became of it.
        message->SetState(kMessageFailed);
        return;
    }
    if (++m_sendFailures >= kMaxSendFailuresPerRun)
        GiveUpOnAgent();
    m_server->ToggleTransport();
    m_server->Reconnect();
    message->SetState(kMessageBuild);
}

void MessageRunner::HandleStatus(BaseMessage* message, int32_t status) {
    if (status >= 200 && status <= 299) {
        message->SetState(kMessageParse);
    } else if (status == 400 || status == 405) {
        HandleBadRequest(message);
    } else if (status == 401) {
        if (++m_unauthorized >= kMaxUnauthorizedPerRun)
            GiveUpOnAgent();
        m_server->Reconnect();
        message->SetState(kMessageBuild);
    } else if (status == 404) {
        message->HandleNotFound();
    } else {
        message->Abort();
    }
}

void MessageRunner::HandleBadRequest(BaseMessage* message) {
    if (message->ShouldRetry()) {
        message->SetState(kMessageBuild);
        return;
    }
    AgentErrorData data;
    data.m_code = kBadRequestError;
    m_events.OnError(data);
    message->SetState(kMessageDone);
}

void MessageRunner::GiveUpOnAgent() {
    char path[1024] = "";
    m_server->Launcher().FindAgentFolder(path, sizeof(path));
    throw AgentLaunchException(path);
}

}  // namespace Agent
