// The terminal pair is opened close-on-exec and set up before the fork; only
// the child makes the slave its terminal, calling async-signal-safe functions only.
#include "core/symbols/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/string/Printf.h"

namespace System_StackCrawl {
namespace {

// Runs a helper program behind a pseudo terminal and trades lines of text with it. CreatePseudoTTY
// answers the master descriptor, which the caller passes to WriteLine and ReadLine, and at the end
// to ClosePseudoTTY together with the child's id. No state is kept between calls, so bytes after
// the current line wait in the terminal for the next ReadLine.
constexpr int kReadTimeoutMilliseconds = 5000;

void WriteError(const char* text) {
    const size_t length = std::strlen(text);
    ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
}

int ForkFailed(const char* path, int master, int slave) {
    char message[1200];
    Korvanta::String::SNPrintf(message, sizeof(message),
                               "System_StackCrawl::CreatePseudoTTY: *** unable to fork for %s\n", path);
    WriteError(message);
    if (slave >= 0) {
        close(slave);
    }
    if (master >= 0) {
        close(master);
    }
    return -1;
}

bool ReadFailed(char* buffer, size_t size) {
    WriteError("System_StackCrawl::ReadLine: *** unable to read from file descriptor\n");
    if (size >= 2) {
        buffer[0] = '\n';
        buffer[1] = '\0';
    }
    return false;
}

}  // namespace

int CreatePseudoTTY(const char* path, const char* first, const char* second, const char* third,
                    const char* fourth, int* childProcess) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    char* arguments[] = {const_cast<char*>(path),  const_cast<char*>(first),  const_cast<char*>(second),
                         const_cast<char*>(third), const_cast<char*>(fourth), nullptr};
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slaveName[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slaveName, sizeof(slaveName)) != 0) {
        return ForkFailed(path, master, -1);
    }
    const int slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modes;
    if (slave < 0 || tcgetattr(slave, &modes) != 0) {
        return ForkFailed(path, master, slave);
    }
    // With ECHO on, each request written to the master would come back and be read as the answer;
    // with ONLCR on, the child's "\n" would arrive as "\r\n".
    modes.c_lflag &= ~tcflag_t(ECHO);
    modes.c_oflag &= ~tcflag_t(ONLCR);
    if (tcsetattr(slave, TCSANOW, &modes) != 0) {
        return ForkFailed(path, master, slave);
    }
    const pid_t child = fork();
    if (child < 0) {
        return ForkFailed(path, master, slave);
    }
    if (child == 0) {
        // A process must lead a session without a controlling terminal before TIOCSCTTY can give
        // it one, so setsid comes first.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        // Copies made by dup2 do not carry close-on-exec, so the standard streams stay open
        // through execv while the master closes.
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        // The signal mask is inherited through execv, so signals blocked in the calling thread
        // would stay blocked in the helper.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(path, arguments);
        _exit(127);
    }
    // While the parent held the slave open, the master would not report a hang-up when the child
    // ends.
    close(slave);
    if (childProcess != nullptr) {
        *childProcess = child;
    }
    return master;
}

void ClosePseudoTTY(int descriptor, int childProcess) {
    if (descriptor >= 0) {
        close(descriptor);
    }
    // To kill and waitpid, ids of 0 and below mean groups of processes, so they must not get past
    // here.
    if (childProcess <= 0) {
        return;
    }
    int status = 0;
    if (waitpid(childProcess, &status, WNOHANG) == 0) {
        // Still ours and not yet ended, so the id cannot have been reused.
        kill(childProcess, SIGKILL);
        while (waitpid(childProcess, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ReadLine(int descriptor, char* buffer, size_t size, bool* complete) {
    *complete = false;
    if (buffer == nullptr || size < 2) {
        return false;
    }
    size_t length = 0;
    // Two bytes stay reserved for the final "\n" and the terminator: size 8 takes at most 6
    // characters, then the line is cut and the rest is left for the next call.
    while (length < size - 2) {
        pollfd ready{descriptor, POLLIN, 0};
        int polled;
        // The timeout starts anew for each byte and after each interrupting signal, so a whole
        // line may take longer than 5 seconds.
        while ((polled = poll(&ready, 1, kReadTimeoutMilliseconds)) < 0 && errno == EINTR) {
        }
        if (polled <= 0) {
            return ReadFailed(buffer, size);
        }
        char c = 0;
        ssize_t n;
        while ((n = read(descriptor, &c, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1 || c == '\0') {
            return ReadFailed(buffer, size);
        }
        if (c == '\n') {
            *complete = true;
            break;
        }
        buffer[length++] = c;
    }
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
    return true;
}

bool ReadLine(int descriptor, char* buffer, size_t size) {
    bool complete;
    return ReadLine(descriptor, buffer, size, &complete);
}

bool WriteLine(int descriptor, const char* text) {
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    ssize_t written;
    while ((written = write(descriptor, text, length)) < 0 && errno == EINTR) {
    }
    if (written < 0 || size_t(written) != length) {
        WriteError("System_StackCrawl::WriteLine: *** unable to write to file descriptor\n");
        return false;
    }
    return true;
}

}  // namespace System_StackCrawl
