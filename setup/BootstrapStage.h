// The stage numbers of the setup's stage machine, their logged names, and
// the kinds of restart the TRIGGER_RESTART stage can make.
#pragma once

#include <cstdint>

namespace Bootstrapper {

enum BootstrapStage : int32_t {
    CHECK_PERMISSIONS = 0,
    CHECK_RUNNING_INSTANCE = 1,
    CHECK_ELEVATION = 2,
    UPDATE_BOOTSTRAPPER = 3,
    TRIGGER_RESTART = 4,
    EXTRACT_AGENT = 5,
    START_AGENT = 6,
    UPDATE_AGENT = 7,
    CHECK_CLIENT = 8,
    EXTRACT_CLIENT = 9,
    INSTALL_CLIENT = 10,
    UPDATE_CLIENT = 11,
    LAUNCH_CLIENT = 12,
    IGR_REQUEST_PATH = 13,
    IGR_WAITING_FOR_PATH = 14,
    DONE = 15,
};

constexpr int32_t kHandledStageCount = 15;  // stages 0 to 14 have handlers

// The name written after "Bootstrapper Stage: "; "UNKNOWN" for DONE and
// any number outside 0 to 14.
const char* StageName(int32_t stage);

enum RestartKind : int32_t {
    RestartPerGameCopy = 0,
    RestartParent = 1,
    RestartElevated = 2,
    RestartForceUpdate = 3,
};

}  // namespace Bootstrapper
