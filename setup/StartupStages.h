// The stage handlers that run before the Agent is touched: the permission
// check of the service folder, the single-instance check, the elevation
// check, the self-update through the patch service, the restart into
// another copy of the setup, and the two stages of an IGR run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "setup/LaunchOptions.h"
#include "setup/StageContext.h"

namespace Bootstrapper {

class LaunchManager;
class SetupSettings;
class SetupWorker;

// What taking the single-instance lock file came to: held by this copy,
// held by another copy, or no lock file to be had (the process scan then
// decides alone).
enum class InstanceLock { kHeld, kBusy, kUnavailable };

// What the handlers need beyond the StageContext; FromLaunchManager fills
// it for a real run, tests fill it themselves.
struct StartupServices {
    SetupWorker* worker = nullptr;
    SetupSettings* settings = nullptr;
    // The launch manager's option map and restart.
    std::function<void(OptionKind kind, const std::string& value, bool enabled)> setOption;
    std::function<void(OptionKind kind)> removeOption;
    std::function<bool(const std::string& program, bool elevate)> respawn;
    // Counts the other processes of the bundle's file name; false when the
    // process list cannot be read.
    std::function<bool(const std::string& bundleName, int32_t* others)> countOtherInstances;
    // The single-instance lock file.
    std::function<InstanceLock()> takeInstanceLock;
    // The pause between two counts of the other instances while the lock's
    // holder waits for a copy that lost it to go.
    std::function<void()> pauseInstanceCount;
    // The pause between two rounds of the IGR wait.
    std::function<void()> pauseIgrWait;
    // The per-game setup folder test and the bundle's own folder.
    std::string ownBundlePath;
    std::string ownBundleFolder;
};

StartupServices FromLaunchManager(LaunchManager& launchManager, SetupWorker& worker);

// Registers the handlers of stages 0 to 4, 13 and 14 on the context. The
// services must outlive the context's run.
void RegisterStartupStages(StageContext& context, StartupServices& services);

// The process-enumeration callback: adds one to the int32_t counter the
// context points to for every process that is not this one.
void CountOtherInstancesCallback(int32_t processId, const char* bundlePath, void* context);

// The worker and the services of a real run, made over its launch manager
// and registered on its context; kept by whoever owns the context, for as
// long as the context runs.
struct StartupRun {
    std::unique_ptr<SetupWorker> worker;
    StartupServices services;
};
std::unique_ptr<StartupRun> InstallStartupStages(StageContext& context, LaunchManager& launchManager);

// An exclusive lock on a file, held until the object goes (or the process
// ends). Another holder of the same file makes take() answer false.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(std::string path) : m_path(std::move(path)) {}
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    bool take();
    bool held() const { return m_fd >= 0; }

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace Bootstrapper
