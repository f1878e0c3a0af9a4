// The forked child that drops to an ordinary user.
#include "tests/support/AsUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace KvTest {

// Forks so that only the child loses its rights, and returns the body's answer as an exit status.
// Groups and gid change before setuid, because without root they no longer could.
int RunAsUser(const std::function<int()>& body, uid_t uid) {
    pid_t child = fork();
    if (child < 0) {
        return 201;
    }
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 || setuid(uid) != 0) {
            _exit(200);
        }
        _exit(body());
    }
    return WaitForExitStatus(child);
}

int WaitForExitStatus(pid_t child) {
    int status = 0;
    pid_t waited = 0;
    // A signal can interrupt the wait while the child still runs.
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

}  // namespace KvTest
