// The Agent's stages: extract (and verify) the Agent, start it, wait for its
// self-update; and the services of a real run over the worker and the
// setup's Agent manager.
#include "setup/AgentStages.h"

#include "setup/AgentManager.h"
#include "setup/LaunchManager.h"
#include "setup/PlatformWords.h"
#include "setup/SetupWorker.h"

namespace Bootstrapper {
namespace {

void ExtractAgent(StageContext& context, AgentStageServices& services) {
    SetupLog& log = context.log();
    // When neither this check nor the verification applies, awaitAgentUpdate keeps the value it
    // had, and UpdateAgent goes by it two stages later.
    if (services.agentNeedsUpdate()) {
        log.writeLine("Agent needs to update. Extracting Agent.");
        services.extractAgent();
        context.awaitAgentUpdate = true;
    }
    // Runs even after a fresh extraction above, and asks for the update wait even when the first
    // pass verifies the tree. A tree that never verifies does not stop the run here: the outcome
    // is left in agentVerified and the Agent's start follows.
    if (context.verifyAgent) {
        context.awaitAgentUpdate = true;
        VerifyExtractedTree(log, "Agent", services.verifyAgent, services.extractAgent,
                            &context.agentVerified);
    }
    context.transition(START_AGENT);
}

void StartAgent(StageContext& context, AgentStageServices& services) {
    // The restart is chosen before the Agent is started, and the return keeps this pass from
    // starting it as well.
    if (!PlatformSkipsImageOptionsRestart() && context.canElevate()) {
        context.log().writeLine("Restarting to fix Image File Execution Options.");
        // Set before the transition, so the kind is known when the restart stage runs.
        context.restartKind = RestartElevated;
        context.transition(TRIGGER_RESTART);
        return;
    }
    services.startAgent();
    // Reported only after startAgent has returned; an exception from it skips both the report and
    // the transition.
    context.log().reportStatus("start_agent");
    context.transition(UPDATE_AGENT);
}

void UpdateAgent(StageContext& context, AgentStageServices& services) {
    if (context.awaitAgentUpdate) {
        services.waitForAgentUpdate(context.gui);
    }
    // After a cancel too: the loop then stops before the next stage.
    context.transition(CHECK_CLIENT);
}

}  // namespace

// Throws nothing of its own when the passes run out; the caller reads the flag, which must not be
// null. Two failed checks followed by a good one mean three verifications and two extractions.
void VerifyExtractedTree(SetupLog& log, const char* name, const std::function<bool()>& verify,
                         const std::function<void()>& extract, bool* verified) {
    log.printf("Verifying %s.", name);
    for (int32_t pass = 0; pass < kVerifyPasses; ++pass) {
        *verified = verify();
        if (*verified) {
            return;
        }
        log.printf("Extracting %s.", name);
        extract();
    }
    // The tree extracted last is not verified again.
    log.printf("Could not verify an extracted version of %s.", name);
}

// Defined here, where AgentManager is a complete type: the header only declares it, and the
// unique_ptr member needs the full type to delete it.
AgentRun::~AgentRun() = default;

// The lambdas hold the worker and the manager by reference, so both must outlive the services; the
// transport number is copied.
AgentStageServices FromRun(SetupWorker& worker, AgentManager& agentManager, int32_t transport) {
    AgentStageServices services;
    services.agentNeedsUpdate = [&worker] { return worker.agentNeedsUpdate(); };
    services.extractAgent = [&worker] { worker.extractAgent(); };
    services.verifyAgent = [&worker] { return worker.verifyAgent(); };
    services.isClientInstalled = [&worker] { return worker.isClientInstalled(); };
    services.clientNeedsUpdate = [&worker] { return worker.clientNeedsUpdate(); };
    services.extractClient = [&worker] { worker.extractClient(); };
    services.verifyClient = [&worker] { return worker.verifyClient(); };
    services.writeAgentDatabase = [&worker] { worker.writeAgentDatabase(); };
    services.startAgent = [&agentManager, transport] { agentManager.startAgent(transport); };
    services.waitForAgentUpdate = [&agentManager](UiController* ui) { agentManager.waitForAgentUpdate(ui); };
    services.isClientInstalledHere = [&agentManager] { return agentManager.isClientInstalledHere(); };
    services.isClientSessionReady = [&agentManager] { return agentManager.isClientSessionReady(); };
    services.installClient = [&agentManager](UiController* ui) { agentManager.installClient(ui); };
    services.updateClient = [&agentManager](UiController* ui) { agentManager.updateClient(ui); };
    services.installOrLaunchClient = [&agentManager](bool install, UiController* ui) {
        agentManager.installOrLaunchClient(install, ui);
    };
    return services;
}

void RegisterAgentStages(StageContext& context, AgentStageServices& services) {
    context.setHandler(EXTRACT_AGENT, [&services](StageContext& c) { ExtractAgent(c, services); });
    context.setHandler(START_AGENT, [&services](StageContext& c) { StartAgent(c, services); });
    context.setHandler(UPDATE_AGENT, [&services](StageContext& c) { UpdateAgent(c, services); });
    RegisterClientStages(context, services);
}

std::unique_ptr<AgentRun> InstallAgentStages(StageContext& context, LaunchManager& launchManager,
                                             SetupWorker& worker) {
    // On the heap, because the handlers keep a reference to run->services: handing the unique_ptr
    // to the caller leaves that address unchanged.
    auto run = std::make_unique<AgentRun>();
    run->agentManager = std::make_unique<AgentManager>(launchManager);
    run->services = FromRun(worker, *run->agentManager, launchManager.getTransport());
    RegisterAgentStages(context, run->services);
    AgentManager* agentManager = run->agentManager.get();
    // Holds the plain pointer, so it must not be called once the run has been dropped.
    context.resetAgentUpdateState = [agentManager] { agentManager->resetAgentUpdateState(); };
    return run;
}

}  // namespace Bootstrapper
