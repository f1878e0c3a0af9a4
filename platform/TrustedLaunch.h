// Starting a helper program from code that may run while the process is
// crashing: no shell, no heap, no fork handlers, and only a program file
// that nobody but root or this user could have put there.
#pragma once

#include <sys/types.h>

namespace Korvanta::Platform {

// True when the open file is a regular file owned by root or the effective
// user and writable by neither its group nor others.
bool IsTrustedProgramFile(int descriptor);

// Runs the program at path with the one argument (argv[0] is the path),
// the process's environment and an empty signal mask, and answers its
// process id without waiting for it; -1 when the file is not trusted or
// cannot be started. The program file is checked and executed through one
// descriptor, so it cannot be swapped in between; that holds for a script
// too, whose interpreter reads it through that descriptor. A child whose
// exec fails ends with status 127.
pid_t LaunchTrustedProgram(const char* path, const char* argument);

}  // namespace Korvanta::Platform
