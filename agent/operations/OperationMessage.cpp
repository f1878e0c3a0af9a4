// The operation's message.
#include "agent/operations/OperationMessage.h"

#include "agent/Agent.h"
#include "agent/manager/AgentEvents.h"

namespace Agent {

// Passes the runner's steps on to one operation and takes over the message state it answers, so
// the operation decides whether a run goes on, is delivered or ends. Reset and HandleNotFound
// share m_startedOverThisRun, which is cleared by Reset and limits a run to one fresh start.
std::string OperationMessage::GetPath() {
    return m_operation->GetState() != kOpStateCreate ? m_operation->GetResponseUri() : m_operation->GetPath();
}

void OperationMessage::HandleResponse(int32_t status, const ParsedData& reply) {
    m_state = m_operation->ResponseDispatcher(status, reply);
}

void OperationMessage::HandleError(AgentEvents& events, const ParsedData& reply) {
    int32_t code = 0;
    // A reply without an integer "error" raises no event here and leaves the operation as it was.
    if (!GetJsonInt(reply.m_object, "error", &code))
        return;
    if (m_operation->HandleAgentError(events, reply, code))
        return;
    AgentErrorData data;
    data.m_uid = m_operation->GetUid();
    data.m_code = code;
    GetJsonStringMap(reply.m_object, "error_details", &data.m_details);
    if (code == 2600)
        GetJsonString(reply.m_object, "error_message", &data.m_message);
    events.OnError(data);
    m_operation->MarkDone();
}

void OperationMessage::Reset() {
    BaseMessage::Reset();
    m_startedOverThisRun = false;
}

void OperationMessage::NotifyEvents(AgentEvents& events) {
    m_operation->NotifyEvents(events);
}

void OperationMessage::HandleNotFound() {
    if (m_startedOverThisRun) {
        m_state = kMessageFailed;
        return;
    }
    m_state = m_operation->Reset();
    // Only an answer of kMessagePrepare counts as starting over. An uninstall answers
    // kMessageDeliver to a 404, so the flag stays false for it.
    m_startedOverThisRun = m_state == kMessagePrepare;
}

void OperationMessage::Abort() {
    BaseMessage::Abort();
    m_operation->Refused();
}

bool OperationMessage::HandleLaunchFailure() {
    m_state = kMessageDone;
    return m_operation->Finish();
}

}  // namespace Agent
