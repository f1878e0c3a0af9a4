// The recursive repair of file and folder permissions that the setup runs
// on its service, log and Agent folders before it gives up on a stage.
// Folders and executables get 0755, other files 0644; nothing is made
// writable by others, no symbolic link below the top folder is followed,
// the walk stays on the top folder's device, and an elevated copy hands
// ownership back to the user who started it.
#pragma once

#include <sys/types.h>
#include <functional>
#include <optional>

namespace Bootstrapper {

class SetupLog;

// Answers true for an entry name the walk skips.
using RepairFilter = std::function<bool(const char* name)>;

// Runs one walk with the log receiving its messages (null: none). False,
// with the reason logged, when the folder (followed when it is a link) is no
// directory or any fix failed; every entry is visited.
bool RepairPermissions(SetupLog* log, const char* folder, bool recursive, const RepairFilter& filter = {});
bool RepairPermissionsWalk(const char* folder, bool recursive, const RepairFilter& filter = {});
// The default filter: "DS_Store" and "log" extensions, and "lock" while
// streaming storage runs (without regard to case).
bool IgnoreForPermissionRepair(const char* name);

struct RepairOwner {
    uid_t uid;
    gid_t gid;
};
// The user an administrator copy hands ownership to: the one pkexec or sudo
// names (PKEXEC_UID, SUDO_UID) when this process is an administrator and
// really root; nullopt otherwise.
std::optional<RepairOwner> InvokingUser();

}  // namespace Bootstrapper
