// The demangler: symbol names fed one per line to "/usr/bin/c++filt" running
// behind a pseudo terminal, started on first need and again after any
// failure. Calls are serialized by the lookup lock.
#pragma once

#include <cstddef>

namespace System_StackCrawl {

constexpr const char* kDemanglerPath = "/usr/bin/c++filt";

// Writes the demangled form of the name into out. When the demangler cannot
// be had, or the name is not one it could take on one terminal line, out
// holds the name itself and the answer is false.
bool Demangle(const char* name, char* out, size_t outSize);

// The running demangler's process id, -1 when none runs.
int DemanglerProcessId();

// Ends the running demangler, if any, and reaps it.
void StopDemangler();

}  // namespace System_StackCrawl
