// The stage machine's loop: transitions, the stage log, and the dispatch
// of a stage's handler with its failures handed to the recovery step.
#include "setup/StageContext.h"

#include <atomic>
#include <string>

#include "core/string/Printf.h"
#include "setup/SetupTesting.h"

namespace Bootstrapper {
namespace {

// Written by the worker only; atomic so that a test's reset is safe.
std::atomic<int32_t> g_lastLoggedStage{-1};

// What support needs to tell the failures apart (a damaged tome from a
// network fault): the stage, the error's code and title, and the message
// or the Agent's value it carries.
void LogFailure(SetupLog& log, int32_t stage, const BootstrapperException& failure) {
    std::string detail;
    if (const auto* withMessage = dynamic_cast<const BootstrapperExceptionStr*>(&failure)) {
        detail = withMessage->message();
    } else if (const auto* withValue = dynamic_cast<const BootstrapperExceptionInt*>(&failure)) {
        detail = "value " + std::to_string(withValue->value());
    }
    const std::string title = failure.title();
    if (!detail.empty() && title.find(detail) == std::string::npos) {
        detail = " (" + detail + ")";
    } else {
        detail.clear();
    }
    log.printf("Stage %s failed with %s: %s%s", StageName(stage), failure.errorEntry().code, title.c_str(),
               detail.c_str());
}

}  // namespace

StageContext::StageContext(UiController* gui_, LaunchContext* launchManager_, StagePlatform platform_)
    : gui(gui_), launchManager(launchManager_), platform(std::move(platform_)) {
    if (launchManager) {
        const bool setupMode = launchManager->runMode() != kRunNormal;
        updateCheckAllowed = launchManager->isForceUpdate() || !launchManager->mfilUrl().empty() ||
                             (!launchManager->isSpawned() && setupMode);
        awaitAgentUpdate = setupMode;
        updateClientViaAgent = setupMode;
    }
}

void StageContext::setHandler(int32_t index, Handler handler) {
    if (index >= 0 && index < kHandledStageCount) {
        m_handlers[static_cast<size_t>(index)] = std::move(handler);
    }
}

void StageContext::transition(int32_t newStage) {
    stage = newStage;
    if (launchManager) {
        log().reportStage(stage);
    }
}

int32_t StageContext::LastLoggedStage() {
    return g_lastLoggedStage.load();
}

void ResetLastLoggedStageForTesting() {
    g_lastLoggedStage.store(-1);
}

void StageContext::logStageChange() {
    if (stage == g_lastLoggedStage.load()) {
        return;
    }
    g_lastLoggedStage.store(stage);
    if (launchManager) {
        char line[Korvanta::String::kPrintf1024Size];
        Korvanta::String::SPrintf1024(line, "Bootstrapper Stage: %s", StageName(stage));
        log().writeLine(line);
    }
}

bool StageContext::canElevate() {
    return launchManager && isNotAdmin() && platform.supportsElevation() && !launchManager->isElevated();
}

void StageContext::dispatchStage() {
    Failure failure;
    try {
        const Handler* handler =
            stage >= 0 && stage < kHandledStageCount ? &m_handlers[static_cast<size_t>(stage)] : nullptr;
        if (!handler || !*handler) {
            char message[Korvanta::String::kPrintf1024Size];
            Korvanta::String::SPrintf1024(message, "Invalid transition state: %d", stage);
            throw BootstrapperExceptionStr(message);
        }
        (*handler)(*this);
        return;
    } catch (const ClientInstallFailedException&) {
        // The one failure the Agent manager reports without its own class.
        failure = std::make_unique<BootstrapperException>();
    } catch (const BootstrapperException& caught) {
        failure = caught.clone();
    }
    if (launchManager) {
        LogFailure(log(), stage, *failure);
    }
    recoverFromError(failure);
}

void runStageMachine(StageContext& context) {
    if (!context.gui) {
        return;
    }
    while (context.stage != DONE) {
        if (context.gui->isCancelled()) {
            break;
        }
        context.logStageChange();
        context.dispatchStage();
    }
}

}  // namespace Bootstrapper
