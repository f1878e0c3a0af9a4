// The setup's Agent manager over the real Agent client and the stand-in
// Agent: the Agent's self-update followed to its end or its failure, the
// Client found in (or missing from) the setup's Client folder, the Client's
// update through the Agent and its failure, and the Agent's shutdown when
// the manager goes. Time stands still in these waits unless a test moves it
// after the Agent has answered, so no result depends on how fast it answers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/transport/AgentRequest.h"
#include "setup/AgentManager.h"
#include "setup/BootstrapperException.h"
#include "setup/SetupSettings.h"
#include "tests/agent/AgentTestFolder.h"
#include "tests/agent/standin/StandinAgent.h"
#include "tests/agent/standin/StandinGames.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/setup/SetupTestSupport.h"

namespace KvTest {
namespace {

namespace fs = std::filesystem;
using namespace Bootstrapper;
using Agent::JsonValue;

class AgentStandinTest : public ::testing::Test {
protected:
    AgentStandinTest() {
        folder.PointAtAgentFolder();
        StandinAgent::Options options;
        options.m_folder = folder.AgentFolder();
        agent = std::make_unique<StandinAgent>(options);
        games = std::make_unique<StandinGames>(agent.get());
        agent->Start();

        launch.logFolder = folder / "Log";
        fs::create_directories(launch.logFolder);
        launch.setupLog.open(launch.logFolder.c_str());
        settings.setProcessPath(folder.SearchPath());
        clientFolder = folder / "Tovrisk/Client";
        settings.setClientFolder(clientFolder);
        settings.setLocale("enUS");

        manager = std::make_unique<AgentManager>(&settings, &launch.setupLog, kRunNormal);
        AgentManager::Timing timing = AgentManager::DefaultTiming();
        timing.now = [this] { return now.load(); };
        manager->setTiming(timing);
    }
    ~AgentStandinTest() override {
        manager.reset();
        agent->Stop();
    }

    bool Served(const std::string& method, const std::string& path) const {
        for (const StandinRequest& request : agent->Requests())
            if (request.m_method == method && request.m_path == path)
                return true;
        return false;
    }
    void HaveClient(const std::string& installDir) {
        games->SetGame("client", JsonValue{{"install_dir", installDir}, {"current_version", "1.0.0.31"}});
    }

    AgentTestFolder folder;
    std::unique_ptr<StandinAgent> agent;
    std::unique_ptr<StandinGames> games;
    FakeLaunch launch;
    SetupSettings settings;
    std::string clientFolder;
    FakeUi ui;
    std::atomic<int64_t> now{0};
    std::unique_ptr<AgentManager> manager;
};

TEST_F(AgentStandinTest, TheAgentsUpdateIsFollowedToItsEnd) {
    games->SetAgentUpdate(
        {JsonValue{{"state", 1001}, {"progress", 0.5}}, JsonValue{{"state", 1004}, {"progress", 1.0}}});
    manager->startAgent(Agent::kTransportHttp);
    manager->waitForAgentUpdate(&ui);
    EXPECT_TRUE(manager->agentUpdateState().done.load());
    EXPECT_EQ(manager->agentUpdateState().code.load(), 0);
    ASSERT_FALSE(ui.progress.empty());
    for (const auto& [stage, fraction] : ui.progress) EXPECT_EQ(stage, 4);
    EXPECT_TRUE(Served("GET", "/game"));

    manager.reset();  // the Agent client ends and tells the Agent
    EXPECT_TRUE(Served("DELETE", "/agent"));
}

TEST_F(AgentStandinTest, TheAgentsUpdateFailure) {
    games->SetAgentUpdate({JsonValue{{"state", 1001}, {"error", 2300}}});
    manager->startAgent(Agent::kTransportHttp);
    try {
        manager->waitForAgentUpdate(&ui);
        FAIL() << "no exception";
    } catch (const UpdateFailureException& failure) {
        EXPECT_EQ(failure.value(), 2300);
    }
}

TEST_F(AgentStandinTest, TheClientIsFoundInTheSetupsClientFolder) {
    std::string upper = clientFolder;
    for (char& c : upper) c = char(toupper(c));
    HaveClient(upper);
    manager->startAgent(Agent::kTransportHttp);
    EXPECT_NO_THROW(manager->installClient(&ui));
    EXPECT_TRUE(manager->isClientInstalledHere());
    EXPECT_TRUE(Served("GET", "/game/client"));
    EXPECT_FALSE(manager->isClientSessionReady());
}

TEST_F(AgentStandinTest, AClientInAnotherFolderIsNotRegisteredHere) {
    HaveClient(folder / "Elsewhere/Client");
    // Time moves only once the Agent has told the Client's state.
    AgentManager::Timing timing = AgentManager::DefaultTiming();
    timing.now = [this] { return Served("GET", "/game/client") ? now += 1000000000LL : now.load(); };
    manager->setTiming(timing);
    manager->startAgent(Agent::kTransportHttp);
    EXPECT_THROW(manager->installClient(&ui), ClientInstallFailedException);
    EXPECT_FALSE(manager->isClientInstalledHere());
}

TEST_F(AgentStandinTest, TheClientIsUpdatedThroughTheAgent) {
    HaveClient(clientFolder);
    StandinGames::JobScript script;
    script.m_polls = {JsonValue{{"state", 1002}, {"progress", 0.5}},
                      JsonValue{{"state", 1004}, {"progress", 1.0}, {"playable", true}}};
    games->AddJobKind("/update", "update", script);
    manager->startAgent(Agent::kTransportHttp);
    manager->installClient(&ui);  // the Agent's word on the Client is in
    manager->updateClient(&ui);
    EXPECT_TRUE(manager->clientState().done.load());
    ASSERT_EQ(games->Jobs().size(), 1u);
    EXPECT_EQ(games->Jobs()[0].m_uid, "client");
    for (const auto& [stage, fraction] : ui.progress) EXPECT_EQ(stage, 6);
}

TEST_F(AgentStandinTest, TheClientsUpdateFailure) {
    HaveClient(clientFolder);
    agent->Route("POST", "/update", [](const StandinRequest&) {
        return StandinReply{200, R"({"error": 2410})"};
    });
    manager->startAgent(Agent::kTransportHttp);
    manager->installClient(&ui);
    try {
        manager->updateClient(&ui);
        FAIL() << "no exception";
    } catch (const UpdateFailureException& failure) {
        EXPECT_EQ(failure.value(), 2410);
    }
}

}  // namespace
}  // namespace KvTest
