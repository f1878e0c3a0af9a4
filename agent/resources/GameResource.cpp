// A game's record: its operations, their policy entries, and what a fresh
// game state from the Agent changes in it.
#include "agent/resources/GameResource.h"

#include <mutex>

#include "agent/operations/OperationMessage.h"
#include "agent/operations/RequestText.h"
#include "agent/policies/PolicyHandler.h"

namespace Agent {
namespace {

// One hour: 60 × 60 × 1000 ms.
constexpr int32_t kVersionPollMs = 3600000;

}  // namespace

GameResource::GameResource(const std::string& uid, PolicyHandler* policyHandler)
    : m_uid(uid),
      m_link("/game/" + EncodePathSegment(uid)),
      m_policyHandler(policyHandler),
      m_gameData(new GameData(uid)) {
    // The operation and its entry must exist before the next two calls, because the handler does
    // nothing for a key with an empty slot.
    Scoped<Operation> version = GetOrCreateOperation(kOpVersion, true);
    // GetOrCreateOperation registers entries with the longest interval, so the version poll gets
    // its own here.
    m_policyHandler->SetInterval(version->GetPolicyKey(), kVersionPollMs);
    m_policyHandler->Trigger(version->GetPolicyKey());
}

GameResource::~GameResource() = default;

PolicyKey GameResource::GetGameData() {
    // Makes an empty record when there is none, so the key can be formed in either case.
    if (!m_gameData)
        m_gameData = new GameData(m_uid);
    return PolicyKey(m_gameData->m_policyKeyName);
}

Scoped<Operation> GameResource::FindOperation(AgentOpType type, bool lock) {
    // Deferred, so the lock is taken only on request; GetOrCreateOperation passes false because it
    // already holds it. The destructor unlocks only what was locked.
    std::unique_lock<Korvanta::Lock::RecursiveMutex> hold(m_lock, std::defer_lock);
    if (lock)
        hold.lock();
    for (const Scoped<Operation>& operation : m_operations)
        if (operation->StandsFor(type))
            return operation;
    return nullptr;
}

Scoped<Operation> GameResource::GetOrCreateOperation(AgentOpType type, bool create) {
    // Held across the search and the insertion, so two threads asking for the same type cannot
    // both create an operation.
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    if (Scoped<Operation> found = FindOperation(type, false))
        return found;
    Scoped<Operation> operation = CreateOperation(type, create);
    m_operations.push_back(operation);
    // The handler is set before Add, because Add wakes the policy thread, which may then pick up
    // the entry.
    operation->SetPolicyHandler(m_policyHandler.get());
    Scoped<BaseMessage> message = new OperationMessage(operation.get());
    // 0xFFFFFFFF ms is about 49.7 days, so in practice the entry runs when it is triggered, unless
    // SetInterval shortens it as the constructor does for the version.
    m_policyHandler->Add(operation->GetPolicyKey(), new Policy(message.get(), 0xFFFFFFFFu));
    return operation;
}

std::vector<Scoped<Operation>> GameResource::GetOperations() {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    // Returns a copy whose counted pointers keep the operations alive, so the caller can walk it
    // without the lock.
    return m_operations;
}

bool GameResource::Update(GameData* fresh, const std::vector<OperationLink>& links) {
    // Counts only after an earlier state was read, so a game that is playable in its first reply
    // has not "become" playable. SetPlayable stands last because it writes, and the whole test
    // must precede UpdateServerData, which may replace the state it looks at.
    bool becamePlayable = m_gameData->m_serverData->m_readMark && fresh->m_serverData->m_playable &&
                          m_gameData->SetPlayable(true);
    m_becamePlayable = becamePlayable;
    bool changed = m_gameData->UpdateServerData(fresh->m_serverData.get());
    for (const OperationLink& link : links) {
        // A link to an operation not yet known creates it, with its policy entry, before its
        // address is stored.
        Scoped<Operation> operation = GetOrCreateOperation(OperationTypeFromName(link.m_name), false);
        if (operation->GetResponseUri() != link.m_uri) {
            operation->SetResponseUri(link.m_uri);
            changed = true;
        }
    }
    // becamePlayable is needed here: SetPlayable has already set the flag in the old state, so if
    // that was the only difference, the two states compared equal and changed is false.
    return changed || becamePlayable;
}

void GameResource::SetPresent(bool present) {
    bool changed = m_gameData->SetPresent(present);
    // Only the step from absent to present schedules the version operation, and only once a state
    // has been read; 2 is the update method's unread value.
    if (changed && present && m_gameData->m_serverData->m_updateMethod != 2)
        GetOrCreateOperation(kOpVersion, true)->Schedule();
}

void GameResource::SetLocalRequestInfo(const Scoped<LocalRequestInfo>& info) {
    // Stored before the install is triggered, since the policy thread may run it at once and
    // should find the new answers.
    m_gameData->m_localRequestInfo = info;
    TriggerInstall();
}

void GameResource::TriggerInstall() {
    Scoped<Operation> install = GetOrCreateOperation(kOpInstall, true);
    m_policyHandler->Trigger(install->GetPolicyKey());
}

void GameResource::StopConflictingOperations(AgentOpType type) {
    // Installing and playing are the two kinds that stop a backfill; for other types nothing is
    // stopped.
    if (type != kOpInstall && type != kOpGameSession)
        return;
    for (const Scoped<Operation>& operation : m_operations)
        if (operation->GetType() == kOpBackfill)
            operation->Stop();
}

void GameResource::StopOperations() {
    // Operations that declare themselves exempt keep running; the others are stopped but stay in
    // the list.
    for (const Scoped<Operation>& operation : m_operations)
        if (!operation->IsStopExempt())
            operation->Stop();
}

bool GameResource::SetLink(const std::string& link) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    // Compared and replaced under one lock, so of two threads setting the same new link only one
    // is told that it changed.
    if (link == m_link)
        return false;
    m_link = link;
    return true;
}

std::string GameResource::GetLink() {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    // The returned copy is made before the lock is released, so another thread's SetLink cannot
    // alter it midway.
    return m_link;
}

}  // namespace Agent
