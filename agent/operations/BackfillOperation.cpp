// The background download: POST "/backfill", polls every 500 ms, and the
// states with which the Agent ends, restarts or pauses the job.
#include "agent/operations/BackfillOperation.h"

#include "agent/manager/AgentEvents.h"
#include "agent/messages/BaseMessage.h"
#include "agent/operations/RequestText.h"
#include "agent/policies/PolicyHandler.h"

namespace Agent {
namespace {

// Creates the background download job and then polls it, moving between the states Create, Poll
// and Done. Replies are turned into m_progress and the m_changed mark, and NotifyEvents works out
// the events from the stored progress and the last reported status. A finished or ended job gives
// up its interval through MarkDone, while a restart keeps it so that the next run creates the job
// again.
constexpr int32_t kBackfillPollMs = 500;

}  // namespace

BackfillOperation::BackfillOperation(const std::string& uid, GameData* gameData, bool create)
    : Operation(uid, create, true), m_gameData(gameData), m_progress(new BackfillProgressInfo) {}

BackfillOperation::~BackfillOperation() = default;

// Without a present game no request is built. An operation that was done starts over at Create.
int32_t BackfillOperation::Prepare() {
    if (!m_gameData->m_serverData->m_present)
        return kMessageDone;
    if (m_state == kOpStateDone)
        m_state = kOpStateCreate;
    return kMessageBuild;
}

void BackfillOperation::BuildCreateRequest(AgentRequest& request) {
    // After an error the job is resumed at the address the Agent gave for it, instead of being
    // created a second time.
    if (m_progress->m_error != 0) {
        SetRequest(request, "POST", m_responseUri, WriteSingleLineObject({{"paused", false}}));
        return;
    }
    SetRequest(request, "POST", RequestPath(),
               WriteSingleLineObject({{"uid", m_uid}, {"background_download", m_backgroundDownload}}));
}

void BackfillOperation::HandleCreateResponse(int32_t status, const ParsedData& reply) {
    // Only 200 starts the polling; with another status the state stays as it was. The address is
    // read and the change marked in either case.
    if (status == 200) {
        m_state = kOpStatePoll;
        Rearm(kBackfillPollMs);
    }
    TakeResponseUri(reply);
    m_changed = true;
}

void BackfillOperation::HandlePollResponse(int32_t, const ParsedData& reply) {
    BackfillProgressInfo fresh;
    // State, progress and pause start from the last known values before parsing; the error is not
    // carried over.
    fresh.m_state = m_progress->m_state;
    fresh.m_progress = m_progress->m_progress;
    fresh.m_paused = m_progress->m_paused;
    fresh.Parse(reply);
    if (fresh.m_state == kBackfillStateFinished) {
        // Asks for the game's own policy, so its new state need not wait for the one-minute poll.
        if (m_policyHandler)
            m_policyHandler->Trigger(PolicyKey(m_gameData->m_policyKeyName));
        MarkDone();
    } else if (fresh.m_state == kBackfillStateRestart) {
        // Done at once, with the 500 ms interval kept: the next run starts anew.
        m_state = kOpStateDone;
    } else if (fresh.m_state == kBackfillStateEnded) {
        m_progress->Assign(fresh);
        // The end counts as a change even when the progress equals the last one.
        m_changed = true;
        MarkDone();
    }
    // Reached from all branches, so the last progress of a finished job is stored too, after
    // MarkDone.
    if (!m_progress->Equals(fresh)) {
        m_progress->Assign(fresh);
        m_changed = true;
    }
}

bool BackfillOperation::HandleAgentError(AgentEvents& events, const ParsedData&, int32_t) {
    MarkDone();
    // Recorded before the event is sent, so a later NotifyEvents does not report the same idle
    // status again.
    m_lastStatus = kStatusIdle;
    events.OnOperationStatus(m_uid, kOpBackfill, kStatusIdle);
    events.OnBackfillProgress(m_uid, m_progress);
    return false;
}

void BackfillOperation::NotifyEvents(AgentEvents& events) {
    OperationStatus status = GetStatus();
    // Started and complete are tied to a change of status, so repeated polls do not repeat them.
    // Progress, in contrast, goes out on each call while polling.
    if (status != m_lastStatus) {
        m_lastStatus = status;
        events.OnOperationStatus(m_uid, kOpBackfill, status);
        if (status == kStatusRunning)
            events.OnBackfillStarted(m_uid);
        if (m_state == kOpStateDone)
            events.OnBackfillComplete(m_uid);
    }
    if (m_state == kOpStatePoll)
        events.OnBackfillProgress(m_uid, m_progress);
    // A positive error is reported only while the job is paused. With error 2400 and a pause
    // OnError carries 2400; once the error is 0 and the previous one is 2400, OnErrorCleared
    // carries 2400.
    if (m_progress->m_error > 0) {
        if (m_progress->m_paused) {
            AgentErrorData data;
            data.m_uid = m_uid;
            data.m_code = m_progress->m_error;
            events.OnError(data);
        }
    } else if (m_progress->m_error == 0 && m_progress->m_previousError > 0) {
        events.OnErrorCleared(m_uid, m_progress->m_previousError);
    }
}

void BackfillOperation::MarkDone() {
    // Forgets the earlier error, so that it is not reported as cleared for a later job.
    m_progress->m_previousError = 0;
    m_state = kOpStateDone;
    Rearm(-1);
}

void BackfillOperation::SetBackgroundDownload(bool enabled) {
    m_cancelled = false;
    m_backgroundDownload = enabled;
    // The create request is still to be built and will read the new flag, so nothing needs
    // scheduling.
    if (m_state == kOpStateCreate)
        return;
    if (m_state == kOpStateDone)
        m_state = kOpStateCreate;
    Schedule();
}

}  // namespace Agent
