// Agent::BackfillOperation keeps a background download of a game's data
// going: it starts the Agent's job, follows its progress, resumes it after
// an error, starts it again when the Agent ends it, and reports all that.
#pragma once

#include <string>

#include "agent/Agent.h"
#include "agent/operations/Operation.h"

namespace Agent {

// Background-download states the Agent reports in "state".
constexpr int32_t kBackfillStateFinished = 1009;
constexpr int32_t kBackfillStateRestart = 1100;
constexpr int32_t kBackfillStateEnded = 1200;

class BackfillOperation : public Operation {
public:
    BackfillOperation(const std::string& uid, GameData* gameData, bool create);

    AgentOpType GetType() const override { return kOpBackfill; }
    const char* GetName() const override { return "backfill"; }
    std::string GetPath() const override { return "/backfill"; }
    // Nothing while the Agent lacks the game; a done download starts anew.
    int32_t Prepare() override;
    // After an error the job is resumed at its URI instead of made anew.
    void BuildCreateRequest(AgentRequest& request) override;
    void HandleCreateResponse(int32_t status, const ParsedData& reply) override;
    void HandlePollResponse(int32_t status, const ParsedData& reply) override;
    bool HandleAgentError(AgentEvents& events, const ParsedData& reply, int32_t code) override;
    void NotifyEvents(AgentEvents& events) override;
    void MarkDone() override;

    void SetBackgroundDownload(bool enabled);
    Scoped<BackfillProgressInfo> GetProgress() const { return m_progress; }
    bool GetBackgroundDownload() const { return m_backgroundDownload; }

protected:
    ~BackfillOperation() override;

private:
    Scoped<GameData> m_gameData;
    Scoped<BackfillProgressInfo> m_progress;
    bool m_backgroundDownload = true;
    OperationStatus m_lastStatus = kStatusIdle;
};

}  // namespace Agent
