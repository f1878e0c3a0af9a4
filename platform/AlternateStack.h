// Alternate signal stacks: a crash on a thread whose own stack has overflowed
// must still find room to run its handler. Each thread needs its own.
#pragma once

namespace Korvanta::Platform {

// Gives the calling thread an alternate signal stack of its own unless it
// already has one (a sanitizer's, say). True when the thread has one after the call.
// Every thread that pthread_create starts already has one from its start.
bool InstallAlternateStack();

// Matches one InstallAlternateStack: the stack it made on this thread is
// taken away and freed with the last removal; one the thread had from
// elsewhere is left alone. Call before the thread ends.
void RemoveAlternateStack();

// Holds an alternate stack for the lifetime of a thread's body.
class AlternateStackScope {
public:
    AlternateStackScope() { InstallAlternateStack(); }
    ~AlternateStackScope() { RemoveAlternateStack(); }
    AlternateStackScope(const AlternateStackScope&) = delete;
    AlternateStackScope& operator=(const AlternateStackScope&) = delete;
};

}  // namespace Korvanta::Platform
