// One game's state: taken over by its resource, reported when it changed.
#include "agent/messages/GameMessage.h"

#include "agent/Agent.h"
#include "agent/manager/AgentEvents.h"
#include "agent/resources/GameResource.h"

namespace Agent {

// Reads one game from its link, lets the resource compare the reply with what it has, and asks for
// delivery only when something changed. NotifyEvents then reads the resource again, not the reply,
// so the resource must be updated before the state becomes Deliver.
GameMessage::GameMessage(GameResource* resource) : m_resource(resource) {}

GameMessage::~GameMessage() = default;

// Read anew for each request, so a link changed by the game list counts from the next one built.
std::string GameMessage::GetPath() {
    return m_resource->GetLink();
}

void GameMessage::HandleResponse(int32_t, const ParsedData& reply) {
    // A scratch record: the reply is parsed here so that Update can tell it from the current data.
    Scoped<GameData> fresh = new GameData("_TEMPORARY_");
    fresh->m_serverData->m_present = true;
    ReadServerData(reply.m_object, fresh->m_serverData.get());
    std::vector<OperationLink> links;
    ReadOperationList(reply.m_object, "operations", &links);
    m_resource->SetPresent(true);
    m_state = m_resource->Update(fresh.get(), links) ? kMessageDeliver : kMessageDone;
}

void GameMessage::HandleNotFound() {
    Scoped<GameData> data = m_resource->GetData();
    // A game already known to be absent ends quietly, so repeated 404 answers do not repeat the
    // event.
    if (!data->m_serverData->m_present) {
        m_state = kMessageDone;
        return;
    }
    data->SetServerData(new ServerData);
    m_state = kMessageDeliver;
}

void GameMessage::NotifyEvents(AgentEvents& events) {
    Scoped<GameData> data = m_resource->GetData();
    const std::string& uid = m_resource->GetUid();
    if (!data->m_serverData->m_present) {
        events.OnGameNotFound(uid);
        return;
    }
    // The mark is cleared once reported, so later changes of the same game bring only OnGameData.
    if (m_resource->BecamePlayable()) {
        events.OnGamePlayable(uid);
        m_resource->ClearBecamePlayable();
    }
    events.OnGameData(uid, data);
}

}  // namespace Agent
