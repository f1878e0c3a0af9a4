// Agent::AgentServer: the client's connection to one local Agent. It makes
// sure the Agent runs, keeps its port, token, process id and application
// path, and addresses each request to it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "agent/launcher/AgentLauncher.h"
#include "agent/records/Scoped.h"
#include "agent/transport/AgentRequest.h"
#include "core/memory/RefCounted.h"

namespace Agent {

// What stands for a token the Agent did not give.
constexpr const char kEmptyToken[] = "00000000000000000000000000000000";
// The bound of the shutdown request, shorter than any other.
constexpr uint32_t kShutdownTimeoutMs = 2000;

class AgentServer : public Korvanta::Lock::RefCounted {
public:
    AgentServer(const std::string& searchPath, const std::string& locale, const std::string& branchName,
                int32_t transportMode);

    // May throw AgentLaunchException.
    void Connect();
    void Reconnect();
    void FillRequest(AgentRequest& request);
    void ToggleTransport();
    void Shutdown();

    AgentLauncher& Launcher() { return *m_launcher; }
    int32_t GetTransportMode() const;
    uint16_t GetPort() const;
    int32_t GetAgentProcessId() const;
    bool IsConnected() const;

private:
    ~AgentServer() override = default;

    std::unique_ptr<AgentLauncher> m_launcher;
    std::string m_token;
    std::string m_agentPath;
    uint16_t m_port = 0;
    int32_t m_agentProcessId = -1;
    bool m_connected = false;
    int32_t m_transportMode;
    mutable std::recursive_mutex m_mutex;
};

}  // namespace Agent
