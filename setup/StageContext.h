// StageContext: the worker thread's state of one run of the stage machine —
// the current stage, the restart kind, the flags the handlers and the
// recovery rules share — with the transition, the stage log, the dispatch
// of a stage's handler and the recovery step for a failed stage.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "setup/BootstrapStage.h"
#include "setup/BootstrapperException.h"
#include "setup/LaunchContext.h"
#include "setup/StagePlatform.h"
#include "setup/UiController.h"

namespace Bootstrapper {

class StageContext {
public:
    using Handler = std::function<void(StageContext& context)>;
    using Failure = std::unique_ptr<BootstrapperException>;

    StageContext(UiController* gui, LaunchContext* launchManager,
                 StagePlatform platform = DefaultStagePlatform());
    StageContext(const StageContext&) = delete;
    StageContext& operator=(const StageContext&) = delete;

    // The handler of a stage (0 to 14). A stage without one fails as an
    // invalid transition.
    void setHandler(int32_t stage, Handler handler);

    // Stores the stage and records it as the next report's statistics item.
    void transition(int32_t newStage);
    // Writes "Bootstrapper Stage: <name>" when the stage differs from the
    // last one logged in this process.
    void logStageChange();
    // Runs the current stage's handler; a setup exception goes to the
    // recovery step, which either moves to another stage or throws.
    void dispatchStage();
    void recoverFromError(Failure& failure);

    // The recovery rules.
    bool retryPermissionRepair(const std::string& path, bool recursive);
    void fallBackToUpdateBootstrapper(Failure& failure);
    void fallBackToExtractAgent(Failure& failure);
    void fallBackToExtractClient(Failure& failure, const std::string& path);
    void fallBackToExtractAgentAt(Failure& failure);
    void fallBackToExtractClientAt(Failure& failure);
    void recoverStartAgent(Failure& failure);
    void recoverUpdateAgent(Failure& failure);
    void recoverUpdateClient(Failure& failure);
    void recoverLaunchClient(Failure& failure);
    // The Agent's codes of a later UPDATE_AGENT or UPDATE_CLIENT failure:
    // impediments 803 and 801 end the run, update failures are replaced.
    void mapAgentError(Failure& failure);
    bool mapAgentUpdateImpediment(Failure& failure);
    void mapAgentUpdateFailure(Failure& failure);

    // Elevation is possible: not an administrator, the platform can elevate,
    // there is a launch manager and this copy was not started elevated.
    bool canElevate();
    bool isNotAdmin() { return !platform.isRunningAsAdmin(); }

    SetupLog& log() { return launchManager->log(); }

    // The stage last logged by any context of this process, -1 at start.
    static int32_t LastLoggedStage();

    UiController* gui;
    LaunchContext* launchManager;
    StagePlatform platform;
    int32_t stage = CHECK_PERMISSIONS;
    int32_t restartKind = RestartPerGameCopy;
    bool clientRunning = false;
    bool agentVerified = false;
    bool clientVerified = false;
    bool verifyAgent = false;
    bool verifyClient = false;
    bool updateAgentFailedOnce = false;
    bool updateClientFailedOnce = false;
    bool permissionRepairDone = false;
    bool patchServiceAsked = false;
    bool updateCheckAllowed = false;
    bool awaitAgentUpdate = false;
    bool updateClientViaAgent = false;
    // The Agent manager's reset of its Agent-update state (error code 0,
    // not done); set by whoever owns the Agent manager.
    std::function<void()> resetAgentUpdateState;

private:
    std::array<Handler, kHandledStageCount> m_handlers;
};

// Loops until DONE or a cancel: logs each new stage and dispatches it.
void runStageMachine(StageContext& context);

}  // namespace Bootstrapper
