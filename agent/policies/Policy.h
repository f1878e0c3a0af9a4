// Policy, one timed entry of the policy handler: the message it runs, its
// interval, and whether it is due, handed out or triggered.
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/Agent.h"
#include "core/memory/RefCounted.h"

namespace Agent {
class BaseMessage;
}

// The timing fields change under the handler's lock; they are atomic because
// the policy thread sorts its due list without it.
class Policy : public Korvanta::Lock::RefCounted {
public:
    // Interval 1000 × max(ms, 100) µs as a 64-bit product; due at the next pass.
    Policy(Agent::BaseMessage* message, uint32_t intervalMs);
    explicit Policy(Agent::BaseMessage* message);

    // True when the entry is newly due (it becomes pending); out is the
    // time in ms until it falls due, or its whole interval.
    bool GetRemaining(uint64_t nowUs, uint32_t* outMs);
    // After a run: the interval counts from now, the message starts over. A
    // trigger that arrived while the entry was handed out makes it due again.
    void Restart();
    // True, with nothing done, while pending or within ms of the start;
    // otherwise makes the entry due and answers false.
    bool TriggerIfElapsed(uint32_t ms);
    void MakeDue();
    void SetInterval(uint32_t ms);
    bool IsEarlier(const Policy& other) const;
    static bool CompareDue(const Agent::Scoped<Policy>& a, const Agent::Scoped<Policy>& b);

    uint64_t DueTime() const { return m_start.load() + m_interval.load(); }
    bool IsPending() const { return m_pending.load(); }
    bool IsTriggered() const { return m_triggered.load(); }
    uint64_t GetStart() const { return m_start.load(); }
    uint64_t GetInterval() const { return m_interval.load(); }
    Agent::BaseMessage* GetMessage() const { return m_message.get(); }

private:
    ~Policy() override;

    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_triggered{true};
    std::atomic<bool> m_triggeredWhilePending{false};
    std::atomic<uint64_t> m_start;
    std::atomic<uint64_t> m_interval;
    Agent::Scoped<Agent::BaseMessage> m_message;
};

namespace Agent {
// ms' × 1000 with ms' = max(ms, 100), in 64 bits: -1 is about 49.7 days.
uint64_t PolicyIntervalMicroseconds(uint32_t ms);
}  // namespace Agent
