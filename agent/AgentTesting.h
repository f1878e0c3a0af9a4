// The Agent client's test hooks: one turn of the policy thread's loop, or
// one half of it, run on the calling thread of a manager whose thread is not
// running; and what a test's own stand-in for the client builds on (the
// per-game resources and the policy handler they hang from). No product
// code uses them.
#pragma once

#include <cstdint>

#include "agent/manager/AgentManagerImpl.h"
#include "agent/policies/PolicyHandler.h"
#include "agent/resources/GameResource.h"

namespace Agent {

struct AgentManagerTestAccess {
    // The queued jobs, then every due message; the time in ms until the
    // next entry falls due.
    static uint32_t RunPolicyPass(AgentManagerImpl& manager) { return manager.RunPolicyPass(); }
    static void RunQueuedJobs(AgentManagerImpl& manager) { manager.RunQueuedJobs(); }
    static uint32_t RunDuePolicies(AgentManagerImpl& manager) { return manager.RunDuePolicies(); }
};

}  // namespace Agent
