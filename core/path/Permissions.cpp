// Permission tests, and the owner-only repairs that walk a folder without
// following symbolic links.
#include "core/path/Permissions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/string/Printf.h"

namespace Korvanta::File {
namespace {

// Tests access to a path in two ways, by its mode bits and by asking the system, and adds missing
// owner rights throughout a tree. Both public repairs go through Repair, which handles the top
// entry and passes a folder on to RepairTree. That lists one folder at a time with CollectFolders,
// which repairs the entries and notes sub-folders in a RepairWalk, and it recurses after the
// listing has ended. Failures travel back up through the ok flags.
constexpr mode_t kOwnerRights = S_IRWXU;

void ReportFailure(const char* operation, int err, const char* path) {
    SetLastSystemError(err);
    char message[1024];
    String::SNPrintf(message, sizeof(message), "%s (%d) - %s", operation, err, path);
    PushError(SystemErrorCode(err), message, kOriginCoreFile);
}

// Each level of the walk has a record of its own, so folders holds that level's sub-folders alone;
// RepairTree merges a level's ok into its parent's.
struct RepairWalk {
    bool stopAtFirstFailure;
    bool ok;
    std::vector<std::string> folders;  // sub-folders of the folder being listed
};

// Adds the owner's rights to one entry; links are left alone.
bool AddOwnerRights(const std::string& path, RepairWalk* walk, bool* isFolder) {
    struct stat st {};
    *isFolder = false;
    if (lstat(path.c_str(), &st) != 0) {
        ReportFailure("RepairPermissions", errno, path.c_str());
        walk->ok = false;
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return true;
    }
    *isFolder = S_ISDIR(st.st_mode);
    // The old mode bits stay, set-id and sticky ones included, and only the owner's three are
    // added: 0444 becomes 0744, while 0750 needs no call. AT_SYMLINK_NOFOLLOW keeps the change off
    // a link's target should the entry have become a link since lstat.
    if ((st.st_mode & kOwnerRights) != kOwnerRights &&
        fchmodat(AT_FDCWD, path.c_str(), (st.st_mode & 07777) | kOwnerRights, AT_SYMLINK_NOFOLLOW) != 0) {
        ReportFailure("RepairPermissions", errno, path.c_str());
        walk->ok = false;
        return false;
    }
    return true;
}

bool CollectFolders(const DirEntry* entry) {
    auto* walk = static_cast<RepairWalk*>(entry->m_context);
    std::string path = std::string(entry->m_directory) + "/" + entry->m_name;
    bool isFolder = false;
    if (!AddOwnerRights(path, walk, &isFolder) && walk->stopAtFirstFailure) {
        return false;
    }
    // When the walk goes on after failures, a folder whose change failed is still collected, since
    // isFolder was set before the attempt.
    if (isFolder) {
        walk->folders.push_back(path);
    }
    return true;
}

// Each folder is repaired before it is listed, so a folder its owner could
// not read is walked once the owner can.
void RepairTree(const std::string& folder, RepairWalk* walk) {
    RepairWalk level{walk->stopAtFirstFailure, true, {}};
    if (!ProcessDirFast(folder.c_str(), &level, CollectFolders, true)) {
        walk->ok = false;
        if (walk->stopAtFirstFailure) {
            return;
        }
    }
    if (!level.ok) {
        walk->ok = false;
    }
    for (const std::string& sub : level.folders) {
        // walk->ok is shared by all siblings, so in stopping mode a failure in one sub-tree leaves
        // the later ones untouched.
        if (!walk->ok && walk->stopAtFirstFailure) {
            return;
        }
        RepairTree(sub, walk);
    }
}

bool Repair(const char* path, bool skipWhenSet, bool stopAtFirstFailure) {
    if (!path || !*path) {
        return false;
    }
    struct stat st {};
    if (lstat(path, &st) != 0) {
        ReportFailure("RepairPermissions", errno, path);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        ReportFailure("RepairPermissions - symbolic link", ELOOP, path);
        return false;
    }
    if (skipWhenSet && (st.st_mode & kOwnerRights) == kOwnerRights) {
        return true;
    }
    RepairWalk walk{stopAtFirstFailure, true, {}};
    bool isFolder = false;
    if (!AddOwnerRights(path, &walk, &isFolder)) {
        return false;
    }
    if (isFolder) {
        RepairTree(path, &walk);
    }
    return walk.ok;
}

}  // namespace

// Looks at the bits of all three classes together, whoever the process runs as: mode 0040 passes
// the read test and fails the write test.
bool HasPosixPermission(const char* path, uint32_t access) {
    struct stat st {};
    if (!path || stat(path, &st) != 0) {
        return true;
    }
    if ((access & kAccessRead) && !(st.st_mode & 0444)) {
        return false;
    }
    if ((access & kAccessWrite) && !(st.st_mode & 0222)) {
        return false;
    }
    if ((access & kAccessExecute) && !(st.st_mode & 0111)) {
        return false;
    }
    return true;
}

bool CheckAccess(const char* path, uint32_t access) {
    if (!path) {
        return false;
    }
    if ((access & kAccessRead) && ::access(path, R_OK) != 0) {
        return false;
    }
    if ((access & kAccessWrite) && ::access(path, W_OK) != 0) {
        // For "/a/b" the probe is "/a/b.temp_827236_". The name must be free, so that the folder
        // removed below is the one made here.
        std::string probe = std::string(path) + ".temp_827236_";
        if (GetPathType(probe.c_str()) != kPathMissing || !CreateDirectory(probe.c_str(), false, false)) {
            return false;
        }
        RemoveDirectory(probe.c_str());
    }
    if (access & kAccessExecute) {
        return ::access(path, X_OK) == 0;
    }
    return true;
}

bool RepairPermissions(const char* path) {
    return Repair(path, true, false);
}

// Does not take the shortcut for rights already set, so the tree is walked even when the top
// folder has 0700.
bool ChmodRecursive(const char* path) {
    return Repair(path, false, true);
}

}  // namespace Korvanta::File
