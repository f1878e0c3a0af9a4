// The Client's stages: decide what the Client needs, extract (and verify)
// it with its ".agent.db", register its folder with the Agent, have the
// Agent update it, and have the Agent install or launch it.
#include "setup/AgentStages.h"

namespace Bootstrapper {
namespace {

// Runs the Client's part of the stage machine: each handler does its work through the
// AgentStageServices and then names its successor with context.transition. The full path is check,
// extract, install, update, launch and DONE; the check can also jump straight to update or launch.
// State passes between stages in the context, such as updateClientViaAgent, which the extract
// stage sets and the update stage reads.
constexpr int32_t kLaunchProgressStage = 7;

void CheckClient(StageContext& context, AgentStageServices& services) {
    // Either half is enough: a Client that needs no update is still sent to extraction when it is
    // not installed here.
    if ((services.isClientInstalled() && services.clientNeedsUpdate()) || !services.isClientInstalledHere()) {
        context.transition(EXTRACT_CLIENT);
        return;
    }
    if (services.isClientSessionReady()) {
        context.clientRunning = true;
        context.transition(LAUNCH_CLIENT);
        return;
    }
    context.transition(UPDATE_CLIENT);
}

void ExtractClient(StageContext& context, AgentStageServices& services) {
    SetupLog& log = context.log();
    if (services.clientNeedsUpdate()) {
        log.writeLine("Client needs to update. Extracting Client.");
        // Before the extraction, unlike the Agent's flag.
        context.updateClientViaAgent = true;
        services.extractClient();
    }
    // Runs even when nothing was extracted above, and asks for the Agent's update whatever
    // clientNeedsUpdate said.
    if (context.verifyClient) {
        context.updateClientViaAgent = true;
        VerifyExtractedTree(log, "Client", services.verifyClient, services.extractClient,
                            &context.clientVerified);
    }
    services.writeAgentDatabase();
    context.transition(INSTALL_CLIENT);
}

void InstallClient(StageContext& context, AgentStageServices& services) {
    services.installClient(context.gui);
    context.transition(UPDATE_CLIENT);
}

void UpdateClient(StageContext& context, AgentStageServices& services) {
    // With the flag unset the stage does nothing but move on; CheckClient's direct path here does
    // not set it.
    if (context.updateClientViaAgent) {
        services.updateClient(context.gui);
    }
    context.transition(LAUNCH_CLIENT);
}

void LaunchClient(StageContext& context, AgentStageServices& services) {
    context.gui->setProgress(kLaunchProgressStage, 0.0f);
    const bool setupMode = context.launchManager && context.launchManager->runMode() != kRunNormal;
    services.installOrLaunchClient(setupMode, context.gui);
    context.gui->setProgress(kLaunchProgressStage, 1.0f);
    context.log().reportStatus("launch_client");
    context.transition(DONE);
}

}  // namespace

// The handlers hold services by reference, so it must outlive them; the context comes in with each
// call.
void RegisterClientStages(StageContext& context, AgentStageServices& services) {
    context.setHandler(CHECK_CLIENT, [&services](StageContext& c) { CheckClient(c, services); });
    context.setHandler(EXTRACT_CLIENT, [&services](StageContext& c) { ExtractClient(c, services); });
    context.setHandler(INSTALL_CLIENT, [&services](StageContext& c) { InstallClient(c, services); });
    context.setHandler(UPDATE_CLIENT, [&services](StageContext& c) { UpdateClient(c, services); });
    context.setHandler(LAUNCH_CLIENT, [&services](StageContext& c) { LaunchClient(c, services); });
}

}  // namespace Bootstrapper
