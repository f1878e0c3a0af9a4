// The install operation's requests, replies and events, and how its
// progress record follows the Agent's job.
#include "agent/operations/InstallOperation.h"

#include "agent/Agent.h"
#include "agent/manager/AgentEvents.h"
#include "agent/operations/RequestText.h"
#include "agent/policies/PolicyHandler.h"

namespace Agent {
namespace {

// Turns the Agent's replies into state changes and a progress record, and the changes in that
// record into events. An accepted create or form leaves the move to polling in m_pendingState, and
// the next Prepare carries it out, so NotifyEvents still sees the earlier state in between.
// Whether the game is present decides the path, the create body and what Start resets. MarkDone
// ends a run by clearing the job's figures, so events that need them have to be raised before it.
constexpr int32_t kInstallPollMs = 500;

// The states from which Prepare may take up a pending move to polling. Cancel and done are left
// out, so a cancel made after the accepting reply is not overwritten by that move.
bool IsBeforePolling(int32_t state) {
    return state == kOpStateCreate || state == kOpStateAttach || state == kOpStateForm;
}

}  // namespace

// m_newInstall is worked out from m_gameData through IsGamePresent, so m_gameData has to stay
// declared before it in the class.
InstallOperation::InstallOperation(const std::string& uid, GameData* gameData, bool create)
    : Operation(uid, create, false),
      m_gameData(gameData),
      m_form(new InstallForm),
      m_progress(new InstallProgressInfo),
      m_newInstall(!IsGamePresent()) {}

InstallOperation::~InstallOperation() = default;

std::string InstallOperation::GetPath() const {
    return IsGamePresent() ? "/update" : "/install";
}

void InstallOperation::BuildCreateRequest(AgentRequest& request) {
    std::string body = IsGamePresent() ? WriteSingleLineObject({{"uid", m_uid}})
                                       : WriteSingleLineObject({{"uid", m_uid}, {"blob_url", m_blobUrl}});
    SetRequest(request, "POST", RequestPath(), std::move(body));
}

void InstallOperation::BuildFormRequest(AgentRequest& request) {
    std::string body;
    if (m_gameData->m_localRequestInfo)
        WriteInstallForm(&body, *m_gameData->m_localRequestInfo);
    else
        WriteInstallForm(&body, LocalRequestInfo());
    // The state is form here, not create, so RequestPath gives the stored response URI.
    SetRequest(request, "POST", RequestPath(), std::move(body));
}

void InstallOperation::HandleCreateResponse(int32_t status, const ParsedData& reply) {
    if (status == 200) {
        m_pendingState = kOpStatePoll;
        Rearm(kInstallPollMs);
    } else if (status == 201) {
        m_state = kOpStateForm;
        ReadForm(reply);
    }
    // The form and poll requests go to this URI, so it has to be stored before the state leaves
    // create.
    TakeResponseUri(reply);
    m_changed = true;
}

void InstallOperation::HandleAttachResponse(int32_t status, const ParsedData& reply) {
    if (status == 201) {
        m_state = kOpStateForm;
        ReadForm(reply);
    } else if (status == 200) {
        m_state = kOpStatePoll;
        Rearm(kInstallPollMs);
        // An attach is sent as a poll, so its 200 reply already carries progress and is read as
        // such.
        HandlePollResponse(200, reply);
    }
    m_changed = true;
}

void InstallOperation::HandleFormResponse(int32_t status, const ParsedData& reply) {
    if (status == 200) {
        m_pendingState = kOpStatePoll;
        // Stays set until NotifyEvents has raised the accepted event.
        m_formAccepted = true;
        Rearm(kInstallPollMs);
    } else {
        // The new form carries the errors; nothing is sent until the answers change.
        ReadForm(reply);
        Rearm(-1);
    }
    m_changed = true;
}

void InstallOperation::HandlePollResponse(int32_t, const ParsedData& reply) {
    // A member the reply lacks keeps its value, but a missing "error" means none.
    Scoped<InstallProgressInfo> fresh = new InstallProgressInfo;
    fresh->CopyFrom(*m_progress);
    fresh->m_error = 0;
    fresh->Parse(reply);
    // Polls are set 500 ms apart, and comparing first keeps a reply that brings nothing new from
    // being delivered.
    if (!m_progress->Equals(*fresh)) {
        m_progress->Assign(*fresh);
        m_changed = true;
    }
    ServerData& server = *m_gameData->m_serverData;
    if (m_progress->m_state == kInstallStateComplete && server.m_updateMethod == 1 &&
        m_progress->m_playable && m_progress->m_updateApplied)
        server.m_fullyApplied = true;
}

void InstallOperation::HandleCancelResponse(int32_t, const ParsedData&) {
    // MarkDone zeroes both figures, so they are saved around it: a job cancelled at 0.4 still
    // shows 0.4 afterwards.
    double progress = m_progress->m_progress;
    double playableProgress = m_progress->m_playableProgress;
    MarkDone();
    m_progress->m_progress = progress;
    m_progress->m_playableProgress = playableProgress;
    m_changed = true;
}

bool InstallOperation::HandleAgentError(AgentEvents& events, const ParsedData&, int32_t) {
    events.OnInstallFailed(m_uid, m_newInstall);
    MarkDone();
    // The idle status is sent directly below, so it is recorded here to keep NotifyEvents from
    // reporting it a second time.
    m_lastStatus = kStatusIdle;
    events.OnOperationStatus(m_uid, kOpInstall, kStatusIdle);
    events.OnInstallProgress(m_uid, m_progress);
    return false;
}

int32_t InstallOperation::Prepare() {
    if (m_pendingState == kOpStatePoll && IsBeforePolling(m_state)) {
        m_state = kOpStatePoll;
        m_pendingState = 0;
    }
    switch (m_state.load()) {
        case kOpStateCreate:
            // A new install without its blob URL only asks for it.
            return !IsGamePresent() && m_blobUrl.empty() ? kMessageDeliver : kMessageBuild;
        case kOpStatePoll:
            // The finished job is delivered first, and the next Prepare, finding the done state,
            // runs MarkDone. Calling MarkDone here would set the progress state to idle before
            // NotifyEvents could see it as complete, and OnInstallComplete would not be raised.
            if (m_progress->m_state == kInstallStateComplete || m_progress->m_state == kInstallStateEnded) {
                m_state = kOpStateDone;
                TriggerGameRefresh();
                return kMessageDeliver;
            }
            return kMessageBuild;
        case kOpStateDone:
            MarkDone();
            return kMessageDone;
        default:
            return kMessageBuild;
    }
}

void InstallOperation::NotifyEvents(AgentEvents& events) {
    // FailUnanswered sets the state to done, so after a failure here the form and polling blocks
    // below are passed over.
    if (m_state == kOpStateCreate && m_blobUrl.empty()) {
        if (IsGamePresent() || events.HasRequestHandler(m_uid))
            events.OnBlobUrlRequired(m_uid);
        else
            FailUnanswered(events, kBlobUrlMissingError, "blob URL required");
    }
    if (m_state == kOpStateForm) {
        // Only a request handler hears the form; a form that has not been
        // answered yet and has nobody to answer it would hold the job for ever.
        if (events.HasRequestHandler(m_uid) || m_formAccepted || m_pendingState == kOpStatePoll)
            events.OnInstallFormReceived(m_uid, m_form);
        else
            FailUnanswered(events, kFormUnansweredError, "install form unanswered");
    }
    if (m_state == kOpStatePoll) {
        events.OnInstallProgress(m_uid, m_progress);
        bool updating = m_progress->m_state == kInstallStateUpdating && !m_newInstall;
        // True just for the step out of the updating state; entering it is recorded without an
        // event, and a new install does not count as updating.
        if (updating != m_inState1002 && m_inState1002)
            events.OnInstallStateExited(m_uid);
        m_inState1002 = updating;
        // Triggers the game's policy on each call until the server data and the progress record
        // agree on the playable flag.
        if (m_gameData->m_serverData->m_playable != m_progress->m_playable ||
            (m_progress->m_state == kInstallStateNotPresentYet && !IsGamePresent()))
            TriggerGameRefresh();
        // The old error is cleared before the new one is raised: going from 5 to 7 clears 5 and
        // then reports 7, while going from 5 to 0 only clears 5.
        if (m_progress->m_error != m_progress->m_previousError) {
            if (m_progress->m_previousError != 0)
                events.OnErrorCleared(m_uid, m_progress->m_previousError);
            if (m_progress->m_error != 0) {
                AgentErrorData data;
                data.m_uid = m_uid;
                data.m_code = m_progress->m_error;
                data.m_details = m_progress->m_errorDetails;
                data.m_flag = IsGamePresent();
                events.OnError(data);
            }
        }
    }
    if (m_formAccepted) {
        events.OnInstallFormAccepted(m_uid);
        m_formAccepted = false;
    }
    // For a game that is not present, status events wait until polling begins, so OnInstallStarted
    // is not raised while the URL or the form is still open.
    if (!IsGamePresent() && IsBeforePolling(m_state))
        return;
    OperationStatus status = GetStatus();
    if (status == m_lastStatus)
        return;
    m_lastStatus = status;
    events.OnOperationStatus(m_uid, kOpInstall, status);
    // A job that stops in another progress state, such as ended, reports its status but no
    // completion.
    if (status == kStatusRunning)
        events.OnInstallStarted(m_uid, m_newInstall);
    else if (m_progress->m_state == kInstallStateComplete)
        events.OnInstallComplete(m_uid, m_gameData->m_serverData->m_currentVersion, m_newInstall);
}

void InstallOperation::FailUnanswered(AgentEvents& events, int32_t code, const char* message) {
    AgentErrorData data;
    data.m_uid = m_uid;
    data.m_code = code;
    data.m_message = message;
    data.m_flag = false;
    events.OnInstallFailed(m_uid, m_newInstall);
    MarkDone();
    events.OnError(data);
}

void InstallOperation::MarkDone() {
    // A move to polling left over here would make the first Prepare of the next run skip its
    // create request.
    m_pendingState = 0;
    m_state = kOpStateDone;
    InstallProgressInfo& progress = *m_progress;
    progress.m_state = kInstallStateIdle;
    progress.m_downloadRate = 0;
    progress.m_downloadRemaining = 0;
    progress.m_progress = 0.0;
    progress.m_playableProgress = 0.0;
    progress.m_timePlayable = 0;
    progress.m_timeComplete = 0;
    progress.m_updateApplied = false;
    // Worked out afresh for the next run: once an install has made the game present, that run is
    // an update. Events about the ended job therefore have to pass the old value before this
    // point.
    m_newInstall = !IsGamePresent();
    m_inState1002 = false;
    Rearm(GetPollInterval());
}

void InstallOperation::Start() {
    switch (m_state.load()) {
        case kOpStateDone:
            if (!IsGamePresent()) {
                // New objects are made, so a form or progress record fetched earlier through the
                // getters is not the one used from here on.
                m_gameData->m_localRequestInfo = new LocalRequestInfo;
                m_form = new InstallForm;
                // With the URL empty, Prepare returns kMessageDeliver in the create state, so it
                // is asked for again before a create is sent.
                m_blobUrl.clear();
                m_progress = new InstallProgressInfo;
                m_cancelled = false;
                m_formAccepted = false;
            }
            m_state = kOpStateCreate;
            Schedule();
            break;
        case kOpStateCancel:
            m_state = kOpStatePoll;
            Schedule();
            break;
        case kOpStateForm:
            Schedule();
            break;
        default:
            break;
    }
}

void InstallOperation::SetBlobUrl(InstructionsDataType kind, const std::string& url) {
    if (kind != kInstallBlobUrl)
        return;
    m_blobUrl = url;
    // With a URL held, the next Prepare in the create state returns kMessageBuild and the create
    // request can go out.
    Schedule();
}

void InstallOperation::ReadForm(const ParsedData& reply) {
    // Writes into the form object that OnInstallFormReceived hands out, not into a new one.
    GetJsonInstallForm(reply.m_object, "form", m_form.get());
}

void InstallOperation::TriggerGameRefresh() {
    if (m_policyHandler)
        m_policyHandler->Trigger(PolicyKey(m_gameData->m_policyKeyName));
}

}  // namespace Agent
