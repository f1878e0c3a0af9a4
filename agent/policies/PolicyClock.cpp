// The replaceable clock of policy timing.
#include "agent/policies/PolicyClock.h"

#include <atomic>

#include "core/time/Time.h"

namespace Agent {
namespace {

std::atomic<MicrosecondClock> g_clock{nullptr};

}  // namespace

uint64_t PolicyNow() {
    MicrosecondClock clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : Korvanta::Time::GetMicroseconds();
}

MicrosecondClock SetPolicyClock(MicrosecondClock clock) {
    return g_clock.exchange(clock);
}

}  // namespace Agent
