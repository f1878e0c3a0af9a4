// The install-resource delete.
#include "agent/operations/DeleteInstallResourceOperation.h"

#include "agent/messages/BaseMessage.h"
#include "agent/operations/RequestText.h"

namespace Agent {

// Sends a DELETE without a body to a path fixed at construction, in which the uid is encoded as
// one path segment.
DeleteInstallResourceOperation::DeleteInstallResourceOperation(const std::string& uid, GameData*, bool create)
    : SingleRequestOperation(uid, create, true), m_targetPath("/install/" + EncodePathSegment(uid)) {}

DeleteInstallResourceOperation::~DeleteInstallResourceOperation() = default;

void DeleteInstallResourceOperation::BuildCreateRequest(AgentRequest& request) {
    SetRequest(request, "DELETE", m_targetPath, std::string());
}

// Unlike the base version, which goes back to the create state, this leaves nothing to send again.
int32_t DeleteInstallResourceOperation::Reset() {
    MarkDone();
    return kMessageDone;
}

}  // namespace Agent
