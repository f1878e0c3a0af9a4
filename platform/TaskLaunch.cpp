// posix_spawn with file actions for the working folder and the output pipe;
// waits on a pidfd where the kernel has one, else short polls of waitpid.
#include "platform/TaskLaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// Starts a child with posix_spawn and collects its end through Reap, which both waiting functions
// share. A caller passes the id from SpawnTask to WaitChild, which can be repeated while it
// answers false, or to ReapInBackground when the result no longer matters. Reaping frees the
// process id, so an id must not be used again after that.
extern char** environ;

namespace Korvanta::Platform {
namespace {

// Exit code 3 gives 3 and death by SIGKILL gives 9, the same as an exit code of 9.
int StatusCode(int status) {
    return WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
}

// True means there is nothing left to wait for. With WNOHANG a child still running makes waitpid
// answer 0, which ends in false.
bool Reap(pid_t pid, int flags, int* status) {
    int raw = 0;
    pid_t got;
    do {
        got = waitpid(pid, &raw, flags);
    } while (got < 0 && errno == EINTR);
    if (got == pid) {
        *status = StatusCode(raw);
        return true;
    }
    // Not our child (or already reaped): nothing is left to wait for.
    if (got < 0 && errno == ECHILD) {
        *status = -1;
        return true;
    }
    return false;
}

}  // namespace

pid_t SpawnTask(const SpawnRequest& request, int* outOutput) {
    if (outOutput)
        *outOutput = -1;
    std::vector<char*> argv;
    // The vector only borrows the request's strings, which must stay unchanged until posix_spawn
    // returns.
    argv.push_back(const_cast<char*>(request.m_executable.c_str()));
    for (const std::string& argument : request.m_arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int output[2] = {-1, -1};
    if (request.m_captureOutput) {
        // Both ends close on exec; the copy made by dup2 does not, so the child keeps only its
        // standard output.
        if (pipe2(output, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    }
    if (!request.m_workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.m_workingDirectory.c_str());
    pid_t pid = -1;
    int error = posix_spawn(&pid, request.m_executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or a reader of the pipe would never see the end of the
    // output.
    if (output[1] >= 0)
        close(output[1]);
    if (error != 0) {
        if (output[0] >= 0)
            close(output[0]);
        // posix_spawn returns its error instead of setting errno; it is stored after close, which
        // may change errno itself.
        errno = error;
        return -1;
    }
    if (outOutput) {
        *outOutput = output[0];
    } else if (output[0] >= 0) {
        close(output[0]);
    }
    return pid;
}

bool WaitChild(pid_t pid, int timeoutMs, int* status) {
    if (Reap(pid, WNOHANG, status))
        return true;
    if (timeoutMs <= 0)
        return false;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd waiter{pidfd, POLLIN, 0};
        poll(&waiter, 1, timeoutMs);
        close(pidfd);
        // The look after poll decides: a child still running after the time-out gives false.
        return Reap(pid, WNOHANG, status);
    }
    // Without pidfds: look again every few milliseconds.
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        usleep(5000);
        if (Reap(pid, WNOHANG, status))
            return true;
    }
    return false;
}

void ReapInBackground(pid_t pid) {
    if (pid <= 0)
        return;
    std::thread([pid] {
        int status = 0;
        Reap(pid, 0, &status);
    }).detach();
}

}  // namespace Korvanta::Platform
