// The tracer is read from "TracerPid:" in /proc/self/status, with plain
// system calls so that fatal-error paths may ask.
#include "platform/Debugger.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace Korvanta::Platform {

bool IsDebuggerAttached() {
    const int descriptor = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    char status[4096];
    const ssize_t n = read(descriptor, status, sizeof(status) - 1);
    close(descriptor);
    if (n <= 0) {
        return false;
    }
    status[n] = '\0';
    const char* tracer = std::strstr(status, "TracerPid:");
    if (tracer == nullptr) {
        return false;
    }
    tracer += sizeof("TracerPid:") - 1;
    while (*tracer == ' ' || *tracer == '\t') {
        ++tracer;
    }
    return *tracer >= '1' && *tracer <= '9';
}

void Debugger() {
    if (IsDebuggerAttached()) {
        raise(SIGTRAP);
    }
}

}  // namespace Korvanta::Platform
