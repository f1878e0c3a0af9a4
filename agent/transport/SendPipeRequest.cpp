// The named-pipe transport: the request framed as NUL-separated texts, sent
// on the caller's thread to a socket that only the Agent's user can have made.
#include <cerrno>

#include "agent/transport/AgentRequest.h"
#include "agent/transport/ClientDispatcher.h"
#include "core/log/Log.h"
#include "core/net/Net.h"

namespace Agent {

std::string FramePipeRequest(const AgentRequest& request) {
    std::string frame = request.m_method;
    frame.push_back('\0');
    frame += request.m_path;
    frame.push_back('\0');
    for (const auto& [name, value] : request.m_headers) {
        frame += name;
        frame.push_back(':');
        frame += value;
        frame.push_back('\n');
    }
    frame.push_back('\0');
    if (request.m_bodyLength != 0)
        frame.append(request.m_body, request.m_bodyLength);
    frame.push_back('\0');
    return frame;
}

int SendPipeRequest(AgentRequest& request, AgentResponse& response) {
    // The request carries the token: it goes only to a socket in a folder
    // nobody else can write, made by this user or root (the peer's own uid
    // is checked again once connected).
    if (!Korvanta::Net::IsPrivateSocketPath(request.m_pipePath.c_str())) {
        Korvanta::Log::Printf(Korvanta::Log::kAgentClientChannel, kAgentClientLog,
                              "Pipe (%s) is not a private socket. Errno: %d\n", request.m_pipePath.c_str(),
                              errno);
        return -1;
    }
    Transport::ClientDispatcher dispatcher(&response, request.m_pipePath);
    dispatcher.Queue(FramePipeRequest(request));
    dispatcher.Bound(request.m_timeoutMs, request.m_stop);
    int result = Korvanta::NamedPipe::RunClient(&dispatcher);
    if (result == 0 && dispatcher.HasReply())
        return 0;
    response.m_mayHaveArrived = dispatcher.HandedOut();
    return -1;
}

}  // namespace Agent
