// The permission walk. Below the top folder every entry is opened without
// following links and changed through its own descriptor, so an entry
// swapped for a link while the walk runs is never followed.
#include "setup/PermissionRepair.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "core/file/File.h"
#include "core/file/StreamingServices.h"
#include "core/path/Path.h"
#include "core/string/Compare.h"
#include "setup/PlatformWords.h"
#include "setup/SetupLog.h"

namespace Bootstrapper {
namespace {

// Walks a folder tree through open descriptors, restoring usable modes and, in an elevated run,
// the invoking user's ownership. RepairPermissions lends its log to the walk through this global;
// RepairPermissionsWalk opens the top folder, settles the filter, device and owner, and passes
// them down the recursive RepairTree. A failed fix clears the shared result but does not stop the
// remaining entries. Because the log pointer is one plain global, two walks must not overlap.
SetupLog* g_repairLog = nullptr;

// Shared by the whole recursion. Only result changes, and once false it stays false; filter is
// borrowed and must outlive the walk.
struct Walk {
    bool recursive;
    bool result;
    const RepairFilter* filter;
    dev_t device;
    std::optional<RepairOwner> owner;
};

// Sole owner of a descriptor, closed on every early return of the walk. A negative value stands
// for a failed open and is not closed.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The descriptor's own inode as a path: changes through it reach that inode
// and nothing a name may point to by now.
std::string ProcPath(int fd) {
    // The entries are opened with O_PATH, and fchmod refuses such descriptors, so the changes go
    // through this path instead.
    return "/proc/self/fd/" + std::to_string(fd);
}

template <typename... Args>
void Log(const char* format, Args... args) {
    if (g_repairLog)
        g_repairLog->printf(format, args...);
}

bool HasAccess(const std::string& self, bool needsExecute) {
    int mode = R_OK | W_OK | (needsExecute ? X_OK : 0);
    // AT_EACCESS asks for the effective user; the default would test the real one, which can
    // differ in an elevated process.
    return faccessat(AT_FDCWD, self.c_str(), mode, AT_EACCESS) == 0;
}

bool ParseUid(const char* text, uid_t* out) {
    // Nine digits at most keep the value within 999999999, so the conversion cannot overflow.
    // Null, empty, signed and longer texts are refused and leave *out untouched.
    if (!text || !*text || strlen(text) > 9 || strspn(text, "0123456789") != strlen(text))
        return false;
    *out = static_cast<uid_t>(strtoul(text, nullptr, 10));
    return true;
}

std::vector<std::string> ListNames(int folderFd) {
    std::vector<std::string> names;
    // A second descriptor is opened because fdopendir takes it over and closedir closes it, while
    // folderFd must stay usable for the caller.
    int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return names;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // Sorting makes the order of the walk and its messages independent of the directory's own
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

void RepairTree(Walk& walk, int parentFd, const char* name, const std::string& full) {
    struct stat st {};
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;  // vanished while the walk ran
    bool isFolder = S_ISDIR(st.st_mode);
    if (!isFolder && !S_ISREG(st.st_mode))
        return;  // links, devices, sockets: left alone
    // The filter is asked about files only, so a folder with a matching name is still entered.
    if (!isFolder && (*walk.filter)(name))
        return;
    // O_PATH needs no read right on the entry itself, so an unreadable file can still be opened
    // for repair.
    Fd fd(openat(parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // The name may have changed hands since the first look, so the type is checked again on the
    // opened inode, which st describes from here on.
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode) != isFolder ||
        (!isFolder && !S_ISREG(st.st_mode)))
        return;
    if (st.st_dev != walk.device)
        return;
    std::string self = ProcPath(fd.get());
    // Any execute bit counts: a file with 0700 is given 0755, one with 0600 is given 0644.
    bool executable = isFolder || (st.st_mode & 0111) != 0;
    const char* kind = isFolder ? "folder" : "file";

    // Root passes read and write checks whatever the mode says, so an administrator's walk resets
    // every entry instead of relying on the access test.
    if (IsRunningAsAdmin() || !HasAccess(self, executable)) {
        bool fixed = chmod(self.c_str(), executable ? 0755 : 0644) == 0;
        if (fixed && walk.owner && (st.st_uid != walk.owner->uid || st.st_gid != walk.owner->gid))
            fixed = chown(self.c_str(), walk.owner->uid, walk.owner->gid) == 0;
        if (fixed && HasAccess(self, executable)) {
            Log("Bootstrapper successfully repaired the %s permissions of '%s'.", kind, full.c_str());
        } else {
            Log("Bootstrapper failed to fix the %s permissions of '%s'.", kind, full.c_str());
            walk.result = false;
        }
    }

    if (!isFolder) {
        // Read afresh because the repair above may have changed the mode. Adding the write right
        // also drops group and other write: 0466 becomes 0444, then 0644.
        if (fstat(fd.get(), &st) != 0) {
            Log("Bootstrapper failed to get the file info of '%s'.", full.c_str());
        } else if ((st.st_mode & S_IWUSR) == 0) {
            // Read-only here is the owner's missing write right.
            if (chmod(self.c_str(), (st.st_mode & 0755) | S_IWUSR) == 0) {
                Log("Bootstrapper successfully set the file attributes of '%s'.", full.c_str());
            } else {
                Log("Bootstrapper failed to set the file attributes of '%s'.", full.c_str());
                walk.result = false;
            }
        }
        return;
    }
    if (!walk.recursive)
        return;
    // Listed only now, so a folder its owner could not read is walked once
    // the repair above has made it readable.
    Fd folder(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat again {};
    // The name was opened a second time, since an O_PATH descriptor cannot be listed; a different
    // inode or device means it no longer names the folder just repaired.
    if (folder.get() < 0 || fstat(folder.get(), &again) != 0 || again.st_ino != st.st_ino ||
        again.st_dev != st.st_dev)
        return;
    // Children are reached through the folder's descriptor, and full serves only the messages.
    // Each level holds two descriptors open while its children are walked.
    for (const std::string& child : ListNames(folder.get()))
        RepairTree(walk, folder.get(), child.c_str(), full + "/" + child);
}

}  // namespace

std::optional<RepairOwner> InvokingUser() {
    // The second test matters because IsRunningAsAdmin can be overridden for testing, while
    // changing ownership needs real root.
    if (!IsRunningAsAdmin() || geteuid() != 0)
        return std::nullopt;
    uid_t uid = 0;
    if (!ParseUid(getenv("PKEXEC_UID"), &uid) && !ParseUid(getenv("SUDO_UID"), &uid))
        return std::nullopt;
    if (uid == 0)
        return std::nullopt;
    uid_t gid = 0;
    // Without SUDO_GID the user's primary group is taken, and for a user without a passwd entry
    // the group number equals the user number.
    if (!ParseUid(getenv("SUDO_GID"), &gid)) {
        struct passwd* user = getpwuid(uid);
        gid = user ? user->pw_gid : static_cast<gid_t>(uid);
    }
    return RepairOwner{uid, static_cast<gid_t>(gid)};
}

bool IgnoreForPermissionRepair(const char* name) {
    const char* dot = name ? strrchr(name, '.') : nullptr;
    // Only the text after the last dot counts: ".DS_Store" and "setup.log" match, "setup.log.1"
    // does not. A null name or one without a dot is not ignored.
    const char* extension = dot ? dot + 1 : "";
    using Korvanta::String::EqualNoCase;
    bool ignore = EqualNoCase(extension, "DS_Store") || EqualNoCase(extension, "log") ||
                  (EqualNoCase(extension, "lock") && Korvanta::Streaming::IsStreamingInitialized());
    if (ignore)
        Log("Ignoring '%s'.", name);
    return ignore;
}

bool RepairPermissionsWalk(const char* folder, bool recursive, const RepairFilter& filter) {
    if (!folder || !*folder) {
        Log("Bootstrapper cannot repair the permissions of '': no folder was given.");
        return false;
    }
    // The folder itself may be a link to where its owner keeps it: only this
    // top folder is followed; every entry below is taken as it is.
    Fd top(open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (top.get() < 0 || fstat(top.get(), &st) != 0) {
        // errno is read first, before another call can overwrite it.
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        Log("Bootstrapper cannot repair the permissions of '%s': %s.", folder, reason.c_str());
        return false;
    }
    // Kept as a local because Walk stores only a pointer to the filter; an empty filter would
    // throw when called.
    RepairFilter fallback = IgnoreForPermissionRepair;
    Walk walk{recursive, true, filter ? &filter : &fallback, st.st_dev, InvokingUser()};
    // Starting at "." of the opened folder lets RepairTree refuse links throughout, although the
    // top folder itself may have been reached through one.
    RepairTree(walk, top.get(), ".", folder);
    return walk.result;
}

bool RepairPermissions(SetupLog* log, const char* folder, bool recursive, const RepairFilter& filter) {
    g_repairLog = log;
    bool result = RepairPermissionsWalk(folder, recursive, filter);
    g_repairLog = nullptr;
    return result;
}

}  // namespace Bootstrapper
