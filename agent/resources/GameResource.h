// Agent::GameResource, the client's record of one game uid: its game data,
// its link on the Agent and its operations (at most one per kind), each
// registered as an entry of the shared policy handler.
#pragma once

#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/operations/Operation.h"
#include "agent/policies/PolicyKey.h"
#include "core/lock/Mutex.h"
#include "core/memory/RefCounted.h"

class PolicyHandler;

namespace Agent {

class GameResource : public Korvanta::Lock::RefCounted {
public:
    // Makes the game data and the version operation, armed hourly and due at once.
    GameResource(const std::string& uid, PolicyHandler* policyHandler);

    const std::string& GetUid() const { return m_uid; }
    // The policy key of the game's data: "game data <uid>".
    PolicyKey GetGameData();
    Scoped<GameData> GetData() const { return m_gameData; }

    Scoped<Operation> FindOperation(AgentOpType type, bool lock);
    Scoped<Operation> FindOperationLocked(AgentOpType type) { return FindOperation(type, true); }
    // A new operation of the kind, not registered.
    Scoped<Operation> CreateOperation(AgentOpType type, bool create);
    // The kind's operation; a new one is registered with a new policy, due at once.
    Scoped<Operation> GetOrCreateOperation(AgentOpType type, bool create);
    Scoped<Operation> GetOperation(AgentOpType type) { return GetOrCreateOperation(type, true); }
    // The operations in order of creation.
    std::vector<Scoped<Operation>> GetOperations();

    // Takes over a fresh state read by the game message; true when it changed.
    bool Update(GameData* fresh, const std::vector<OperationLink>& links);
    void SetPresent(bool present);
    void SetLocalRequestInfo(const Scoped<LocalRequestInfo>& info);
    void SetGameOptions(const JsonValue& options);
    void StopConflictingOperations(AgentOpType type);
    void StopOperations();
    bool SetLink(const std::string& link);
    std::string GetLink();

    bool BecamePlayable() const { return m_becamePlayable; }
    void ClearBecamePlayable() { m_becamePlayable = false; }

private:
    ~GameResource() override;

    void TriggerInstall();

    const std::string m_uid;
    bool m_becamePlayable = false;
    Korvanta::Lock::RecursiveMutex m_lock;
    std::string m_link;
    std::vector<Scoped<Operation>> m_operations;
    Scoped<PolicyHandler> m_policyHandler;
    Scoped<GameData> m_gameData;
};

// The kind a name of the Agent's "operations" list stands for (case counts).
AgentOpType OperationTypeFromName(const std::string& name);
// The member's array of one-member objects into links; see the definition.
bool ReadOperationList(const JsonValue& object, const char* name, std::vector<OperationLink>* list);

// Builds the operation of a kind for CreateOperation; null leaves the kind
// to the built-in table. Tests replace it to drive operations of their own.
using OperationMaker = Operation* (*)(AgentOpType type, const std::string& uid, GameData* gameData,
                                      bool create);
// Answers the maker that was in use; null puts the built-in table back.
OperationMaker SetOperationMaker(OperationMaker maker);

}  // namespace Agent
