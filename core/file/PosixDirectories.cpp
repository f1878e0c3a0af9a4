// Directories on the disk: creating them (0755, handed to the invoking user
// when the process runs as root), removing them and listing their entries.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/file/FileStackPosix.h"
#include "core/file/PosixLayer.h"

namespace Korvanta::File::FileStack_Posix {
namespace {

constexpr mode_t kDirectoryMode = 0755;

bool IsExistingDirectory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MakeDirectory(const char* path, bool exactMode) {
    struct stat st {};
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return true;
        }
        Report(kErrorFileOperation, ENOTDIR, "Posix CreateDirectory (%d) - %s", ENOTDIR, path);
        return false;
    }
    if (mkdir(path, kDirectoryMode) != 0) {
        int err = errno;
        if (err == EEXIST && IsExistingDirectory(path)) {
            return true;  // another party made it meanwhile
        }
        ReportSystemFailure("CreateDirectory", err, path);
        return false;
    }
    // Neither call follows a link that may have replaced the new folder, and
    // neither outcome undoes the folder that was made.
    if (exactMode) {
        (void)fchmodat(AT_FDCWD, path, kDirectoryMode, AT_SYMLINK_NOFOLLOW);
    }
    int64_t owner = GetNewDirectoryOwner();
    if (owner >= 0 && geteuid() == 0) {
        (void)fchownat(AT_FDCWD, path, static_cast<uid_t>(owner), static_cast<gid_t>(-1),
                       AT_SYMLINK_NOFOLLOW);
    }
    return true;
}

bool MakeDirectoryIfMissing(const char* path) {
    return path && (mkdir(path, kDirectoryMode) == 0 || (errno == EEXIST && IsExistingDirectory(path)));
}

bool CreateDirectory(FileStackCell*, FileStackRequest* request) {
    ConvertedPath path(request->m_path);
    if (!path.Valid()) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    // The clear-umask request asks for folders others can use whatever the
    // creation mask: they get exactly 0755; the process mask is never touched.
    const bool exactMode = request->m_clearUmask != 0;
    char* p = path.Chars();
    if (!request->m_recursive) {
        return MakeDirectory(p, exactMode);
    }
    for (char* slash = strchr(p, '/'); slash; slash = strchr(slash + 1, '/')) {
        char saved = slash[1];
        slash[1] = '\0';
        bool made = MakeDirectory(p, exactMode);
        slash[1] = saved;
        if (!made) {
            return false;
        }
    }
    return MakeDirectory(p, exactMode);
}

bool RemoveDirectory(FileStackCell*, FileStackRequest* request) {
    ConvertedPath path(request->m_path);
    if (!path.Valid()) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    if (rmdir(path.Chars()) != 0) {
        ReportSystemFailure("RemoveDirectory", errno, path.Chars());
        return false;
    }
    return true;
}

namespace {

// -1 skips the entry, 0 a file, 1 a directory, -2 a failed stat.
int Classify(const char* directory, const dirent* entry, bool noFollow) {
    if (entry->d_type == DT_DIR) {
        return 1;
    }
    if (entry->d_type == DT_REG) {
        return 0;
    }
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
        return -1;
    }
    std::string joined = std::string(directory) + "/" + entry->d_name;
    if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        if ((noFollow ? lstat(joined.c_str(), &st) : stat(joined.c_str(), &st)) != 0) {
            int err = errno;
            Report(SystemErrorCode(err), err, "Posix ProcessDirFast (%d) - %s", err, joined.c_str());
            return -2;
        }
        if (S_ISLNK(st.st_mode)) {
            return 0;  // only seen without following: a link is reported as a file
        }
        return S_ISDIR(st.st_mode) ? 1 : S_ISREG(st.st_mode) ? 0 : -1;
    }
    if (noFollow) {
        return 0;
    }
    char resolved[PATH_MAX];
    if (!realpath(joined.c_str(), resolved)) {
        return -1;
    }
    uint32_t type = File::GetPathType(resolved);
    return type == kPathDirectory ? 1 : type == kPathFile ? 0 : -1;
}

}  // namespace

bool ProcessDirFast(FileStackCell*, FileStackRequest* request) {
    ConvertedPath directory(request->m_path);
    if (!directory.Valid() || !request->m_dirCallback) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    const bool noFollow = request->m_mode != 0;
    // Without following, the listed folder itself must not be a link either;
    // a trailing separator would make the system follow one, so it goes.
    std::string target = directory.Chars();
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    int fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
        int err = errno;
        if (fd >= 0) {
            close(fd);
        }
        Report(SystemErrorCode(err), err, "Posix ProcessDirFast (%d) - %s", err, directory.Chars());
        return false;
    }
    bool result = true;
    while (const dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        int kind = Classify(directory.Chars(), entry, noFollow);
        if (kind == -2) {
            result = false;
            break;
        }
        if (kind < 0) {
            continue;
        }
        DirEntry record{directory.Chars(), entry->d_name, request->m_dirContext, static_cast<uint8_t>(kind)};
        if (!request->m_dirCallback(&record)) {
            result = false;
            break;
        }
    }
    closedir(listing);
    return result;
}

}  // namespace Korvanta::File::FileStack_Posix
