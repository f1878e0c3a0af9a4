// Connecting to the Agent, addressing requests and the transport switch.
#include "agent/transport/AgentServer.h"

#include <unistd.h>

#include "core/log/Log.h"

namespace Agent {

// The launcher gets the Agent running, and the port, token, process id and folder taken from it
// are kept here under one mutex. FillRequest connects on demand and puts these values into a
// request, which SendRequest can then carry. The mutex is recursive because Reconnect and
// FillRequest call Connect, and Shutdown calls FillRequest, while already holding it.
AgentServer::AgentServer(const std::string& searchPath, const std::string& locale,
                         const std::string& branchName, int32_t transportMode)
    : m_launcher(std::make_unique<AgentLauncher>(searchPath, locale, BranchModeOf(branchName))),
      m_transportMode(transportMode) {}

AgentServer::~AgentServer() = default;

// Returns at once when already connected. On failure it throws AgentLaunchException with
// m_connected still false, so the next call tries the launcher again.
void AgentServer::Connect() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_connected)
        return;
    char path[1024];
    if (!m_launcher->EnsureRunning(false)) {
        // Port 0 makes a later Shutdown return without sending a request.
        m_port = 0;
        m_token = kEmptyToken;
        m_launcher->FindAgentFolder(path, sizeof(path));
        throw AgentLaunchException(path);
    }
    const AgentStatus& status = m_launcher->GetStatus();
    m_port = static_cast<uint16_t>(status.m_port);
    m_token = status.m_authorization;
    m_agentProcessId = status.m_pid;
    m_launcher->FindAgentFolder(path, sizeof(path));
    m_agentPath = path;
    m_connected = true;
    if (m_token.empty())
        m_token = kEmptyToken;
}

void AgentServer::Reconnect() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Without this, Connect would return early and keep the old port and token.
    m_connected = false;
    Connect();
}

// Throws what Connect throws. The HTTP address and the pipe path are both filled in whatever the
// mode, since a mode may try one transport after the other. Method, path and timeout stay the
// caller's.
void AgentServer::FillRequest(AgentRequest& request) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Connect();
    request.m_host = "127.0.0.1";
    request.m_port = m_port;
    request.SetHeader("Authorization", m_token);
    request.SetHeader("pid", std::to_string(getpid()));
    request.m_pipePath = m_agentPath + ".pipe";
    request.m_transportMode = m_transportMode;
}

// Any mode but pipe becomes pipe, the two fallback modes included; toggling again gives plain
// HTTP, not the fallback mode.
void AgentServer::ToggleTransport() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_transportMode == kTransportPipe) {
        m_transportMode = kTransportHttp;
        Korvanta::Log::Printf(Korvanta::Log::kAgentClientChannel, kAgentClientLog,
                              "Transport changed to CURL.\n");
    } else {
        m_transportMode = kTransportPipe;
        Korvanta::Log::Printf(Korvanta::Log::kAgentClientChannel, kAgentClientLog,
                              "Transport changed to NAMEDPIPE.\n");
    }
}

void AgentServer::Shutdown() {
    // Comes before the lock because a Connect on another thread holds the mutex for as long as
    // EnsureRunning takes.
    m_launcher->Cancel();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_port == 0)
        return;
    // FillRequest may have to connect and can then throw; the exception ends here, and the result
    // of SendRequest is ignored as well.
    try {
        AgentRequest request;
        FillRequest(request);
        request.m_method = "DELETE";
        request.m_path = "/agent";
        // An Agent that does not answer must not hold the program's exit.
        request.m_timeoutMs = kShutdownTimeoutMs;
        AgentResponse response;
        SendRequest(request, response);
    } catch (const AgentLaunchException&) {
    }
}

int32_t AgentServer::GetTransportMode() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_transportMode;
}

uint16_t AgentServer::GetPort() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_port;
}

int32_t AgentServer::GetAgentProcessId() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_agentProcessId;
}

bool AgentServer::IsConnected() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_connected;
}

}  // namespace Agent
