// Agent::ExecuteOperation launches game sessions through the Agent, one
// queued launch per pass, and follows the running sessions until none is
// left.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/operations/Operation.h"

namespace Agent {

class ExecuteOperation : public Operation {
public:
    // The game data is not kept.
    ExecuteOperation(const std::string& uid, GameData* gameData, bool create);

    AgentOpType GetType() const override { return kOpGameSession; }
    const char* GetName() const override { return "Execute"; }
    std::string GetPath() const override { return "/gamesession"; }
    // A create with no launch queued has nothing to send: the operation ends.
    int32_t Prepare() override;
    // Sends the first queued launch and takes it off the queue.
    void BuildCreateRequest(AgentRequest& request) override;
    void HandleCreateResponse(int32_t status, const ParsedData& reply) override;
    void HandleAttachResponse(int32_t status, const ParsedData& reply) override;
    void HandlePollResponse(int32_t status, const ParsedData& reply) override;
    // The Agent no longer knows the sessions: done, and delivered.
    int32_t Reset() override;
    // A refused launch has already left the queue; with none left there is
    // nothing to send again, and the operation ends instead.
    bool Retry() override;
    void NotifyEvents(AgentEvents& events) override;

    void AddSession(const std::vector<std::string>& arguments, bool run64Bit);
    void StartIfPending();
    // The reply's sessions with a pid above 0 replace the known ones.
    void ReadSessions(const ParsedData& reply);

    const std::vector<Scoped<GameSession>>& GetSessions() const { return m_sessions; }
    size_t QueuedLaunches() const { return m_launchQueue.size(); }

protected:
    ~ExecuteOperation() override;

private:
    std::vector<Scoped<GameSession>> m_sessions;
    std::deque<Scoped<GameSession>> m_launchQueue;
};

}  // namespace Agent
