// The setup library's test hooks: seams tests replace (the crash handlers'
// installer, the administrator answer, the patch-service question) and
// resets of its process-wide state. No product code calls them; a test that
// replaces a seam puts it back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "setup/SetupWorker.h"

namespace Korvanta::Debug {
struct CrashReporterConfiguration;
}

namespace Bootstrapper {

class SetupLog;

// Replaces what installs the handlers, so tests never install them; null
// restores the core's. Answers the one before.
using CrashInstallFunction = void (*)(const Korvanta::Debug::CrashReporterConfiguration* config);
CrashInstallFunction SetCrashInstallForTesting(CrashInstallFunction install);

// Replaces the answer of IsRunningAsAdmin (tests run as root); nullopt
// restores the real test. Answers the override before.
std::optional<bool> SetAdminOverrideForTesting(std::optional<bool> value);

// Forgets the process-wide found tome path.
void ResetTomeCacheForTesting();

// Forgets the update impediment the Agent waits saw last.
void ResetUpdateImpedimentForTesting();

// The stage last logged by any context of this process goes back to -1.
void ResetLastLoggedStageForTesting();

// The patch-service question; tests point it at their own peer (null
// restores the patch service's).
using VersionQuery =
    std::function<void(const std::string& patchUrl, std::string* url, int32_t* latest, SetupLog* log)>;
void SetVersionQueryForTesting(VersionQuery query);

// The worker's own and per-game builds as if its settings had found them.
struct SetupWorkerTestAccess {
    static void SetBuilds(SetupWorker& worker, int32_t own, int32_t perGame) {
        worker.ownBuild = own;
        worker.perGameSetupBuild = perGame;
    }
};
inline void SetBuildsForTesting(SetupWorker& worker, int32_t own, int32_t perGame) {
    SetupWorkerTestAccess::SetBuilds(worker, own, perGame);
}

namespace Tracker {
// Forgets every value, item, endpoint, peer id and key, and seeds the
// generator so that the key and a fallback peer id repeat.
void ResetForTesting(uint32_t seed);
}  // namespace Tracker

namespace GameInstall {
// Forgets the edition, game folder and configuration folder.
void ResetForTesting();
}  // namespace GameInstall

}  // namespace Bootstrapper
