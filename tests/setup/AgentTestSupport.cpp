// The fake Agent client's helpers.
#include "tests/setup/AgentTestSupport.h"

namespace KvTest {

bool LogHas(const FakeLaunch& launch, const std::string& text) {
    for (const std::string& line : launch.LogLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> LoggedStages(const FakeLaunch& launch, size_t fromLine) {
    const std::string mark = "Bootstrapper Stage: ";
    const std::vector<std::string> lines = launch.LogLines();
    std::vector<std::string> stages;
    for (size_t i = fromLine; i < lines.size(); ++i)
        if (size_t at = lines[i].find(mark); at != std::string::npos)
            stages.push_back(lines[i].substr(at + mark.size()));
    return stages;
}

Agent::Scoped<Agent::GameData> ClientGameData(bool present, const std::string& installDir) {
    Agent::Scoped<Agent::GameData> data = new Agent::GameData("client");
    data->m_serverData->m_present = present;
    data->m_serverData->m_installDir = installDir;
    return data;
}

Bootstrapper::AgentManager::ClientFactory FactoryOf(FakeAgentClient** made) {
    return [made](const Agent::Scoped<Agent::AgentServer>&) {
        auto client = std::make_unique<FakeAgentClient>();
        *made = client.get();
        return std::unique_ptr<Agent::AgentManager>(std::move(client));
    };
}

}  // namespace KvTest
