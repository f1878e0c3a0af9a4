// Starting a helper program (the error reporter) with one argument and no
// monitor; the child is still reaped.
#include "core/process/Process.h"
#include "platform/TaskLaunch.h"

namespace Korvanta::Process {

bool ForkExec(const char* path, const char* argument) {
    if (!path || !*path)
        return false;
    Platform::SpawnRequest request;
    request.m_executable = path;
    request.m_arguments.push_back(argument ? argument : "");
    pid_t pid = Platform::SpawnTask(request);
    if (pid <= 0)
        return false;
    Platform::ReapInBackground(pid);
    return true;
}

}  // namespace Korvanta::Process
