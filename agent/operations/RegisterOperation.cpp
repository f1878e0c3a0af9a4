// The registration: POST "/register", an immediate answer or a job polled
// every 500 ms until "status" 1009, then the refreshes.
#include "agent/operations/RegisterOperation.h"

#include "agent/Agent.h"
#include "agent/messages/BaseMessage.h"
#include "agent/policies/PolicyHandler.h"

namespace Agent {
namespace {

// Sends a game's registration data and follows the job to its end. SetInstructionsData stores the
// data and schedules a run, Prepare checks that a body can be made, and the create reply either
// names a job to poll or is itself the result. Both ways end in TakeResult, which triggers the
// policy entries for the game list and the game.
constexpr int32_t kRegisterPollMs = 500;
constexpr int32_t kRegisterRunning = 1008;
constexpr int32_t kRegisterFinished = 1009;

}  // namespace

RegisterOperation::RegisterOperation(const std::string& uid) : Operation(uid, true, false) {}

RegisterOperation::~RegisterOperation() = default;

int32_t RegisterOperation::Prepare() {
    std::string body;
    // A trial run of the body writer: the text is thrown away and BuildCreateRequest writes it
    // again. Only the create state needs it, as polls don't carry this data.
    if (m_state == kOpStateCreate &&
        !WriteRegisterBody(&body, m_uid, m_name, m_instructionsUrl, m_jsonData)) {
        MarkDone();
        return kMessageDone;
    }
    return Operation::Prepare();
}

void RegisterOperation::BuildCreateRequest(AgentRequest& request) {
    std::string body;
    WriteRegisterBody(&body, m_uid, m_name, m_instructionsUrl, m_jsonData);
    SetRequest(request, "POST", RequestPath(), std::move(body));
}

void RegisterOperation::HandleCreateResponse(int32_t, const ParsedData& reply) {
    if (TakeResponseUri(reply)) {
        m_state = kOpStatePoll;
        Rearm(kRegisterPollMs);
        return;
    }
    m_state = kOpStateDone;
    TakeResult(reply);
}

void RegisterOperation::HandlePollResponse(int32_t, const ParsedData& reply) {
    // Starts as running, so a reply without "status" keeps the job polling instead of ending it.
    int32_t status = kRegisterRunning;
    GetJsonInt(reply.m_object, "status", &status);
    if (status != kRegisterFinished)
        return;
    m_state = kOpStateDone;
    TakeResult(reply);
    // Replaces the 500 ms interval that was set when the job was created.
    Rearm(GetPollInterval());
}

void RegisterOperation::TakeResult(const ParsedData& reply) {
    // The URI is read before the handler is tested, so it is stored even when there is no handler
    // to trigger.
    if (!GetJsonString(reply.m_object, "result_uri", &m_resultUri) || !m_policyHandler)
        return;
    m_policyHandler->Trigger(PolicyKey("games list policy"));
    m_policyHandler->Trigger(PolicyKey(GameData::MakePolicyKey(m_uid)));
}

bool RegisterOperation::HandleAgentError(AgentEvents&, const ParsedData&, int32_t) {
    MarkDone();
    // True makes OperationMessage::HandleError return before it raises OnError.
    return true;
}

void RegisterOperation::SetInstructionsData(InstructionsDataType kind, const std::string& text) {
    // A finished registration is reopened for the new data. In any other state but create, a
    // request is already under way and the text is dropped.
    if (m_state == kOpStateDone)
        m_state = kOpStateCreate;
    else if (m_state != kOpStateCreate)
        return;
    if (kind == kRegisterInstructionsUrl)
        m_instructionsUrl = text;
    else if (kind == kRegisterJsonData)
        m_jsonData = text;
    Schedule();
}

}  // namespace Agent
