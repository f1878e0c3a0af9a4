// What /proc tells about processes: the executables of the running
// processes, a process's command name and start time, and this process's
// own argument vector.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvanta::Platform {

struct ProcessExecutable {
    pid_t m_pid;
    std::string m_executable;  // absolute path
};

// Every process whose executable this user may see; false when /proc
// cannot be read.
bool ListProcessExecutables(std::vector<ProcessExecutable>* out);

struct ProcessFacts {
    std::string m_name;          // the command name
    int64_t m_startUnixSeconds;  // whole seconds since 1970
};
// False when the process does not exist (or its record cannot be read).
bool ReadProcessFacts(pid_t pid, ProcessFacts* out);

// This process's arguments, the program first.
std::vector<std::string> OwnArguments();

}  // namespace Korvanta::Platform
