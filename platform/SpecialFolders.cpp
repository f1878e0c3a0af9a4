// The special-folder table and the creation of missing folders on the way.
#include "platform/SpecialFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PlatformTesting.h"

namespace Korvanta::Platform {
namespace {

// Builds a path by putting the root, the user's home where the folder is a per-user one, and a
// fixed suffix together. FindSpecialFolder works on a copy of the root, checks that the result
// fits, and only then lets MakeFolders touch the disk. The root is the only shared state here, and
// the mutex is held just while it is copied or replaced.
std::mutex g_rootMutex;
std::string g_root;  // without trailing '/'; "" means the file system's root

std::string Root() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return g_root;
}

bool HomeDirectory(std::string* home) {
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no limit, so 16384 bytes stand in for it.
    std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so found has to be checked as well. A
    // relative home is refused because it could not be appended to the root.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/') {
        return false;
    }
    *home = found->pw_dir;
    // "/home/ann/" becomes "/home/ann" and "/" becomes "", so appending "/.config" gives no double
    // slash.
    while (home->size() > 1 && home->back() == '/') {
        home->pop_back();
    }
    if (*home == "/") {
        home->clear();
    }
    return true;
}

// mkdir -p, component by component; an existing directory (also through a
// link the user made) counts as made. Only the last folder gets `lastMode`.
bool MakeFolders(const std::string& path, mode_t lastMode) {
    // The search starts behind the leading slash: "/a/b" makes "/a" first, then "/a/b" as the last
    // one.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        bool last = slash == std::string::npos;
        std::string prefix = last ? path : path.substr(0, slash);
        if (mkdir(prefix.c_str(), last ? lastMode : 0755) != 0) {
            struct stat st {};
            // EEXIST is also reported for a plain file, so stat decides, following links.
            if (errno != EEXIST || stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                return false;
            }
        }
        if (last) {
            return true;
        }
    }
}

}  // namespace

bool FindSpecialFolder(SpecialFolder folder, bool create, char* buffer, size_t size) {
    if (!buffer || size == 0) {
        return false;
    }
    buffer[0] = '\0';
    std::string path = Root();
    std::string home;
    mode_t mode = 0755;
    switch (folder) {
        case SpecialFolder::Users:
            path += "/home";
            break;
        case SpecialFolder::SharedData:
            path += "/home/Shared";
            break;
        case SpecialFolder::Applications:
            path += "/opt";
            break;
        case SpecialFolder::UserLibrary:
        case SpecialFolder::ApplicationSupport:
        case SpecialFolder::Preferences:
        case SpecialFolder::TemporaryItems:
            if (!HomeDirectory(&home)) {
                return false;
            }
            path += home;
            if (folder == SpecialFolder::UserLibrary) {
                path += "/.local";
            } else if (folder == SpecialFolder::ApplicationSupport) {
                path += "/.local/share";
            } else if (folder == SpecialFolder::Preferences) {
                path += "/.config";
            } else {
                path += "/.cache/TemporaryItems";
                mode = 0700;
            }
            break;
    }
    // The extra byte is the terminator: a path of 10 characters needs a size of 11. Checking
    // before MakeFolders means a short buffer leaves no new folders behind.
    if (path.size() + 1 > size) {
        return false;
    }
    if (create && !MakeFolders(path, mode)) {
        return false;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

void SetFolderRootForTesting(const char* root) {
    std::string value = root ? root : "";
    while (!value.empty() && value.back() == '/') {
        value.pop_back();
    }
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root = value;
}

}  // namespace Korvanta::Platform
