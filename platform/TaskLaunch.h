// Starting programs as child processes (posix_spawn with an argument vector,
// never a shell) and watching and reaping them, so that no child is left a
// zombie whoever stops watching it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Korvanta::Platform {

struct SpawnRequest {
    std::string m_executable;              // started as it is, no search of PATH
    std::vector<std::string> m_arguments;  // after the program's own name
    std::string m_workingDirectory;        // "" keeps the launcher's
    bool m_captureOutput = false;          // the child's standard output comes back through a pipe
};

// The child's id, or -1 with errno set when it could not be started (an
// executable that cannot be run counts as not started). With m_captureOutput,
// *outOutput receives the read end of the child's standard output.
pid_t SpawnTask(const SpawnRequest& request, int* outOutput = nullptr);

// Waits up to timeoutMs (0: only a look) for the child to end and reaps it.
// True once it has ended; *status then holds its exit code (the signal number
// when a signal ended it).
bool WaitChild(pid_t pid, int timeoutMs, int* status);

// Reaps the child whenever it ends, on a thread of its own.
void ReapInBackground(pid_t pid);

}  // namespace Korvanta::Platform
