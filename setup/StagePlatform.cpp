// The stage machine's platform answers on this machine.
#include "setup/StagePlatform.h"

#include "setup/PermissionRepair.h"
#include "setup/PlatformWords.h"

namespace Bootstrapper {

// Binds the platform answers to the live process with stateless lambdas; a StageContext built
// without a platform argument gets these. repairPermissions only reorders its arguments, and its
// false answer reaches the caller unchanged.
StagePlatform DefaultStagePlatform() {
    StagePlatform platform;
    platform.isRunningAsAdmin = [] { return IsRunningAsAdmin(); };
    platform.supportsElevation = [] { return PlatformSupportsElevation(); };
    platform.repairPermissions = [](const std::string& path, bool recursive, SetupLog& log) {
        return RepairPermissions(&log, path.c_str(), recursive);
    };
    return platform;
}

}  // namespace Bootstrapper
