// korvanta-setup: the setup program's entry. Creates the launch manager
// from the command line, opens the window (GTK with a display, the terminal
// otherwise or with "--no-window"), starts the run with its stage handlers
// and runs the window's loop on the main thread until the run has ended.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "setup/AgentManager.h"
#include "setup/AgentStages.h"
#include "setup/LaunchManager.h"
#include "setup/MacApp.h"
#include "setup/ReplacementSetupDownload.h"
#include "setup/SetupWorker.h"
#include "setup/StartupStages.h"
#include "setup/platform/WindowFrontend.h"

// A build may fix its own public signing key (the sample bundle's program
// does); nothing at run time can change which key a download must pass.
#ifdef KV_SETUP_SIGNATURE_KEY
#include "archive/ArcFile.h"
#include KV_SETUP_SIGNATURE_KEY
#endif

using namespace Bootstrapper;

namespace {

constexpr const char kNoWindowOption[] = "--no-window";

bool HasArgument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == wanted) {
            return true;
        }
    }
    return false;
}

// The handlers of every stage over the concrete launch manager (the stage
// context knows only its LaunchContext side). The Agent stages use the
// start-up stages' worker, so they go first when the run is dropped.
struct StageHandlers {
    std::unique_ptr<StartupRun> startup;
    std::unique_ptr<AgentRun> agent;
    ~StageHandlers() { agent.reset(); }
};

std::vector<StageInstaller> StageInstallers(LaunchManager& launchManager) {
    return {
        [&launchManager](StageContext& context) -> std::shared_ptr<void> {
            auto handlers = std::make_shared<StageHandlers>();
            handlers->startup = InstallStartupStages(context, launchManager);
            handlers->agent = InstallAgentStages(context, launchManager, *handlers->startup->worker);
            return handlers;
        },
    };
}

}  // namespace

int main(int argc, char** argv) {
    // What the setup makes must not become writable by others: no write
    // rights for group or others, whatever the caller's mask was.
    umask(022);
#ifdef KV_SETUP_SIGNATURE_KEY
    if (!Korvanta::Vessa::SetDefaultSignatureKey(kBuildSignatureModulus, sizeof kBuildSignatureModulus,
                                                 kBuildSignatureExponent, sizeof kBuildSignatureExponent)) {
        std::fprintf(stderr, "This build's signing key is not a valid key.\n");
        return 1;
    }
#endif
    // A newer setup is fetched through streamed storage and checked before it runs.
    InstallReplacementSetupDownload();
    const std::vector<std::string> arguments(argv, argv + argc);
    LaunchManager* launchManager = LaunchManager::create(arguments);

    std::unique_ptr<WindowFrontend> window;
    if (!HasArgument(argc, argv, kNoWindowOption)) {
        window = MakeGtkWindow(&argc, &argv);
    }
    if (!window) {
        window = MakeTerminalWindow(stdout, STDIN_FILENO);
    }
    window->setTitle(MacApp::WindowTitle());

    int status = 0;
    {
        MacApp app(*window, launchManager, [launchManager] { return launchManager->settings().getLocale(); });
        app.init([launchManager](GuiController* gui) {
            return StartBootstrap(gui, launchManager, StageInstallers(*launchManager));
        });
        window->runLoop(app);
        app.destroy();
        status = app.exitStatus();
    }
    window.reset();
    launchManager->release();
    return status;
}
