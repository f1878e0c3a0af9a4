// What the client's connection to the Agent (Agent::AgentServer,
// agent/Agent.h) fills into requests that the Agent gave no token for.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "agent/Agent.h"
#include "agent/launcher/AgentLauncher.h"
#include "agent/transport/AgentRequest.h"

namespace Agent {

// What stands for a token the Agent did not give.
constexpr const char kEmptyToken[] = "00000000000000000000000000000000";
// The bound of the shutdown request, shorter than any other.
constexpr uint32_t kShutdownTimeoutMs = 2000;

}  // namespace Agent
