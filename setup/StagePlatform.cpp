// The stage machine's platform answers on this machine.
#include "setup/StagePlatform.h"

#include <unistd.h>

#include "core/path/Permissions.h"

namespace Bootstrapper {

StagePlatform DefaultStagePlatform() {
    StagePlatform platform;
    platform.isRunningAsAdmin = [] { return geteuid() == 0; };
    platform.supportsElevation = [] { return true; };
    platform.repairPermissions = [](const std::string& path, bool /*recursive: the repair always is*/,
                                    SetupLog&) { return Korvanta::File::RepairPermissions(path.c_str()); };
    return platform;
}

}  // namespace Bootstrapper
