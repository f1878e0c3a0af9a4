// The platform stand-ins' test hooks: each replaces one service's source or
// program for a test and restores the system's when given null. No caller
// of the services needs them; a test that uses one puts it back.
#pragma once

#include <cstdint>

#include "platform/Clock.h"
#include "platform/Elevation.h"
#include "platform/MachineFacts.h"

namespace Korvanta::Platform {

// Replaces the source (null restores the machine's). For tests only; the
// caller must make sure no other thread is reading the clock meanwhile.
void SetClockForTesting(const ClockSource* source);

// Replaces the call (null restores fallocate). For tests only.
void SetReserveFileSpaceForTesting(int (*reserve)(int descriptor, uint64_t size));

// Moves every special folder below another root; null or "" restores "/".
// For tests; no other thread may look up a folder meanwhile.
void SetFolderRootForTesting(const char* root);

// Replaces the opener program (looked up in PATH when it has no '/');
// null restores "xdg-open". For tests only.
void SetBrowserOpenerForTesting(const char* program);

// Installs an elevator (null restores the system's); answers the one before.
Elevator* SetElevatorForTesting(Elevator* elevator);

// Replaces the sources (null restores the machine's). For tests only; no
// other thread may be asking for machine facts meanwhile.
void SetMachineSourcesForTesting(const MachineFactSources* sources);

// Replaces the executable's path for tests; null restores /proc/self/exe.
void SetExecutablePathForTesting(const char* path);

}  // namespace Korvanta::Platform
