// The run of the setup on its worker thread, from the bundle-path check to
// the stage machine, and the error handler around it.
#include "setup/Bootstrap.h"

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/log/Log.h"
#include "core/path/Path.h"
#include "core/path/Places.h"
#include "core/string/Copy.h"

namespace Bootstrapper {
namespace {

namespace File = Korvanta::File;

// Runs the setup on a worker thread. The thread picks a first stage or prepares the service and
// log folders, then opens the log, checks for an error set earlier and drives the stage machine.
// An exception from any of these steps ends in one report to the GUI and the log. Afterwards the
// worker releases the GUI and the launch context and clears both pointers, so the destructor has
// to join the thread before it touches them.
constexpr size_t kBundlePathBufferSize = 3073;
// Kept well below the buffer size, so that a path of 1500 is measured and refused; a buffer of
// 1024 could not tell a cut path from one that fits.
constexpr size_t kLongestBundlePath = 1023;
constexpr int32_t kDisabledWithoutDebug[] = {2, 3, 5};

}  // namespace

void CreateFolderOrThrow(const std::string& path, bool mustExist) {
    // With mustExist false a failed creation passes silently.
    if (File::CreateDirectory(path.c_str(), true, false) || File::IsDirectory(path.c_str()) || !mustExist) {
        return;
    }
    if (File::GetLastError() == Korvanta::File::kErrorDiskFull) {
        throw InsufficientDiskException();
    }
    throw DirectoryCreationFailedException(path.c_str());
}

Bootstrap::Bootstrap(LaunchContext* launchManager, UiController* gui, StagePlatform platform)
    : m_launchManager(launchManager),
      m_context(std::make_unique<StageContext>(gui, launchManager, std::move(platform))),
      m_gui(gui) {}

Bootstrap::~Bootstrap() {
    // The worker uses the context and both pointers until it ends, so nothing may be torn down
    // before the join.
    Korvanta::Thread::Join(m_thread);
    Korvanta::Thread::Release(m_thread);
    m_context.reset();
    if (m_launchManager) {
        m_launchManager->log().writeLine("Work complete.");
    }
}

bool Bootstrap::start() {
    // The thread holds a plain pointer to this object, which must therefore outlive it; the join
    // in the destructor sees to that.
    return Korvanta::Thread::Create(&Bootstrap::ThreadEntry, this, &m_thread, "Setup Worker Thread", 0, 0);
}

uint32_t Bootstrap::ThreadEntry(void* self) {
    static_cast<Bootstrap*>(self)->threadMain();
    return 0;
}

void Bootstrap::threadMain() {
    run();
    if (m_gui) {
        m_gui->setFinished();
        m_gui->release();
        m_gui = nullptr;
    }
    if (m_launchManager) {
        m_launchManager->release();
        m_launchManager = nullptr;
    }
}

void Bootstrap::run() {
    if (!m_launchManager) {
        return;
    }
    SetupLog& log = m_launchManager->log();
    StageContext& context = *m_context;
    log.reportStatus("bootstrap_start");
    try {
        checkBundlePathLength();
        // Only the last of the three branches touches the service and log folders; the other two
        // go straight to their stage.
        if (m_launchManager->isIgrWithoutPath()) {
            context.transition(IGR_REQUEST_PATH);
        } else if (m_launchManager->prepareMigration()) {
            context.transition(DONE);
        } else {
            ensureServiceFolder();
            if (m_launchManager->runMode() != kRunNormal) {
                m_launchManager->useFirstGameInstallPath();
            }
            repairLogFolderPermissions();
            ensureLogFolder();
        }
        // Runs after all three branches, so an error code in the launch context ends the run
        // before the first stage, even when that stage is already chosen.
        openLogAndCheckError();
        runStageMachine(context);
    } catch (const BootstrapperException& e) {
        reportEndingError(e.code(), e.title());
    } catch (...) {
        // Anything outside the setup's own exception family is reported as the generic error, code
        // 1.
        const BootstrapperException generic;
        reportEndingError(generic.code(), generic.title());
    }
    log.writeLine("Bootstrap::run exited.");
    log.reportStatus("bootstrap_exit");
}

void Bootstrap::reportEndingError(int32_t code, const std::string& title) {
    if (m_gui) {
        m_gui->setError(code, title.c_str());
    }
    m_launchManager->log().logError(code, title.c_str(), kLogWriteLine | kLogReportError);
}

void Bootstrap::checkBundlePathLength() {
    char path[kBundlePathBufferSize] = "";
    File::GetMainBundlePath(path, sizeof path);
    if (Korvanta::String::Length(path) > kLongestBundlePath) {
        // throwErrorCode has no case for 1, so this throws the plain BootstrapperException, whose
        // code is 1.
        throwErrorCode(1);
    }
}

// A missing folder is adopted or created, and a file in its place ends the run. Whatever else is
// found there is accepted as it is.
void Bootstrap::ensureServiceFolder() {
    const std::string folder = m_launchManager->getServiceFolder();
    switch (File::GetPathType(folder.c_str())) {
        case File::kPathMissing:
            if (!adoptAppsServiceFolder()) {
                CreateFolderOrThrow(folder, true);
            }
            break;
        case File::kPathFile:
            throw DirectoryCreationFailedException(folder.c_str());
        default:
            break;
    }
}

bool Bootstrap::adoptAppsServiceFolder() {
    // A service folder that was given explicitly is never swapped for the one under "Apps".
    if (m_launchManager->isServiceFolderGiven()) {
        return false;
    }
    char path[2048];
    Korvanta::Path::Join(path, sizeof path, m_launchManager->getParentFolderPath().c_str(), "Apps/Tovrisk");
    if (!File::IsDirectory(path)) {
        return false;
    }
    m_launchManager->adoptServiceFolder(path);
    return true;
}

void Bootstrap::repairLogFolderPermissions() {
    StageContext& context = *m_context;
    // When the repair fails, a run that can elevate is sent to an elevated restart. One that
    // cannot goes on with the folder as it is.
    if (context.platform.repairPermissions(m_launchManager->getLogFolder(), true, m_launchManager->log())) {
        return;
    }
    if (context.canElevate()) {
        context.restartKind = RestartElevated;
        context.transition(TRIGGER_RESTART);
    }
}

void Bootstrap::ensureLogFolder() {
    const std::string folder = m_launchManager->getLogFolder();
    const uint32_t type = File::GetPathType(folder.c_str());
    // A file in the way is deleted first; if that fails, no folder is made. Unlike the service
    // folder, a missing log folder does not stop the setup.
    if (type == File::kPathMissing || (type == File::kPathFile && File::Delete(folder.c_str()))) {
        CreateFolderOrThrow(folder, false);
    }
}

void Bootstrap::openLogAndCheckError() {
    SetupLog& log = m_launchManager->log();
    // A log that cannot be opened must not end the setup, so errors are swallowed here. The error
    // code is checked outside this block, because its exception has to reach run.
    try {
        log.open(m_launchManager->getLogFolder().c_str());
        if (!m_launchManager->isDebug()) {
            for (int32_t channel : kDisabledWithoutDebug) {
                Korvanta::Log::SetChannelOption(channel, Korvanta::Log::kOptionDisabled, true);
            }
        }
    } catch (...) {
    }
    const int32_t code = m_launchManager->errorCode();
    if (code > 0) {
        log.writeLine("Error code is set. Displaying error message.");
        throwErrorCode(code);
    }
    // Marks the end of the preparation; the stage machine starts only after this.
    log.writeLine("Setup Complete!");
    if (m_context->platform.isRunningAsAdmin()) {
        log.writeLine("Running as Admin.");
    }
}

}  // namespace Bootstrapper
