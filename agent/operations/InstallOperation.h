// Agent::InstallOperation drives the install of a game the Agent does not
// have yet, or the update of one it has: the blob URL, the job's create
// request, the install form, the progress polls and the events that follow
// the job to its end.
#pragma once

#include <cstdint>
#include <string>

#include "agent/Agent.h"
#include "agent/messages/BaseMessage.h"
#include "agent/operations/Operation.h"

namespace Agent {

// Install states the Agent reports in "state".
constexpr int32_t kInstallStateIdle = 1000;
constexpr int32_t kInstallStateUpdating = 1002;
constexpr int32_t kInstallStateNotPresentYet = 1003;
constexpr int32_t kInstallStateComplete = 1004;
constexpr int32_t kInstallStateEnded = 1200;

// What a new install reports when no blob URL can come: no request handler
// takes the question, so the create request could never be made.
constexpr int32_t kBlobUrlMissingError = kBadRequestError;
// What an install reports when the Agent asks for a form that no request
// handler can answer.
constexpr int32_t kFormUnansweredError = kBadRequestError;

class InstallOperation : public Operation {
public:
    InstallOperation(const std::string& uid, GameData* gameData, bool create);

    AgentOpType GetType() const override { return kOpInstall; }
    const char* GetName() const override { return "Update"; }
    // "/update" for a game the Agent has, else "/install".
    std::string GetPath() const override;
    bool HandleAgentError(AgentEvents& events, const ParsedData& reply, int32_t code) override;
    void HandleCreateResponse(int32_t status, const ParsedData& reply) override;
    void HandleAttachResponse(int32_t status, const ParsedData& reply) override;
    void HandleFormResponse(int32_t status, const ParsedData& reply) override;
    void HandlePollResponse(int32_t status, const ParsedData& reply) override;
    void HandleCancelResponse(int32_t status, const ParsedData& reply) override;
    void BuildCreateRequest(AgentRequest& request) override;
    void BuildFormRequest(AgentRequest& request) override;
    int32_t Prepare() override;
    void NotifyEvents(AgentEvents& events) override;
    void MarkDone() override;

    // The manager's install commands: a done operation starts over (with
    // fresh records for a game the Agent does not have), a cancel not yet
    // sent goes back to polling, a form waiting for answers is sent again.
    void Start();
    // Kind 0 is the blob URL; other kinds are not this operation's.
    void SetBlobUrl(InstructionsDataType kind, const std::string& url);
    void ReadForm(const ParsedData& reply);

    bool IsGamePresent() const { return m_gameData->m_serverData->m_present; }
    Scoped<GameData> GetGameData() const { return m_gameData; }
    Scoped<InstallForm> GetForm() const { return m_form; }
    Scoped<InstallProgressInfo> GetProgress() const { return m_progress; }
    const std::string& GetBlobUrl() const { return m_blobUrl; }
    bool IsNewInstall() const { return m_newInstall; }

protected:
    ~InstallOperation() override;

private:
    void TriggerGameRefresh();
    // The question cannot be answered: the install fails with the code.
    void FailUnanswered(AgentEvents& events, int32_t code, const char* message);

    Scoped<GameData> m_gameData;
    Scoped<InstallForm> m_form;
    Scoped<InstallProgressInfo> m_progress;
    std::string m_blobUrl;
    bool m_formAccepted = false;
    bool m_inState1002 = false;
    OperationStatus m_lastStatus = kStatusIdle;
    int32_t m_pendingState = 0;
    bool m_newInstall;
};

}  // namespace Agent
