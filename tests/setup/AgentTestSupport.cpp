// The fake Agent client's helpers.
#include "tests/setup/AgentTestSupport.h"

namespace KvTest {

Agent::Scoped<Agent::GameData> ClientGameData(bool present, const std::string& installDir) {
    // The uid is fixed to "client"; fields not set below keep their constructed values.
    Agent::Scoped<Agent::GameData> data = new Agent::GameData("client");
    data->m_serverData->m_present = present;
    data->m_serverData->m_installDir = installDir;
    return data;
}

// *made is written only when the factory runs, so made must outlive the returned function.
Bootstrapper::AgentManager::ClientFactory FactoryOf(FakeAgentClient** made) {
    return [made](const Agent::Scoped<Agent::AgentServer>&) {
        auto client = std::make_unique<FakeAgentClient>();
        *made = client.get();
        // The caller owns the client from here; *made dangles once that owner destroys it.
        return std::unique_ptr<Agent::AgentManager>(std::move(client));
    };
}

}  // namespace KvTest
