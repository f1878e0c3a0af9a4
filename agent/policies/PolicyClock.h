// The microsecond clock that policy timing reads: the monotonic clock, which
// tests replace to step time by hand.
#pragma once

#include <cstdint>

namespace Agent {

using MicrosecondClock = uint64_t (*)();

uint64_t PolicyNow();
// Null puts the monotonic clock back; answers the clock that was in use.
MicrosecondClock SetPolicyClock(MicrosecondClock clock);

}  // namespace Agent
