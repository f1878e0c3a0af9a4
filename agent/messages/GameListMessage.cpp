// The game list: members with a "link" name a game; the rest are skipped.
#include "agent/messages/GameListMessage.h"

#include "agent/Agent.h"
#include "agent/resources/GameResource.h"

namespace Agent {

void GameListMessage::HandleResponse(int32_t, const ParsedData& reply) {
    m_uids.clear();
    for (const std::string& name : reply.m_keyOrder) {
        std::string link;
        if (!GetMemberLink(reply.m_object, name.c_str(), &link))
            continue;
        m_uids.push_back(name);
        if (Scoped<GameResource> resource = m_manager->GetGameResource(name))
            resource->SetLink(link);
    }
    m_state = kMessageDeliver;
}

}  // namespace Agent
