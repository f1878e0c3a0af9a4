// The debugger trap: stops in an attached debugger, and does nothing when
// the process runs without one.
#pragma once

namespace Korvanta::Platform {

// True when a tracer (a debugger) is attached to the process.
bool IsDebuggerAttached();

// Raises SIGTRAP when a debugger is attached.
void Debugger();

}  // namespace Korvanta::Platform
