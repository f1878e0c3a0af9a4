// The base steps of every operation: the requests by state, the reply
// dispatch, retries, stopping and the policy calls that steer its timing.
#include "agent/operations/Operation.h"

#include "agent/Agent.h"
#include "agent/messages/BaseMessage.h"
#include "agent/operations/RequestText.h"
#include "agent/policies/PolicyHandler.h"

namespace Agent {

// Runs an operation as a state machine: Prepare says whether there is a request to make,
// RequestBuilder builds the one for the current state, and ResponseDispatcher hands the reply to
// that state's handler. The base handlers for create, attach, form and poll do nothing, so derived
// classes have to make those transitions. Timing goes through a policy handler; until one is set,
// triggers and intervals are skipped.
Operation::Operation(const std::string& uid, bool create, bool stopExempt)
    : m_state(create ? kOpStateCreate : kOpStateAttach), m_uid(uid), m_stopExempt(stopExempt) {}

Operation::~Operation() = default;

// Back in the create state, RequestPath uses GetPath again instead of the stored URI.
int32_t Operation::Reset() {
    m_state = kOpStateCreate;
    return kMessagePrepare;
}

bool Operation::HandleAgentError(AgentEvents&, const ParsedData&, int32_t) {
    return false;
}

void Operation::HandleCreateResponse(int32_t, const ParsedData&) {}
void Operation::HandleAttachResponse(int32_t, const ParsedData&) {}
void Operation::HandleFormResponse(int32_t, const ParsedData&) {}
void Operation::HandlePollResponse(int32_t, const ParsedData&) {}

void Operation::HandleCancelResponse(int32_t, const ParsedData&) {
    Rearm(GetPollInterval());
    MarkDone();
    m_changed = true;
}

bool Operation::Finish() {
    Rearm(GetPollInterval());
    MarkDone();
    return true;
}

std::string Operation::RequestPath() const {
    return m_state != kOpStateCreate ? m_responseUri : GetPath();
}

void Operation::SetRequest(AgentRequest& request, const char* method, const std::string& path,
                           std::string body) {
    request.m_method = method;
    request.m_path = path;
    // The request gets a raw pointer into m_body, so it has to be used before the next SetRequest
    // replaces the text and while the operation exists. An empty body is passed as null with
    // length 0.
    m_body = std::move(body);
    request.m_body = m_body.empty() ? nullptr : m_body.data();
    request.m_bodyLength = static_cast<uint32_t>(m_body.size());
}

bool Operation::TakeResponseUri(const ParsedData& reply) {
    return GetJsonString(reply.m_object, "response_uri", &m_responseUri);
}

void Operation::BuildCreateRequest(AgentRequest& request) {
    SetRequest(request, "POST", RequestPath(), WriteSingleLineObject({{"uid", m_uid}}));
}

void Operation::BuildAttachRequest(AgentRequest& request) {
    BuildPollRequest(request);
}

void Operation::BuildFormRequest(AgentRequest&) {}

void Operation::BuildPollRequest(AgentRequest& request) {
    SetRequest(request, "GET", RequestPath(), std::string());
}

void Operation::BuildCancelRequest(AgentRequest& request) {
    SetRequest(request, "DELETE", RequestPath(), std::string());
}

int32_t Operation::Prepare() {
    return m_state == kOpStateDone ? kMessageDone : kMessageBuild;
}

bool Operation::Cancel() {
    // Set even when Stop finds the operation already done, so GetStatus then gives cancelled
    // instead of idle.
    m_cancelled = true;
    return Stop();
}

bool Operation::Stop() {
    if (m_state == kOpStateDone)
        return false;
    m_state = kOpStateCancel;
    return true;
}

bool Operation::Retry() {
    // The count is compared before it is raised: from 0 and with a limit of 3, four calls return
    // true and the fifth ends the operation.
    if (m_retryCount++ <= m_retryLimit)
        return true;
    Rearm(GetPollInterval());
    MarkDone();
    return false;
}

void Operation::MarkDone() {
    m_state = kOpStateDone;
}

const PolicyKey& Operation::GetPolicyKey() {
    // Made on first use because GetName is virtual, and a call from the base constructor would not
    // reach the derived class. The uid "abc" with the name "Execute" gives "abc Execute".
    if (m_policyKey.IsEmpty())
        m_policyKey = PolicyKey(m_uid + " " + GetName());
    return m_policyKey;
}

void Operation::Schedule() {
    Requested();
    if (m_policyHandler)
        m_policyHandler->Trigger(GetPolicyKey());
}

// A create still to be sent is left alone, a done operation starts over, and in the other states
// the current step is triggered again.
void Operation::Rerun() {
    if (m_state == kOpStateCreate)
        return;
    if (m_state == kOpStateDone)
        m_state = kOpStateCreate;
    Schedule();
}

void Operation::RestartIfDone() {
    if (m_state != kOpStateDone)
        return;
    m_state = kOpStateCreate;
    Schedule();
}

void Operation::RequestBuilder(AgentRequest& request) {
    switch (m_state.load()) {
        case kOpStateCreate:
            BuildCreateRequest(request);
            break;
        case kOpStateAttach:
            BuildAttachRequest(request);
            break;
        case kOpStateForm:
            BuildFormRequest(request);
            break;
        case kOpStatePoll:
            BuildPollRequest(request);
            break;
        case kOpStateCancel:
            BuildCancelRequest(request);
            break;
        default:
            break;
    }
}

int32_t Operation::ResponseDispatcher(int32_t status, const ParsedData& reply) {
    // Cleared for each reply, so a handler that wants delivery has to set it itself.
    m_changed = false;
    switch (m_state.load()) {
        case kOpStateCreate:
            HandleCreateResponse(status, reply);
            break;
        case kOpStateAttach:
            HandleAttachResponse(status, reply);
            break;
        case kOpStateForm:
            HandleFormResponse(status, reply);
            break;
        case kOpStatePoll:
            HandlePollResponse(status, reply);
            break;
        case kOpStateCancel:
            HandleCancelResponse(status, reply);
            break;
        default:
            return kMessageDone;
    }
    return m_changed ? kMessageDeliver : kMessageDone;
}

void Operation::Rearm(int32_t ms) {
    if (m_policyHandler)
        m_policyHandler->SetInterval(GetPolicyKey(), static_cast<uint32_t>(ms));
}

void Operation::Refused() {
    if (m_state == kOpStateCreate)
        Rearm(kCreateRetryMs);
}

OperationStatus Operation::GetStatus() const {
    // Read once, so both comparisons see the same value even if the state changes meanwhile.
    int32_t state = m_state.load();
    if (state == kOpStateDone || state == kOpStateCancel)
        return m_cancelled ? kStatusCancelled : kStatusIdle;
    return kStatusRunning;
}

void Operation::SetPolicyHandler(PolicyHandler* handler) {
    m_policyHandler = handler;
}

IgnoredOperation::IgnoredOperation(const std::string& uid, AgentOpType kind)
    : Operation(uid, false, true), m_kind(kind) {
    // The base constructor leaves the attach state, which would send a poll; with done, Prepare
    // returns kMessageDone and no request is built.
    m_state = kOpStateDone;
}

}  // namespace Agent
