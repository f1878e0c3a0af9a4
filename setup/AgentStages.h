// The stage handlers that bring the Agent and the Client up to date: extract
// and start the Agent and wait for its self-update (stages 5 to 7), then
// check, extract, register, update and launch the Client (stages 8 to 12).
// The file work is the setup worker's, everything said to the Agent goes
// through the setup's Agent manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "setup/StageContext.h"

namespace Bootstrapper {

class AgentManager;
class LaunchManager;
class SetupWorker;

// What the handlers call; FromRun fills it for a real run, tests fill it
// themselves.
struct AgentStageServices {
    // The setup worker.
    std::function<bool()> agentNeedsUpdate;
    std::function<void()> extractAgent;
    std::function<bool()> verifyAgent;
    std::function<bool()> isClientInstalled;
    std::function<bool()> clientNeedsUpdate;
    std::function<void()> extractClient;
    std::function<bool()> verifyClient;
    std::function<void()> writeAgentDatabase;
    // The Agent manager; startAgent carries the "--transport" value.
    std::function<void()> startAgent;
    std::function<void(UiController* ui)> waitForAgentUpdate;
    std::function<bool()> isClientInstalledHere;
    std::function<bool()> isClientSessionReady;
    std::function<void(UiController* ui)> installClient;
    std::function<void(UiController* ui)> updateClient;
    std::function<void(bool install, UiController* ui)> installOrLaunchClient;
};

// Up to four passes: verify the extracted tree, else extract it again. The
// tree extracted last is not verified. The flag holds each pass's answer.
constexpr int32_t kVerifyPasses = 4;
void VerifyExtractedTree(SetupLog& log, const char* name, const std::function<bool()>& verify,
                         const std::function<void()>& extract, bool* verified);

AgentStageServices FromRun(SetupWorker& worker, AgentManager& agentManager, int32_t transport);

// Registers the handlers of stages 5 to 12 on the context. The services
// must outlive the context's run.
void RegisterAgentStages(StageContext& context, AgentStageServices& services);
// Stages 8 to 12 alone (RegisterAgentStages calls it).
void RegisterClientStages(StageContext& context, AgentStageServices& services);

// The Agent manager and the services of a real run, registered on its
// context (with the context's Agent-update reset); kept by whoever owns the
// context until the stage machine has ended, and dropped before the
// worker it uses.
struct AgentRun {
    std::unique_ptr<AgentManager> agentManager;
    AgentStageServices services;
    ~AgentRun();
};
std::unique_ptr<AgentRun> InstallAgentStages(StageContext& context, LaunchManager& launchManager,
                                             SetupWorker& worker);

}  // namespace Bootstrapper
