// The shortcut request.
#include "agent/operations/CreateShortcutOperation.h"

#include "agent/operations/RequestText.h"

namespace Agent {

// Builds one POST whose JSON body carries the uid and the title held at that moment, so SetTitle
// has to run before the request is built.
CreateShortcutOperation::CreateShortcutOperation(const std::string& uid, GameData*, bool create)
    : SingleRequestOperation(uid, create, true) {}

CreateShortcutOperation::~CreateShortcutOperation() = default;

void CreateShortcutOperation::BuildCreateRequest(AgentRequest& request) {
    SetRequest(request, "POST", RequestPath(), WriteSingleLineObject({{"uid", m_uid}, {"title", m_title}}));
}

}  // namespace Agent
