// Bootstrap: owns the "Setup Worker Thread" and the StageContext of the run.
// Its run checks the bundle path, picks the first stage, prepares the
// service and log folders, opens the setup log and runs the stage machine;
// an error that ends the run is shown, logged and reported.
#pragma once

#include <cstdint>
#include <memory>

#include "core/thread/Thread.h"
#include "setup/LaunchContext.h"
#include "setup/StageContext.h"
#include "setup/UiController.h"

namespace Bootstrapper {

class Bootstrap {
public:
    // Takes over one reference of each, counted by the caller already.
    Bootstrap(LaunchContext* launchManager, UiController* gui,
              StagePlatform platform = DefaultStagePlatform());
    // Joins the worker, then deletes the context.
    ~Bootstrap();
    Bootstrap(const Bootstrap&) = delete;
    Bootstrap& operator=(const Bootstrap&) = delete;

    // Starts "Setup Worker Thread" at once.
    bool start();
    void run();
    // The worker's body: run, then tell the GUI the run finished and drop
    // both references.
    void threadMain();

    StageContext& context() { return *m_context; }

private:
    static uint32_t ThreadEntry(void* self);

    void checkBundlePathLength();
    void ensureServiceFolder();
    bool adoptAppsServiceFolder();
    void repairLogFolderPermissions();
    void ensureLogFolder();
    void openLogAndCheckError();
    void reportEndingError(int32_t code, const std::string& title);

    LaunchContext* m_launchManager;
    std::unique_ptr<StageContext> m_context;
    UiController* m_gui;
    Korvanta::Thread::ThreadRecord* m_thread = nullptr;
};

// Creates the folder and its parents; when that fails, the path is still no
// folder and it must exist: InsufficientDiskException for a full volume,
// else DirectoryCreationFailedException with the path.
void CreateFolderOrThrow(const std::string& path, bool mustExist);

}  // namespace Bootstrapper
