// Starting a program with administrator rights: directly when this process
// already has them, else through pkexec (or sudo where no polkit agent can
// ask), always with the absolute path and an argument vector. Tests put a
// fake elevator in place.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Korvanta::Platform {

class Elevator {
public:
    enum class Outcome { Started, Denied, Failed };
    virtual ~Elevator() = default;
    // Starts the absolute executable with the arguments. On Started,
    // *outPid is the started process (pkexec or sudo themselves when they
    // carry it) and, with captureOutput, *outOutput the read end of its
    // standard output (else -1).
    virtual Outcome Launch(const std::string& executable, const std::vector<std::string>& arguments,
                           bool captureOutput, pid_t* outPid, int* outOutput) = 0;
};

// The effective user is root.
bool IsAdministrator();

// The elevator in force: the fake a test installed, else the system's.
Elevator& GetElevator();

}  // namespace Korvanta::Platform
