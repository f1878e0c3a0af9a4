// The uninstall request and what the client forgets after it.
#include "agent/operations/UninstallOperation.h"

#include "agent/manager/AgentEvents.h"
#include "agent/messages/BaseMessage.h"
#include "agent/operations/RequestText.h"

namespace Agent {

// Deletes a game through the Agent and then drops the client's records of it. A 200 to the DELETE
// and a 404 both lead to the done state and ForgetGame, after which NotifyEvents can report the
// game as not found.
UninstallOperation::UninstallOperation(const std::string& uid, GameData* gameData, bool create)
    : Operation(uid, create, true), m_targetPath("/game/" + EncodePathSegment(uid)), m_gameData(gameData) {}

UninstallOperation::~UninstallOperation() = default;

void UninstallOperation::BuildCreateRequest(AgentRequest& request) {
    SetRequest(request, "DELETE", m_targetPath, std::string());
}

void UninstallOperation::HandleCreateResponse(int32_t status, const ParsedData&) {
    // Any other status keeps the state and the game's records, though the operation is still
    // marked as changed.
    if (status == 200) {
        m_state = kOpStateDone;
        ForgetGame();
    }
    m_changed = true;
}

int32_t UninstallOperation::Reset() {
    m_state = kOpStateDone;
    ForgetGame();
    // Goes to delivery instead of back to create, so that NotifyEvents runs for this 404.
    return kMessageDeliver;
}

void UninstallOperation::ForgetGame() {
    m_gameData->m_localRequestInfo = new LocalRequestInfo;
    m_gameData->SetServerData(new ServerData);
}

void UninstallOperation::NotifyEvents(AgentEvents& events) {
    // If newer server data shows the game as present again, no event is raised.
    if (m_state == kOpStateDone && !m_gameData->m_serverData->m_present)
        events.OnGameNotFound(m_uid);
}

}  // namespace Agent
