// The manager's game table, keyed by uid without regard to letter case, and
// its table of request handlers, one per uid.
#include <mutex>

#include "agent/manager/AgentManagerImpl.h"
#include "agent/messages/GameMessage.h"
#include "agent/resources/GameResource.h"

namespace Agent {
namespace {

// Keeps the games and the request handlers in two tables, each under its own lock. GetGameResource
// is the one place that creates a game, together with the policy that polls it, and the operation
// lookups go through it; FindGameResource only looks. RegisterRequestHandler takes the games lock
// while it holds the handlers lock, so code that holds the games lock must not ask for the
// handlers lock.
constexpr uint32_t kGameDataIntervalMs = 60000;

using Hold = std::lock_guard<Korvanta::Lock::RecursiveMutex>;

}  // namespace

// Creates the game on first use. The lock is held from the lookup to the return, so two threads
// asking for the same new uid get one resource and one policy.
Scoped<GameResource> AgentManagerImpl::GetGameResource(const std::string& uid) {
    Hold hold(m_gamesLock);
    // The subscript inserts an empty slot for a new key; the lines below fill it through this
    // reference.
    Scoped<GameResource>& slot = m_games[PolicyKey(uid)];
    if (slot)
        return slot;
    slot = new GameResource(uid, m_policyHandler.get());
    // The message holds a Scoped handle to the resource and is polled once a minute.
    Scoped<BaseMessage> message = new GameMessage(slot.get());
    m_policyHandler->Add(slot->GetGameData(), new Policy(message.get(), kGameDataIntervalMs));
    return slot;
}

// Returns null for an unknown uid and leaves the table as it was.
Scoped<GameResource> AgentManagerImpl::FindGameResource(const std::string& uid) {
    Hold hold(m_gamesLock);
    auto it = m_games.find(PolicyKey(uid));
    return it == m_games.end() ? nullptr : it->second;
}

bool AgentManagerImpl::SetGameLink(const std::string& uid, const std::string& link) {
    return GetGameResource(uid)->SetLink(link);
}

// Hands out a copy, so callers can stop operations on the games without holding the lock. Empty
// slots and the client's own uid are left out.
std::vector<Scoped<GameResource>> AgentManagerImpl::GamesOtherThanClient() {
    std::vector<Scoped<GameResource>> games;
    Hold hold(m_gamesLock);
    for (const auto& [key, resource] : m_games)
        if (resource && !IsClientUid(resource->GetUid()))
            games.push_back(resource);
    return games;
}

void AgentManagerImpl::StopConflictingOperations(AgentOpType type) {
    for (const Scoped<GameResource>& resource : GamesOtherThanClient())
        resource->StopConflictingOperations(type);
}

void AgentManagerImpl::StopAllOperations() {
    for (const Scoped<GameResource>& resource : GamesOtherThanClient()) resource->StopOperations();
}

// Creates the game if need be, so a mere question for an operation also starts the polling of that
// uid.
Scoped<Operation> AgentManagerImpl::GetOperation(const std::string& uid, AgentOpType type) {
    return GetGameResource(uid)->GetOperation(type);
}

Scoped<Policy> AgentManagerImpl::FindPolicy(const PolicyKey& key) {
    return m_policyHandler->Find(key);
}

// Refuses a uid that already has a handler or whose game the Agent reports as present. On success
// the install from the handler's blob is requested at once.
bool AgentManagerImpl::RegisterRequestHandler(LocalRequestHandler* handler) {
    std::string uid = handler->GetUid();
    {
        Hold hold(m_handlersLock);
        if (m_requestHandlers.count(uid))
            return false;
        // Find rather than Get: a refused registration must not leave a new game behind.
        Scoped<GameResource> resource = FindGameResource(uid);
        if (resource && resource->GetData()->m_serverData->m_present)
            return false;
        m_requestHandlers[uid] = handler;
    }
    // Called after the lock is released, so the handler's own code does not hold up other users of
    // the table.
    handler->OnRegistered();
    InstallGameFromBlob(handler->GetUid(), handler->GetBlobUrl());
    return true;
}

void AgentManagerImpl::UnregisterRequestHandler(LocalRequestHandler* handler) {
    std::string uid = handler->GetUid();
    Hold hold(m_handlersLock);
    auto it = m_requestHandlers.find(uid);
    // Compares the pointer too: if handler B was refused because A holds the uid, unregistering B
    // leaves A in place.
    if (it != m_requestHandlers.end() && it->second == handler)
        m_requestHandlers.erase(it);
}

LocalRequestHandler* AgentManagerImpl::FindRequestHandler(const std::string& uid) {
    Hold hold(m_handlersLock);
    auto it = m_requestHandlers.find(uid);
    return it == m_requestHandlers.end() ? nullptr : it->second;
}

}  // namespace Agent
