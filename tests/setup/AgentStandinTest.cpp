// The setup's Agent manager over the real Agent client and the stand-in
// Agent: the Agent's self-update followed to its end or its failure, the
// Client found in (or missing from) the setup's Client folder, the Client's
// update and its failure, its launch answered busy or failed, the Agent's
// shutdown when the manager goes; and the Agent and Client stages over the
// real worker, a first run's whole road and a second run's short one. Time
// stands still in these waits unless a test moves it after the Agent has
// answered, so no result depends on how fast the Agent answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/Agent.h"
#include "setup/AgentManager.h"
#include "setup/AgentStages.h"
#include "setup/BootstrapperException.h"
#include "setup/SetupSettings.h"
#include "setup/SetupTesting.h"
#include "setup/SetupWorker.h"
#include "testbed/agent/StandinAgent.h"
#include "testbed/agent/StandinGames.h"
#include "tests/agent/AgentTestFolder.h"
#include "tests/setup/AgentTestSupport.h"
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

        launch.OpenLogBelow(folder.Root());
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

    // Served over the named transport ("http" or "pipe"), or over either.
    bool Served(const std::string& method, const std::string& path, const std::string& transport = "") const {
        for (const StandinRequest& request : agent->Requests())
            if (request.m_method == method && request.m_path == path &&
                (transport.empty() || request.m_transport == transport))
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

// The Agent answers the same impediment at every poll, which tells the
// listeners nothing new: the 15-second rule judges it all the same.
TEST_F(AgentStandinTest, TheSameImpedimentAtEveryPollEndsTheWait) {
    games->SetAgentUpdate({JsonValue{{"state", 1002}, {"progress", 0.35}, {"error", 801}}});
    // Time moves once the Agent has reported the impediment.
    AgentManager::Timing timing = AgentManager::DefaultTiming();
    timing.now = [this] { return manager->agentUpdateState().code.load() == 801 ? now += kSecond : now.load(); };
    manager->setTiming(timing);
    manager->startAgent(Agent::kTransportHttp);
    try {
        manager->waitForAgentUpdate(&ui);
        FAIL() << "no exception";
    } catch (const UpdateImpededException& impeded) {
        EXPECT_EQ(impeded.value(), 801);
    }
    EXPECT_LT(now.load(), 60 * kSecond);
}

// An Agent that takes the shutdown request and never answers does not hold
// the end, over either transport; the shutdown goes over the manager's
// transport even when a poll was in flight as the manager stopped.
TEST_F(AgentStandinTest, AnUnansweredShutdownDoesNotHoldTheEnd) {
    StandinFault hold;
    hold.m_noReply = true;
    agent->SetFault("DELETE", "/agent", hold);
    // The pipe comes last: the stand-in's pipe serves nothing else while it
    // holds the shutdown.
    for (auto [transport, name] :
         {std::pair{Agent::kTransportHttp, "http"}, std::pair{Agent::kTransportPipe, "pipe"}}) {
        SCOPED_TRACE(name);
        agent->ClearRequests();
        manager = std::make_unique<AgentManager>(&settings, &launch.setupLog, kRunNormal);
        manager->startAgent(transport);
        while (!Served("GET", "/game")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        manager.reset();
        EXPECT_TRUE(Served("DELETE", "/agent", name));
    }
}

// The Agent takes the launch and never answers: the launch wait ends at its
// no-progress limit, and the end is not held by the request in flight.
TEST_F(AgentStandinTest, AnUnansweredLaunchEndsAndTheEndIsNotHeld) {
    HaveClient(clientFolder);
    StandinFault hold;
    hold.m_noReply = true;
    agent->SetFault("POST", "/gamesession", hold);
    AgentManager::Timing timing = AgentManager::DefaultTiming();
    timing.now = [this] { return Served("POST", "/gamesession") ? now += 10 * kSecond : now.load(); };
    manager->setTiming(timing);
    manager->startAgent(Agent::kTransportHttp);
    EXPECT_THROW(manager->installOrLaunchClient(false, &ui), ClientLaunchFailedException);
    manager.reset();
    const std::vector<StandinRequest> seen = agent->Requests();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const StandinRequest& r) { return r.m_path == "/gamesession"; }),
              1);
}

// No Agent where the setup looks for it (a tome without the Agent, or the
// IGR and migration modes, which look through the game's folder): the wait
// for the Agent's update ends with the Agent's error as soon as the Agent
// client reports it. Time stands still, so no time limit can end it.
TEST_F(AgentStandinTest, NoAgentWhereTheSetupLooksEndsTheAgentWaitAtOnce) {
    const std::string gameFolder = folder / "Games/Korvanta";
    fs::create_directories(gameFolder);
    struct Row {
        const char* name;
        int32_t mode;
        std::string igrFolder;
    };
    for (const Row& row : {Row{"IGR", kRunIgr, gameFolder}, Row{"migration", kRunMigration, gameFolder},
                           Row{"Agent missing", kRunSetup, ""}}) {
        SCOPED_TRACE(row.name);
        if (row.igrFolder.empty()) {
            agent->Stop();
            fs::remove_all(folder.AgentFolder());
        }
        settings.setIgrFolder(row.igrFolder);
        agent->ClearRequests();
        manager = std::make_unique<AgentManager>(&settings, &launch.setupLog, row.mode);
        AgentManager::Timing timing = AgentManager::DefaultTiming();
        timing.now = [] { return int64_t(0); };
        manager->setTiming(timing);
        manager->startAgent(Agent::kTransportHttp);
        try {
            manager->waitForAgentUpdate(&ui);
            ADD_FAILURE() << "no exception";
        } catch (const UpdateFailureException& failure) {
            EXPECT_EQ(failure.value(), Agent::kAgentMissingError);
        }
        manager.reset();
        EXPECT_TRUE(agent->Requests().empty());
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

// The Client's launch: each attempt is one POST of "/gamesession".
class AgentStandinLaunchTest : public AgentStandinTest {
protected:
    void AnswerLaunches(std::vector<StandinReply> replies) {
        auto taken = std::make_shared<std::atomic<size_t>>(0);
        agent->Route("POST", "/gamesession", [replies, taken](const StandinRequest&) {
            return replies[std::min<size_t>((*taken)++, replies.size() - 1)];
        });
    }
    std::vector<std::string> Launches() const {
        std::vector<std::string> bodies;
        for (const StandinRequest& request : agent->Requests())
            if (request.m_method == "POST" && request.m_path == "/gamesession")
                bodies.push_back(request.m_body);
        return bodies;
    }
    bool Logged(const std::string& text) const { return LogHas(launch, text); }
};

TEST_F(AgentStandinLaunchTest, ALaunchAnsweredBusyThreeTimes) {
    HaveClient(clientFolder);
    AnswerLaunches({StandinReply{200, R"({"error": 2410})"}});
    manager->startAgent(Agent::kTransportHttp);
    EXPECT_THROW(manager->installOrLaunchClient(false, &ui), ClientLaunchFailedException);
    EXPECT_EQ(Launches().size(), 3u);
    EXPECT_TRUE(
        Logged("Failed to launch Korvanta Launcher due to ongoing operations with Korvanta Launcher."));
}

TEST_F(AgentStandinLaunchTest, ALaunchAnsweredWithAnAgentFailure) {
    HaveClient(clientFolder);
    AnswerLaunches({StandinReply{200, R"({"error": 2300})"}});
    manager->startAgent(Agent::kTransportHttp);
    EXPECT_THROW(manager->installOrLaunchClient(true, &ui), ClientLaunchFailedException);
    EXPECT_EQ(Launches().size(), 1u);
    EXPECT_TRUE(Logged("Failed to launch Korvanta Launcher executable."));
}

TEST_F(AgentStandinLaunchTest, ALaunchAfterABusyAnswer) {
    HaveClient(clientFolder);
    AnswerLaunches({StandinReply{200, R"({"error": 2410})"},
                    StandinReply{200, R"({"response_uri": "/gamesession/1"})"}});
    agent->Route("GET", "/gamesession/1", [](const StandinRequest&) {
        return StandinReply{200, R"({"s": {"pid": 4242}})"};
    });
    manager->startAgent(Agent::kTransportHttp);
    EXPECT_NO_THROW(manager->installOrLaunchClient(false, &ui));
    const std::vector<std::string> launches = Launches();
    ASSERT_EQ(launches.size(), 2u);
    JsonValue body;
    ASSERT_TRUE(Agent::ReadJson(launches[1].data(), launches[1].size(), &body));
    EXPECT_EQ(body["uid"], "client");
    EXPECT_EQ(body["launch_arguments"][1], "--game=" + settings.getGameKey());
    EXPECT_TRUE(Logged("Launch successful."));
}

const std::vector<TreeEntry> kRoadTree = {
    {"Agent\\Agent.12\\Agent.app\\Contents\\Info.plist", "twelve"},
    {"Agent\\Agent.app\\Contents\\MacOS\\Agent", "agent binary"},
    {"Client\\Korvanta Launcher.app\\Contents\\MacOS\\Launcher", "client"},
    {"Client\\Korvanta Launcher.31\\Korvanta Launcher.app\\Contents\\Info.plist", "31"},
    {"Client\\.agent.db", "locale=<locale>\n"},
};

// The stages over the real worker, the real Agent client and the stand-in
// Agent: the whole road of a first run, then a second run that finds
// everything in place and only launches.
class AgentRoadTest : public AgentStandinTest {
protected:
    AgentRoadTest() {
        service = folder / "Tovrisk";
        launch.serviceFolder = service;
        settings.setServiceFolder(service);
        settings.setAgentFolder(service + "/Agent");
        clientFolder = service + "/Client";
        settings.setClientFolder(clientFolder);
        settings.setTomePath(folder / "Installer Tome 1.VSA");
        WriteInstallerWithNestedSetup(settings.getGivenTomePath(), kRoadTree);

        games->SetAgentUpdate({JsonValue{{"state", 1001}, {"progress", 0.5}}, JsonValue{{"state", 1004}}});
        // Registering a folder makes the Client known there; its session runs as pid 4242.
        games->ServeClientRoad("client", "1.0.0.31", [](const std::string&) { return 4242; });
    }

    // One run of stages 5 to 12 as the program makes it; the stages it
    // logged. With blocking waits every wait lasts until its event comes.
    std::vector<std::string> Run(bool blockingWaits,
                                 const std::function<void(StageContext&)>& prepare = nullptr) {
        ResetLastLoggedStageForTesting();
        const size_t linesBefore = launch.LogLines().size();
        SetupWorker worker(&ui, SetupWorker::Options{"", 0, launch.mode}, &settings, &launch.setupLog);
        manager = std::make_unique<AgentManager>(&settings, &launch.setupLog, launch.mode);
        AgentManager::Timing timing = AgentManager::DefaultTiming();
        timing.now = [this] { return now.load(); };
        if (blockingWaits)
            timing.wait = [](Korvanta::Lock::Event& event, uint32_t) { return event.Wait(); };
        manager->setTiming(timing);
        AgentStageServices services = FromRun(worker, *manager, Agent::kTransportHttp);
        StagePlatform platform;
        platform.isRunningAsAdmin = [] { return false; };
        platform.supportsElevation = [] { return false; };
        platform.repairPermissions = [](const std::string&, bool, SetupLog&) { return true; };
        StageContext context(&ui, &launch, platform);
        RegisterAgentStages(context, services);
        if (prepare)
            prepare(context);
        context.stage = EXTRACT_AGENT;
        runStageMachine(context);
        EXPECT_EQ(context.stage, DONE);
        manager.reset();
        return LoggedStages(launch, linesBefore);
    }

    std::string service;
};

TEST_F(AgentRoadTest, AFirstRunThenASecondOne) {
    EXPECT_EQ(Run(false), (std::vector<std::string>{"EXTRACT_AGENT", "START_AGENT", "UPDATE_AGENT",
                                                    "CHECK_CLIENT", "EXTRACT_CLIENT", "INSTALL_CLIENT",
                                                    "UPDATE_CLIENT", "LAUNCH_CLIENT"}));
    EXPECT_TRUE(fs::exists(service + "/Agent/Agent.app/Contents/MacOS/Agent"));
    EXPECT_EQ(ReadText(clientFolder + "/.agent.db"), "locale=enUS\n");
    EXPECT_TRUE(Served("POST", "/register"));
    EXPECT_TRUE(Served("POST", "/update"));
    EXPECT_TRUE(Served("POST", "/gamesession"));

    // The Client is known now: its state comes, so every wait may last until it does.
    agent->ClearRequests();
    EXPECT_EQ(Run(true), (std::vector<std::string>{"EXTRACT_AGENT", "START_AGENT", "UPDATE_AGENT",
                                                   "CHECK_CLIENT", "UPDATE_CLIENT", "LAUNCH_CLIENT"}));
    EXPECT_FALSE(Served("POST", "/register"));
    EXPECT_FALSE(Served("POST", "/update"));
    EXPECT_TRUE(Served("POST", "/gamesession"));
}

// A tome without the Agent: nothing is extracted and no Agent can be
// started. Time stands still, so only the Agent client's report can end the
// waits: the run ends in an error instead of waiting at the Agent's update.
TEST_F(AgentRoadTest, ATomeWithoutTheAgentEndsInAnError) {
    agent->Stop();
    fs::remove_all(folder.AgentFolder());
    std::vector<TreeEntry> tree;
    for (const TreeEntry& entry : kRoadTree)
        if (entry.name.rfind("Agent\\", 0) != 0)
            tree.push_back(entry);
    WriteInstallerWithNestedSetup(settings.getGivenTomePath(), tree);
    // The recovery asks the patch service once, which has nothing newer.
    auto patchService = [](StageContext& context) {
        context.setHandler(UPDATE_BOOTSTRAPPER, [](StageContext& c) {
            c.patchServiceAsked = true;
            c.transition(EXTRACT_AGENT);
        });
    };
    try {
        Run(false, patchService);
        ADD_FAILURE() << "the run went on";
    } catch (const ExtractionFailedException&) {
        // The tome lacks the Agent, found when the recovery verifies it.
    }
    const std::vector<std::string> stages = LoggedStages(launch);
    ASSERT_GE(stages.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(stages.begin(), stages.begin() + 4),
              (std::vector<std::string>{"EXTRACT_AGENT", "START_AGENT", "UPDATE_AGENT", "CHECK_CLIENT"}));
    EXPECT_FALSE(fs::exists(service + "/Agent/Agent.app"));
    EXPECT_TRUE(LogHas(launch, "The Agent failed with error 1."));
    EXPECT_FALSE(LogHas(launch, "reported no progress"));
}

}  // namespace
}  // namespace KvTest
