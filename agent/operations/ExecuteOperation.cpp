// Game sessions: POST "/gamesession" per queued launch, then polls every
// 5000 ms until the Agent reports no running session.
#include "agent/operations/ExecuteOperation.h"

#include "agent/manager/AgentEvents.h"
#include "agent/messages/BaseMessage.h"

namespace Agent {
namespace {

// Keeps two collections apart: launches waiting to be sent, which AddSession fills and
// BuildCreateRequest drains, and sessions the Agent reports, which ReadSessions replaces as a
// whole. A create answered with 200 either returns to the create state for the next launch or
// moves on to polling. AddSession schedules nothing by itself, so StartIfPending has to follow it.
constexpr int32_t kSessionPollMs = 5000;

}  // namespace

ExecuteOperation::ExecuteOperation(const std::string& uid, GameData*, bool create)
    : Operation(uid, create, true) {}

ExecuteOperation::~ExecuteOperation() = default;

int32_t ExecuteOperation::Prepare() {
    if (m_state == kOpStateCreate && m_launchQueue.empty()) {
        MarkDone();
        return kMessageDone;
    }
    return Operation::Prepare();
}

void ExecuteOperation::BuildCreateRequest(AgentRequest& request) {
    // A default launch stands in for an empty queue, so the reads below have an object to work on.
    Scoped<GameSession> launch = new GameSession;
    if (!m_launchQueue.empty()) {
        launch = m_launchQueue.front();
        m_launchQueue.pop_front();
    }
    JsonValue body = JsonValue::object();
    body["uid"] = m_uid;
    if (!launch->m_launchArguments.empty())
        body["launch_arguments"] = launch->m_launchArguments;
    if (launch->m_run64Bit)
        body["run64bit"] = true;
    std::string text;
    WriteJson(body, &text);
    SetRequest(request, "POST", RequestPath(), std::move(text));
}

void ExecuteOperation::HandleCreateResponse(int32_t status, const ParsedData& reply) {
    if (status == 200) {
        m_state = kOpStatePoll;
        Rearm(kSessionPollMs);
        // With two launches queued, the first 200 leaves one behind, so the state returns to
        // create and another pass is requested; the second 200 leaves polling in place.
        if (!m_launchQueue.empty()) {
            m_state = kOpStateCreate;
            Schedule();
        }
    }
    TakeResponseUri(reply);
    m_changed = true;
}

void ExecuteOperation::HandleAttachResponse(int32_t status, const ParsedData& reply) {
    if (status != 200)
        return;
    ReadSessions(reply);
    if (m_sessions.empty())
        return;
    m_state = kOpStatePoll;
    Rearm(kSessionPollMs);
    m_changed = true;
}

void ExecuteOperation::HandlePollResponse(int32_t, const ParsedData& reply) {
    ReadSessions(reply);
    // While sessions remain, m_changed stays false and the dispatcher returns kMessageDone; the
    // reply that empties the list is the one delivered.
    if (!m_sessions.empty())
        return;
    m_state = kOpStateDone;
    m_changed = true;
}

int32_t ExecuteOperation::Reset() {
    m_sessions.clear();
    m_state = kOpStateDone;
    Rearm(-1);
    return kMessageDeliver;
}

bool ExecuteOperation::Retry() {
    if (m_state == kOpStateCreate && m_launchQueue.empty()) {
        Rearm(GetPollInterval());
        MarkDone();
        return false;
    }
    return Operation::Retry();
}

void ExecuteOperation::NotifyEvents(AgentEvents& events) {
    events.OnOperationStatus(m_uid, kOpGameSession, m_state != kOpStateDone ? kStatusRunning : kStatusIdle);
}

void ExecuteOperation::AddSession(const std::vector<std::string>& arguments, bool run64Bit) {
    Scoped<GameSession> launch = new GameSession;
    launch->m_launchArguments = arguments;
    launch->m_run64Bit = run64Bit;
    m_launchQueue.push_back(launch);
}

void ExecuteOperation::StartIfPending() {
    if (m_launchQueue.empty())
        return;
    // Replaces the current state, polling included; polling resumes once the queue has been sent.
    m_state = kOpStateCreate;
    Schedule();
}

void ExecuteOperation::ReadSessions(const ParsedData& reply) {
    std::vector<Scoped<GameSession>> sessions;
    for (const auto& member : reply.m_object.items()) {
        Scoped<GameSession> session = new GameSession;
        if (GetJsonGameSessions(reply.m_object, member.key().c_str(), session.get()) && session->m_pid > 0)
            sessions.push_back(session);
    }
    // The list is built aside and swapped in, so a session absent from this reply drops out.
    m_sessions.swap(sessions);
}

}  // namespace Agent
