// The version check: POST "/version", polls every 200 ms until the Agent's
// answer is in, then an hour's rest.
#include "agent/operations/VersionOperation.h"

#include "agent/Agent.h"
#include "agent/manager/AgentEvents.h"
#include "agent/messages/BaseMessage.h"
#include "agent/policies/PolicyHandler.h"

namespace Agent {
namespace {

// Runs a repeating version check against the client's server data. Prepare decides whether there
// is anything to check, a create answered with 200 switches to fast polling, and the final poll
// reply is compared with the known state. A difference triggers the game's policy entry; either
// way the check is then done and the interval goes back to an hour.
constexpr int32_t kVersionPollMs = 200;
constexpr int32_t kVersionChecked = 1004;
constexpr int32_t kVersionQuietError = 2426;

}  // namespace

VersionOperation::VersionOperation(const std::string& uid, GameData* gameData, bool create)
    : Operation(uid, create, true), m_gameData(gameData) {}

VersionOperation::~VersionOperation() = default;

int32_t VersionOperation::Prepare() {
    const ServerData& server = *m_gameData->m_serverData;
    // Ends the run without sending; the operation's state is untouched, so a later due time tests
    // again.
    if (!server.m_present || server.m_updateMethod == 2)
        return kMessageDone;
    // Only a done check returns to create. One that is still polling keeps its state and sends the
    // next poll.
    if (m_state == kOpStateDone)
        m_state = kOpStateCreate;
    return kMessageBuild;
}

void VersionOperation::HandleCreateResponse(int32_t status, const ParsedData& reply) {
    // The state stays at create, so the next run sends the create again.
    if (status != 200)
        return;
    m_state = kOpStatePoll;
    Rearm(kVersionPollMs);
    TakeResponseUri(reply);
}

void VersionOperation::HandlePollResponse(int32_t, const ParsedData& reply) {
    int32_t state = 0;
    if (!GetJsonInt(reply.m_object, "state", &state) || state != kVersionChecked)
        return;
    // Members absent from the reply count as false or empty, and so differ from a known true or a
    // known version.
    bool playable = false;
    bool needsRebase = false;
    std::string localVersion;
    GetJsonBool(reply.m_object, "playable", &playable);
    GetJsonBool(reply.m_object, "needs_rebase", &needsRebase);
    GetJsonString(reply.m_object, "local_version", &localVersion);
    const ServerData& server = *m_gameData->m_serverData;
    if (playable != server.m_playable || localVersion != server.m_localVersion ||
        needsRebase != server.m_needsRebase) {
        // A difference marks the operation as changed only when the game isn't playable, but the
        // game's entry is triggered in both cases.
        m_changed = !playable;
        if (m_policyHandler)
            m_policyHandler->Trigger(PolicyKey(m_gameData->m_policyKeyName));
    }
    MarkDone();
    // Without this the 200 ms interval would stay, and as Prepare restarts a done check, a new one
    // would begin at almost every due time.
    Rearm(GetPollInterval());
}

bool VersionOperation::HandleAgentError(AgentEvents&, const ParsedData&, int32_t code) {
    // For other codes, false lets OperationMessage::HandleError raise the event and mark the
    // operation done.
    if (code != kVersionQuietError)
        return false;
    MarkDone();
    return true;
}

void VersionOperation::NotifyEvents(AgentEvents& events) {
    events.OnVersion(m_uid, m_gameData->m_serverData->m_currentVersion);
}

}  // namespace Agent
