// The event-to-listener mapping. Each call object holds copies of the
// arguments, so a listener sees values fixed when the event was raised.
#include "agent/manager/AgentEventFanOut.h"

namespace Agent {

using L = AgentListener;

// Errors are not filtered: there is no IsClientProduct test here, so listeners also hear of errors
// that concern client products.
void AgentEventFanOut::OnError(const AgentErrorData& data) {
    m_listeners->FireEvent([data](L* l) { l->OnError(data); });
}

void AgentEventFanOut::OnErrorCleared(const std::string& uid, int32_t code) {
    m_listeners->FireEvent([uid, code](L* l) { l->OnErrorCleared(uid, code); });
}

// The capture copies the Scoped handle, not the record behind it, so the record stays alive as
// long as the call object does.
void AgentEventFanOut::OnInstallProgress(const std::string& uid, const Scoped<InstallProgressInfo>& info) {
    m_listeners->FireEvent([uid, info](L* l) { l->OnInstallProgress(uid, info); });
}

void AgentEventFanOut::OnBackfillProgress(const std::string& uid, const Scoped<BackfillProgressInfo>& info) {
    m_listeners->FireEvent([uid, info](L* l) { l->OnBackfillProgress(uid, info); });
}

void AgentEventFanOut::OnGameData(const std::string& uid, const Scoped<GameData>& data) {
    m_listeners->FireEvent([uid, data](L* l) { l->OnGameData(uid, data); });
}

void AgentEventFanOut::OnGamePlayable(const std::string& uid) {
    // Returning before FireEvent means a client product raises no event at all here, not an event
    // with different arguments.
    if (IsClientProduct(uid))
        return;
    m_listeners->FireEvent([uid](L* l) { l->OnGamePlayable(uid); });
}

void AgentEventFanOut::OnVersion(const std::string& uid, const std::string& version) {
    if (IsClientProduct(uid))
        return;
    m_listeners->FireEvent([uid, version](L* l) { l->OnVersion(uid, version); });
}

void AgentEventFanOut::OnInstallFormAccepted(const std::string& uid) {
    // The uid's handler, if there is one, is told before the listeners' call is raised; without a
    // handler the listeners are still told.
    if (LocalRequestHandler* handler = FindRequestHandler(uid))
        handler->OnInstallFormAccepted();
    m_listeners->FireEvent([uid](L* l) { l->OnInstallFormAccepted(uid); });
}

// Unfiltered, so a listener must expect statuses for client products here, although it gets no
// OnInstallStarted for them.
void AgentEventFanOut::OnOperationStatus(const std::string& uid, AgentOpType type, OperationStatus status) {
    m_listeners->FireEvent([uid, type, status](L* l) { l->OnOperationStatus(uid, type, status); });
}

void AgentEventFanOut::OnInstallStarted(const std::string& uid, bool newInstall) {
    if (IsClientProduct(uid))
        return;
    m_listeners->FireEvent([uid, newInstall](L* l) { l->OnInstallStarted(uid, newInstall); });
}

void AgentEventFanOut::OnInstallComplete(const std::string& uid, const std::string& version,
                                         bool newInstall) {
    // This test has to stay ahead of the IsClientProduct one, which would swallow the event for a
    // uid that satisfies both.
    if (IsClientUid(uid)) {
        // The uid is not captured: listeners receive what GetClientUid() returns when the call
        // object runs, along with the version.
        m_listeners->FireEvent([version](L* l) { l->OnClientInstallComplete(GetClientUid(), version); });
        return;
    }
    if (IsClientProduct(uid))
        return;
    // The version is dropped for games, as this listener event has no parameter for it; OnVersion
    // is the event that carries one.
    m_listeners->FireEvent([uid, newInstall](L* l) { l->OnInstallComplete(uid, newInstall); });
}

void AgentEventFanOut::OnInstallFailed(const std::string& uid, bool newInstall) {
    if (IsClientProduct(uid))
        return;
    m_listeners->FireEvent([uid, newInstall](L* l) { l->OnInstallFailed(uid, newInstall); });
}

void AgentEventFanOut::OnInstallStateExited(const std::string& uid) {
    if (IsClientProduct(uid))
        return;
    m_listeners->FireEvent([uid](L* l) { l->OnInstallStateExited(uid); });
}

void AgentEventFanOut::OnBackfillStarted(const std::string& uid) {
    if (IsClientProduct(uid))
        return;
    m_listeners->FireEvent([uid](L* l) { l->OnBackfillStarted(uid); });
}

void AgentEventFanOut::OnBackfillComplete(const std::string& uid) {
    if (IsClientProduct(uid))
        return;
    m_listeners->FireEvent([uid](L* l) { l->OnBackfillComplete(uid); });
}

void AgentEventFanOut::OnInstallFormReceived(const std::string& uid, const Scoped<InstallForm>& form) {
    // The form goes to the handler alone. With no handler registered it is dropped, and no
    // listener learns that it came.
    if (LocalRequestHandler* handler = FindRequestHandler(uid))
        handler->OnInstallFormReceived(form);
}

void AgentEventFanOut::OnBlobUrlRequired(const std::string& uid) {
    // Without a handler the request ends here unanswered and without an error, so a caller that
    // needs to know must ask HasRequestHandler.
    if (LocalRequestHandler* handler = FindRequestHandler(uid))
        handler->OnBlobUrlRequired(uid);
}

void AgentEventFanOut::OnGameNotFound(const std::string& uid) {
    m_listeners->FireEvent([uid](L* l) { l->OnGameNotFound(uid); });
}

// The whole vector is copied into the call object, so the caller may change or free its own list
// afterwards.
void AgentEventFanOut::OnGameList(const std::vector<std::string>& uids) {
    m_listeners->FireEvent([uids](L* l) { l->OnGameList(uids); });
}

}  // namespace Agent
