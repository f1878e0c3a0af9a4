// vfork and fexecve: the child shares the parent's memory until the exec and
// calls nothing but system calls, so malloc's or the loader's locks held by a
// stopped thread cannot stop it. A script's interpreter reads the checked
// file through the descriptor's /dev/fd name, so for a script the descriptor
// stays open across the exec.
#include "platform/TrustedLaunch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace Korvanta::Platform {
namespace {

__attribute__((noinline)) pid_t SpawnFromDescriptor(int descriptor, char* const* arguments) {
    const pid_t child = vfork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        fexecve(descriptor, arguments, environ);
        // ENOENT: a script, whose interpreter cannot open a descriptor that
        // closed on exec. The child's descriptor table is its own.
        if (errno == ENOENT && fcntl(descriptor, F_SETFD, 0) == 0) {
            fexecve(descriptor, arguments, environ);
        }
        _exit(127);
    }
    return child;
}

}  // namespace

bool IsTrustedProgramFile(int descriptor) {
    struct stat info {};
    return fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_uid == 0 || info.st_uid == geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

pid_t LaunchTrustedProgram(const char* path, const char* argument) {
    if (path == nullptr || *path == '\0') {
        return -1;
    }
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return -1;
    }
    pid_t child = -1;
    if (IsTrustedProgramFile(descriptor)) {
        char* arguments[] = {const_cast<char*>(path), const_cast<char*>(argument), nullptr};
        child = SpawnFromDescriptor(descriptor, arguments);
    }
    close(descriptor);
    return child < 0 ? -1 : child;
}

}  // namespace Korvanta::Platform
