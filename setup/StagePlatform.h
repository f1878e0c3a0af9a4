// The platform answers the stage machine asks before it gives up on a
// stage: is this process an administrator, can it elevate, and the repair
// of a folder's permissions. Each is replaceable for tests.
#pragma once

#include <functional>
#include <string>

namespace Bootstrapper {

class SetupLog;

struct StagePlatform {
    std::function<bool()> isRunningAsAdmin;
    std::function<bool()> supportsElevation;
    // Grants the owner's rights below the path; false when a change failed
    // or the path cannot be read (a missing folder counts as failed).
    std::function<bool(const std::string& path, bool recursive, SetupLog& log)> repairPermissions;
};

// The administrator test, elevation support and the permission walk of
// setup/PlatformWords.h and setup/PermissionRepair.h.
StagePlatform DefaultStagePlatform();

}  // namespace Bootstrapper
