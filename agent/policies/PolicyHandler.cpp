// The policy table: adding, finding, triggering, re-arming and collecting
// due entries, all under one recursive lock.
#include "agent/policies/PolicyHandler.h"

#include <algorithm>
#include <mutex>

#include "agent/policies/PolicyClock.h"

using Hold = std::lock_guard<Korvanta::Lock::RecursiveMutex>;

// The wake event is created with the handler, because Add, Trigger and the other callers signal it
// as soon as they have changed an entry.
PolicyHandler::PolicyHandler() {
    m_wake.Create();
}

PolicyHandler::~PolicyHandler() {
    // Members are destroyed in reverse order of declaration, so without this line the map would go
    // after the lock and the event. Clearing it here releases the entries while both still exist.
    m_entries.clear();
    m_wake.Close();
}

void PolicyHandler::Add(const Agent::PolicyKey& key, Policy* policy) {
    {
        Hold hold(m_lock);
        m_entries[key] = policy;
    }
    // The signal comes after the lock is released, so the woken thread does not at once block on
    // it in CollectDue.
    m_wake.Signal();
}

Agent::Scoped<Policy> PolicyHandler::Find(const Agent::PolicyKey& key) {
    Hold hold(m_lock);
    // operator[] inserts a null pointer for an unknown key, which is why callers test the result
    // and CollectDue skips empty slots.
    return m_entries[key];
}

void PolicyHandler::Trigger(const Agent::PolicyKey& key) {
    {
        Hold hold(m_lock);
        // Find takes the same lock again on this thread, which works because the mutex is
        // recursive.
        Agent::Scoped<Policy> policy = Find(key);
        if (!policy)
            return;
        policy->MakeDue();
    }
    m_wake.Signal();
}

void PolicyHandler::SetInterval(const Agent::PolicyKey& key, uint32_t ms) {
    bool wake = false;
    {
        Hold hold(m_lock);
        Agent::Scoped<Policy> policy = Find(key);
        if (!policy)
            return;
        policy->SetInterval(ms);
        // The interval is in µs and the last computed wait in ms, hence × 1000 in 64 bits; in 32
        // bits a wait above 4294967 ms would wrap. With a wait of 100 ms (100000 µs), a new
        // interval of an hour leaves the thread asleep, since it wakes earlier anyway.
        wake = policy->GetInterval() < uint64_t{m_nextWait} * 1000;
    }
    if (wake)
        m_wake.Signal();
}

void PolicyHandler::Remove(const Agent::PolicyKey& key) {
    Hold hold(m_lock);
    m_entries.erase(key);
}

void PolicyHandler::RemoveAll() {
    std::map<Agent::PolicyKey, Agent::Scoped<Policy>> entries;
    {
        Hold hold(m_lock);
        // The swap empties the table under the lock, and the local map releases its references at
        // the end of the function, after the lock is free.
        entries.swap(m_entries);
    }
}

void PolicyHandler::CollectDue(std::vector<Agent::Scoped<Policy>>* list) {
    Hold hold(m_lock);
    // The largest value is the start for the minimum below and remains the wait when the table
    // holds no policy.
    m_nextWait = 0xFFFFFFFFu;
    // One reading of the clock serves the whole pass, so the entries are judged against the same
    // moment.
    uint64_t now = Agent::PolicyNow();
    for (auto& [key, policy] : m_entries) {
        if (!policy)
            continue;
        uint32_t remaining = 0;
        if (policy->GetRemaining(now, &remaining))
            list->push_back(policy);
        m_nextWait = std::min(m_nextWait, remaining);
    }
}

uint32_t PolicyHandler::GetNextWait() const {
    Hold hold(m_lock);
    return m_nextWait;
}

bool PolicyHandler::TriggerIfElapsed(const Agent::PolicyKey& key, uint32_t ms) {
    // Stays true for an empty slot, so a key without a policy wakes nobody.
    bool untouched = true;
    {
        Hold hold(m_lock);
        Agent::Scoped<Policy> policy = Find(key);
        if (policy)
            untouched = policy->TriggerIfElapsed(ms);
    }
    if (!untouched)
        m_wake.Signal();
    return untouched;
}

void PolicyHandler::Restart(Policy* policy) {
    Hold hold(m_lock);
    policy->Restart();
}
