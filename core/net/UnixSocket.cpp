// The Unix-domain stream listener a named pipe serves on, and the checks
// that keep it private: an owner-only folder, a 0600 socket, unlinking only
// the socket this listener made, and the peer's user.
#include "core/net/Net.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace Korvanta::Net {
namespace {

bool IsOwnerOnlyFolder(const std::string& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || (info.st_uid != geteuid() && info.st_uid != 0) ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

std::string FolderOf(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

// A socket of this user left by an earlier run is replaced; whatever else
// stands at the path belongs to someone else and stays.
bool ClearStaleSocket(const char* path) {
    struct stat info {};
    if (lstat(path, &info) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
        errno = EEXIST;
        return false;
    }
    return unlink(path) == 0 || errno == ENOENT;
}

}  // namespace

int ListenUnixSocket(const char* path, SocketIdentity* outIdentity) {
    if (outIdentity)
        *outIdentity = SocketIdentity{};
    sockaddr_un address{};
    size_t length = strlen(path);
    if (length == 0 || length >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (!IsOwnerOnlyFolder(FolderOf(path)) || !ClearStaleSocket(path))
        return -1;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path, length + 1);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        CloseSocket(&s);
        return -1;
    }
    // bind makes the file with the process's umask; the folder is ours alone,
    // so nobody can swap the path before it is narrowed to the owner.
    struct stat info {};
    if (chmod(path, S_IRUSR | S_IWUSR) != 0 || lstat(path, &info) != 0 || listen(s, 5) != 0) {
        int error = errno;
        SocketIdentity made{info.st_dev, info.st_ino, info.st_ino != 0};
        CloseSocket(&s);
        UnlinkOwnSocket(path, made);
        errno = error;
        return -1;
    }
    if (outIdentity)
        *outIdentity = SocketIdentity{info.st_dev, info.st_ino, true};
    return s;
}

bool UnlinkOwnSocket(const char* path, const SocketIdentity& identity) {
    if (!identity.m_valid)
        return false;
    struct stat info {};
    if (lstat(path, &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_dev != identity.m_device ||
        info.st_ino != identity.m_inode) {
        return false;
    }
    return unlink(path) == 0;
}

bool IsTrustedPeer(int socket) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer))
        return false;
    return peer.uid == geteuid() || peer.uid == 0;
}

bool IsPrivateSocketPath(const char* path) {
    struct stat info {};
    if (!path || !IsOwnerOnlyFolder(FolderOf(path)))
        return false;
    if (lstat(path, &info) != 0)
        return false;
    if (!S_ISSOCK(info.st_mode) || (info.st_uid != geteuid() && info.st_uid != 0)) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace Korvanta::Net
