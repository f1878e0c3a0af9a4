// The connection a manager makes when the embedding program gives none.
#include "agent/manager/AgentManagerImpl.h"
#include "core/path/Places.h"

namespace Agent {

Scoped<AgentServer> CreateDefaultAgentServer() {
    char path[1024] = "";
    Korvanta::File::GetMainBundlePath(path, sizeof(path));
    return new AgentServer(path, "enUS", "beta", kTransportPipe);
}

}  // namespace Agent
