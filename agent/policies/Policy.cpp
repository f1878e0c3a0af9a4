// The timing of one policy entry.
#include "agent/policies/Policy.h"

#include <algorithm>

#include "agent/messages/BaseMessage.h"
#include "agent/policies/PolicyClock.h"

namespace Agent {

// Decides when a policy entry's message is due. GetRemaining reports an entry as due once and
// marks it pending; it stays quiet until Restart begins the next interval. MakeDue brings the due
// time forward, and a trigger that arrives during a run is remembered and honoured by Restart.
uint64_t PolicyIntervalMicroseconds(uint32_t ms) {
    return uint64_t{std::max<uint32_t>(ms, 100)} * 1000;
}

}  // namespace Agent

Policy::Policy(Agent::BaseMessage* message, uint32_t intervalMs)
    : m_start(Agent::PolicyNow()),
      m_interval(Agent::PolicyIntervalMicroseconds(intervalMs)),
      m_message(message) {}

Policy::Policy(Agent::BaseMessage* message)
    : m_start(Agent::PolicyNow()), m_interval(100000), m_message(message) {}

Policy::~Policy() = default;

bool Policy::GetRemaining(uint64_t nowUs, uint32_t* outMs) {
    uint64_t interval = m_interval.load();
    *outMs = static_cast<uint32_t>(interval / 1000);
    if (m_pending.load())
        return false;
    if (m_triggered.load()) {
        m_pending = true;
        return true;
    }
    // With an interval of 100000 and 40000 elapsed, 60 ms remain. Exactly 100000 isn't due yet and
    // gives 0 ms.
    uint64_t elapsed = nowUs - m_start.load();
    if (elapsed > interval) {
        m_pending = true;
        return true;
    }
    *outMs = static_cast<uint32_t>((interval - elapsed) / 1000);
    return false;
}

void Policy::Restart() {
    m_start = Agent::PolicyNow();
    m_triggered = false;
    m_pending = false;
    // The flags must be cleared first: MakeDue sets m_triggered again, and with m_pending still
    // set it would ask for yet another run.
    if (m_triggeredWhilePending.exchange(false))
        MakeDue();
    if (m_message)
        m_message->Reset();
}

// False means the entry has just been made due; true means nothing was done, because a run is
// pending or the time hasn't passed.
bool Policy::TriggerIfElapsed(uint32_t ms) {
    if (m_pending.load() || Agent::PolicyNow() - m_start.load() <= uint64_t{ms} * 1000)
        return true;
    MakeDue();
    return false;
}

void Policy::MakeDue() {
    uint64_t now = Agent::PolicyNow();
    uint64_t interval = m_interval.load();
    // Moves the start back by a full interval: at 5000000 with an interval of 100000 it becomes
    // 4900000. An earlier start is kept, and the result never goes below 0.
    m_start = now >= interval ? std::min(m_start.load(), now - interval) : 0;
    m_triggered = true;
    // The run that is under way may already have read what changed; the
    // entry runs once more after its restart.
    if (m_pending.load())
        m_triggeredWhilePending = true;
}

void Policy::SetInterval(uint32_t ms) {
    uint32_t floored = std::max<uint32_t>(ms, 100);
    uint64_t us = Agent::PolicyIntervalMicroseconds(floored);
    // When the interval shrinks from an hour to 200 ms and a second has passed, the entry is due
    // at once.
    if (m_interval.load() > us)
        TriggerIfElapsed(floored);
    m_interval = us;
}

bool Policy::IsEarlier(const Policy& other) const {
    return DueTime() < other.DueTime();
}

bool Policy::CompareDue(const Agent::Scoped<Policy>& a, const Agent::Scoped<Policy>& b) {
    return a->IsEarlier(*b);
}
