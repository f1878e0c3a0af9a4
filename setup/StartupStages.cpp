// The start-up stages of the stage machine and the restart into another
// copy of the setup program. Each handler ends with one transition (or, in
// the IGR wait, none while the window has not answered yet).
#include "setup/StartupStages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/process/Process.h"
#include "core/string/Compare.h"
#include "core/time/Time.h"
#include "setup/LaunchManager.h"
#include "setup/PlatformWords.h"
#include "setup/SetupSettings.h"
#include "setup/SetupWorker.h"

namespace Bootstrapper {
namespace {

// Takes a run from its first permission check to the point where the Agent is extracted, or hands
// it over to a new process and ends this one. Handlers talk to each other only through the
// context: the stage picks the next handler, and restartKind must be set before TRIGGER_RESTART
// unless its present value is wanted. Of the stages here only UPDATE_BOOTSTRAPPER has a recovery
// rule; an exception from another one ends the run. FromLaunchManager builds the services, and the
// registered handlers keep a reference to them.
constexpr uint32_t kIgrWaitPauseMs = 100;
// A copy that lost the lock shuts down within moments; the holder counts
// again for a little over a second before it takes what it sees as
// another running instance (and quits before its window would show).
constexpr int32_t kInstanceRecounts = 15;
constexpr uint32_t kInstanceRecountPauseMs = 100;
constexpr const char* kInstanceLockName = ".setup.lock";

// Repairs the service folder up front and thereby spends the one repair that retryPermissionRepair
// would otherwise make. When the folder does not exist yet, the flag stays clear and a later stage
// can still use it. A failed repair without a way to elevate does not stop the run. Without a
// launch manager the folder is empty, which also keeps log() from being reached.
void CheckPermissions(StageContext& context) {
    const std::string folder =
        context.launchManager ? context.launchManager->getServiceFolder() : std::string();
    if (!folder.empty() && Korvanta::File::IsDirectory(folder.c_str())) {
        context.permissionRepairDone = true;
        if (!context.platform.repairPermissions(folder, true, context.log()) && context.canElevate()) {
            context.restartKind = RestartElevated;
            context.transition(TRIGGER_RESTART);
            return;
        }
    }
    context.transition(CHECK_RUNNING_INSTANCE);
}

void CheckRunningInstance(StageContext& context, StartupServices& services) {
    // The stage for a passed check is set first; the refusals below overwrite it with DONE.
    context.transition(CHECK_ELEVATION);
    LaunchContext* launch = context.launchManager;
    if (launch == nullptr || launch->isSpawned() || launch->isElevated()) {
        return;
    }
    // The lock file settles a race of two starts; the process scan stays
    // for copies that cannot reach the lock file and for restarted copies,
    // which never take it.
    const InstanceLock lock =
        services.takeInstanceLock ? services.takeInstanceLock() : InstanceLock::kUnavailable;
    if (lock == InstanceLock::kBusy) {
        context.log().writeLine("Another instance of Korvanta Setup is running. Shutting down...");
        context.transition(DONE);
        return;
    }
    const char* bundleName = Korvanta::Path::GetFileName(services.ownBundlePath.c_str());
    int32_t others = 0;
    // Starts from zero on each call, since the enumeration callback only adds. A missing counter
    // function is treated like an unreadable process list.
    auto count = [&] {
        others = 0;
        return services.countOtherInstances && services.countOtherInstances(bundleName, &others);
    };
    // This first count decides alone unless the lock is held. A holder that still sees others
    // makes up to 15 recounts with 100 ms pauses, so about 1.5 seconds plus the scans, and stops
    // early on a cancel or a failed count.
    bool counted = count();
    // The copy that lost the lock to this one is still seen while it shuts
    // down: the holder gives it the moment it needs to go.
    for (int32_t round = 0; counted && others > 0 && lock == InstanceLock::kHeld &&
                            round < kInstanceRecounts && !context.gui->isCancelled();
         ++round) {
        if (services.pauseInstanceCount) {
            services.pauseInstanceCount();
        }
        counted = count();
    }
    if (!counted) {
        context.log().writeLine(
            "Failed to check if another instance of Korvanta Setup is running. Shutting down...");
        context.transition(DONE);
        return;
    }
    if (others > 0) {
        context.log().writeLine("Another instance of Korvanta Setup is running. Shutting down...");
        context.transition(DONE);
    }
}

// Only an unspawned copy in a run mode other than kRunNormal has to be an administrator. A copy
// that was already started elevated and still lacks the rights is not restarted again, which would
// loop; it throws instead.
void CheckElevation(StageContext& context) {
    LaunchContext* launch = context.launchManager;
    if (launch == nullptr || launch->isSpawned() || launch->runMode() == kRunNormal) {
        context.transition(UPDATE_BOOTSTRAPPER);
        return;
    }
    if (context.isNotAdmin()) {
        if (!launch->isElevated() && context.platform.supportsElevation()) {
            context.restartKind = RestartElevated;
            context.transition(TRIGGER_RESTART);
            return;
        }
        if (PlatformReportsFailedElevation()) {
            throw FailedToElevateException();
        }
        throw SecondLoginDisabledException();
    }
    context.log().writeLine("We don't need to elevate. The current user is an Administrator.");
    context.transition(UPDATE_BOOTSTRAPPER);
}

void UpdateBootstrapper(StageContext& context, StartupServices& services) {
    SetupWorker& worker = *services.worker;
    if (context.updateCheckAllowed) {
        // Set before the query, so that recovery sees the attempt even if the worker throws.
        context.patchServiceAsked = true;
        context.log().writeLine("Checking patch service for updates.");
        worker.queryLatestVersion();
        if (worker.isUpdateAvailable()) {
            // A copy running from the per-game setup folder does not replace itself there; the
            // parent program is started to do it.
            if (Korvanta::String::EqualNoCase(services.ownBundleFolder.c_str(),
                                              services.settings->getPerGameSetupFolder().c_str())) {
                context.log().writeLine(
                    "Restart original application so we can patch the version that is currently running.");
                context.restartKind = RestartParent;
                context.transition(TRIGGER_RESTART);
                return;
            }
            worker.downloadReplacementSetup();
            worker.unpackReplacementSetup();
            if (services.removeOption) {
                services.removeOption(kOptionForceUpdate);
            }
        } else {
            context.log().writeLine("We are currently up to date.");
        }
    }
    // Reached without an update check too. No restart kind is chosen here, so the initial
    // RestartPerGameCopy applies unless something changed it earlier.
    context.transition(worker.needsNewerSetup() ? TRIGGER_RESTART : EXTRACT_AGENT);
}

void TriggerRestart(StageContext& context, StartupServices& services) {
    if (context.launchManager == nullptr || !services.respawn || !services.setOption) {
        throw SetupLaunchFailedException();
    }
    SetupSettings& settings = *services.settings;
    auto add = [&](OptionKind kind, const std::string& value) { services.setOption(kind, value, true); };
    add(kOptionTomePath, settings.getTomePath());
    if (!settings.getIgrFolder().empty()) {
        add(context.launchManager->runMode() == kRunMigration ? kOptionMigrate : kOptionIgr,
            settings.getIgrFolder());
    }
    // A parent path already in the settings wins over this copy's own path.
    const std::string parent =
        settings.getParentProgramPath().empty() ? services.ownBundlePath : settings.getParentProgramPath();
    std::string program;
    switch (context.restartKind) {
        case RestartPerGameCopy:
            program = settings.getPerGameSetupApp();
            add(kOptionProcessPath, parent);
            break;
        case RestartParent: {
            program = parent;
            add(kOptionMfilUrl, services.worker->getMfilUrl());
            // Large enough for any 32-bit value: a sign, ten digits and the terminator take 12
            // bytes.
            char number[16];
            std::snprintf(number, sizeof number, "%d", services.worker->getLatestVersion());
            add(kOptionLatestVersion, number);
            break;
        }
        case RestartElevated:
            program = services.ownBundlePath;
            context.gui->setHidden(true);
            break;
        case RestartForceUpdate:
            program = services.ownBundlePath;
            add(kOptionSpawned, "");
            add(kOptionForceUpdate, "");
            break;
        default:
            break;
    }
    // The options have to be set before this call, because it starts the other copy.
    if (!services.respawn(program, context.restartKind == RestartElevated)) {
        throw SetupLaunchFailedException();
    }
    // transition() records the stage for the next report, so DONE has to be stored before the
    // status is sent.
    context.transition(DONE);
    context.log().reportStatus("restart_bootstrapper");
}

void IgrRequestPath(StageContext& context) {
    // While this flag is up, the next stage reads it as "not answered yet"; left down, the wait
    // would end at once as if no folder had been chosen.
    context.gui->setIgrPathRequested(true);
    context.transition(IGR_WAITING_FOR_PATH);
}

void IgrWaitingForPath(StageContext& context, StartupServices& services) {
    if (context.gui->isIgrPathRequested()) {
        // The loop comes back at once: without a pause it would spin.
        if (services.pauseIgrWait) {
            services.pauseIgrWait();
        }
        // The stage stays the same, so the loop tests for a cancel, logs nothing new and calls
        // this handler again.
        return;
    }
    if (context.gui->isIgrPathChosen()) {
        context.restartKind = RestartForceUpdate;
        context.transition(TRIGGER_RESTART);
        return;
    }
    context.log().writeLine("No IGR folder selected");
    context.transition(DONE);
}

}  // namespace

void CountOtherInstancesCallback(int32_t processId, const char* /*bundlePath*/, void* context) {
    // With three processes found, this one among them, the counter grows by 2.
    if (processId != int32_t(getpid())) {
        ++*static_cast<int32_t*>(context);
    }
}

SingleInstanceLock::~SingleInstanceLock() {
    if (m_fd >= 0) {
        // Closing the descriptor releases the flock; the file itself stays, and a leftover file
        // does not block a later start.
        close(m_fd);
    }
}

// True means "not refused", not "locked": without a lock file it is also true, and held() tells
// the two apart. Calling it again while holding changes nothing. Close-on-exec keeps a program
// started from here from inheriting the descriptor and, with it, the lock.
bool SingleInstanceLock::take() {
    if (m_fd >= 0) {
        return true;
    }
    // No links followed: an elevated copy must not be steered to another file.
    const int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return true;  // no lock file to be had: the process scan decides
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// The callbacks capture the launch manager by reference and the worker is stored as a bare
// pointer, so both must outlive the returned services and their copies.
StartupServices FromLaunchManager(LaunchManager& launchManager, SetupWorker& worker) {
    StartupServices services;
    services.worker = &worker;
    services.settings = &launchManager.settings();
    services.setOption = [&launchManager](OptionKind kind, const std::string& value, bool enabled) {
        launchManager.setOption(kind, value, enabled);
    };
    services.removeOption = [&launchManager](OptionKind kind) { launchManager.removeOption(kind); };
    services.respawn = [&launchManager](const std::string& program, bool elevate) {
        return launchManager.respawn(program, elevate);
    };
    services.countOtherInstances = [](const std::string& bundleName, int32_t* others) {
        *others = 0;
        return Korvanta::Process::EnumerateByBundleName(bundleName.c_str(), CountOtherInstancesCallback,
                                                        others);
    };
    const std::string lockPath = launchManager.getServiceFolder() + "/" + kInstanceLockName;
    services.takeInstanceLock = [lockPath] {
        // Held for the rest of the process.
        static std::mutex lock;
        static std::unique_ptr<SingleInstanceLock> held;
        std::lock_guard<std::mutex> guard(lock);
        // Created once, so the first caller's path serves the whole process. After a busy answer
        // the object remains without a descriptor, and the next call tries the lock again.
        if (!held) {
            held = std::make_unique<SingleInstanceLock>(lockPath);
        }
        if (!held->take()) {
            return InstanceLock::kBusy;
        }
        return held->held() ? InstanceLock::kHeld : InstanceLock::kUnavailable;
    };
    services.pauseInstanceCount = [] { Korvanta::Time::Sleep(kInstanceRecountPauseMs); };
    services.pauseIgrWait = [] { Korvanta::Time::Sleep(kIgrWaitPauseMs); };
    services.ownBundlePath = launchManager.settings().getBundlePath();
    services.ownBundleFolder = launchManager.settings().getBundleFolder();
    return services;
}

std::unique_ptr<StartupRun> InstallStartupStages(StageContext& context, LaunchManager& launchManager) {
    auto run = std::make_unique<StartupRun>();
    run->worker = std::make_unique<SetupWorker>(context.gui, launchManager);
    // The worker must exist before its address goes into the services. Registration then uses the
    // copy inside the heap-allocated run, whose address survives the return; registering a local
    // would leave the handlers with a dangling reference.
    run->services = FromLaunchManager(launchManager, *run->worker);
    RegisterStartupStages(context, run->services);
    return run;
}

// Handlers that need the services capture them by reference, so changes made after registration
// are seen by the next dispatch.
void RegisterStartupStages(StageContext& context, StartupServices& services) {
    context.setHandler(CHECK_PERMISSIONS, [](StageContext& c) { CheckPermissions(c); });
    context.setHandler(CHECK_RUNNING_INSTANCE,
                       [&services](StageContext& c) { CheckRunningInstance(c, services); });
    context.setHandler(CHECK_ELEVATION, [](StageContext& c) { CheckElevation(c); });
    context.setHandler(UPDATE_BOOTSTRAPPER,
                       [&services](StageContext& c) { UpdateBootstrapper(c, services); });
    context.setHandler(TRIGGER_RESTART, [&services](StageContext& c) { TriggerRestart(c, services); });
    context.setHandler(IGR_REQUEST_PATH, [](StageContext& c) { IgrRequestPath(c); });
    context.setHandler(IGR_WAITING_FOR_PATH,
                       [&services](StageContext& c) { IgrWaitingForPath(c, services); });
}

}  // namespace Bootstrapper
