// Names of the stages as the log shows them.
#include "setup/BootstrapStage.h"

namespace Bootstrapper {

// Gives the log a readable name for a stage number. The number is the index into the table, so the
// names must keep the order of BootstrapStage: 4 gives "TRIGGER_RESTART", while -1 and 15 give
// "UNKNOWN".
const char* StageName(int32_t stage) {
    static const char* const kNames[kHandledStageCount] = {
        "CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION",      "UPDATE_BOOTSTRAPPER",
        "TRIGGER_RESTART",   "EXTRACT_AGENT",          "START_AGENT",          "UPDATE_AGENT",
        "CHECK_CLIENT",      "EXTRACT_CLIENT",         "INSTALL_CLIENT",       "UPDATE_CLIENT",
        "LAUNCH_CLIENT",     "IGR_REQUEST_PATH",       "IGR_WAITING_FOR_PATH",
    };
    return stage >= 0 && stage < kHandledStageCount ? kNames[stage] : "UNKNOWN";
}

}  // namespace Bootstrapper
