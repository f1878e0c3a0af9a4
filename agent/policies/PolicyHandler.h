// PolicyHandler, the keyed table of timed entries that decides what the
// policy thread runs and how long it sleeps between passes.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "agent/Agent.h"
#include "agent/policies/Policy.h"
#include "agent/policies/PolicyKey.h"
#include "core/lock/Event.h"
#include "core/lock/Mutex.h"
#include "core/memory/RefCounted.h"

class PolicyHandler : public Korvanta::Lock::RefCounted {
public:
    PolicyHandler();

    // The key's entry becomes the policy (an earlier one is released); wakes the thread.
    void Add(const Agent::PolicyKey& key, Policy* policy);
    // The key's entry; a key without one gets an empty slot.
    Agent::Scoped<Policy> Find(const Agent::PolicyKey& key);
    // Makes the entry due and wakes the thread; an empty slot does nothing.
    void Trigger(const Agent::PolicyKey& key);
    // Re-arms the entry's interval, in 64 bits; a shortened interval that
    // has already elapsed makes the entry due.
    void SetInterval(const Agent::PolicyKey& key, uint32_t ms);
    void Remove(const Agent::PolicyKey& key);
    // Drops every entry. Operations registered here hold the handler, and
    // their entries hold them, so the handler's owner calls this when it
    // ends; otherwise the two keep each other alive.
    void RemoveAll();
    // Appends the newly due entries in key order and computes the next wait.
    void CollectDue(std::vector<Agent::Scoped<Policy>>* list);
    uint32_t GetNextWait() const;

    // Policy::TriggerIfElapsed under the lock; wakes the thread when it made
    // the entry due. Answers what TriggerIfElapsed answered (true: nothing done).
    bool TriggerIfElapsed(const Agent::PolicyKey& key, uint32_t ms);
    // Policy::Restart under the lock, after the entry's run.
    void Restart(Policy* policy);

    void Wake() { m_wake.Signal(); }
    // True when woken before ms milliseconds passed.
    bool WaitForWake(uint32_t ms) { return m_wake.WaitTimed(ms); }
    Korvanta::Lock::RecursiveMutex& Lock() { return m_lock; }

private:
    ~PolicyHandler() override;

    uint32_t m_nextWait = 100;
    std::map<Agent::PolicyKey, Agent::Scoped<Policy>> m_entries;
    Korvanta::Lock::Event m_wake;
    mutable Korvanta::Lock::RecursiveMutex m_lock;
};
