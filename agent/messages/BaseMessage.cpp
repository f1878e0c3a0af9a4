// The default steps of every message.
#include "agent/messages/BaseMessage.h"

#include "agent/Agent.h"
#include "agent/manager/AgentEvents.h"

namespace Agent {

// Supplies the steps of a plain GET exchange, which derived messages override where they differ.
// Each step passes control on by setting m_state, which the runner reads to choose what comes
// next. By default a good reply leads straight to Done, so a message that wants its events
// delivered must set Deliver itself.
std::string BaseMessage::GetPath() {
    return "/";
}

void BaseMessage::BuildRequest(AgentRequest& request) {
    request.m_method = "GET";
    request.m_path = GetPath();
    request.m_body = nullptr;
    request.m_bodyLength = 0;
}

void BaseMessage::HandleResponse(int32_t, const ParsedData&) {
    m_state = kMessageDone;
}

// A reply without an "error" number reports nothing; the details are read only after the number
// was found.
void BaseMessage::HandleError(AgentEvents& events, const ParsedData& reply) {
    AgentErrorData data;
    if (!GetJsonInt(reply.m_object, "error", &data.m_code))
        return;
    GetJsonStringMap(reply.m_object, "error_details", &data.m_details);
    data.m_flag = true;
    events.OnError(data);
}

int32_t BaseMessage::GetDeliveryKind() {
    return kDeliverNothing;
}

void BaseMessage::Reset() {
    m_state = kMessagePrepare;
}

void BaseMessage::Prepare() {
    m_state = kMessageBuild;
}

void BaseMessage::HandleNotFound() {
    m_state = kMessageFailed;
}

// The runner comes here for statuses it has no other step for, such as 500.
void BaseMessage::Abort() {
    m_state = kMessageFailed;
}

bool BaseMessage::ShouldRetry() {
    return false;
}

const std::string& BaseMessage::GetLabel() {
    return m_label;
}

bool BaseMessage::HandleLaunchFailure() {
    m_state = kMessageFailed;
    return false;
}

// Both ends of the range count: 2100 and 2700 are accepted, 2701 is not. The code is written only
// when the result is true.
bool ReadAgentError(const ParsedData& reply, int32_t* code) {
    int32_t value = 0;
    if (!GetJsonInt(reply.m_object, "error", &value) || value < kFirstAgentError || value > kLastAgentError)
        return false;
    *code = value;
    return true;
}

}  // namespace Agent
