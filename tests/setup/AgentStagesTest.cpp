// The Agent and Client stages over scripted services: the roads of a normal
// and a setup run, a Client already running, verification that keeps
// failing, the order of the two update flags, a cancel during the Agent's
// update; and the real worker behind the stages for a missing Agent and a
// Client without ".agent.db".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "setup/AgentManager.h"
#include "setup/AgentStages.h"
#include "setup/BootstrapperException.h"
#include "setup/PlatformWords.h"
#include "setup/SetupSettings.h"
#include "setup/SetupTesting.h"
#include "setup/SetupWorker.h"
#include "tests/setup/AgentTestSupport.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

namespace fs = std::filesystem;
using namespace Bootstrapper;

// Runs the stage machine over services that do no work: each one adds its name to calls and
// answers from a flag below. A test sets the flags, runs from a chosen stage, and then reads the
// road taken from calls, from the logged stages and from the flags left in the context.
class AgentStagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last logged stage is kept outside the context, so a new context alone does not clear
        // it.
        ResetLastLoggedStageForTesting();
        launch.serviceFolder = dir / "Tovrisk";
        fs::create_directories(launch.serviceFolder);
        launch.OpenLogBelow(dir.Path());

        // The services capture this helper by value, because they are called long after SetUp has
        // returned. The flags are reached through this, so a test can still change them after
        // SetUp.
        auto record = [this](const char* name) { calls.push_back(name); };
        services.agentNeedsUpdate = [=, this] {
            record("agentNeedsUpdate");
            return agentNeedsUpdate;
        };
        services.extractAgent = [=, this] {
            record("extractAgent");
            if (extractionFails)
                throw ExtractionFailedException();
        };
        services.verifyAgent = [=, this] {
            record("verifyAgent");
            // Counts down and passes once the count is used up: with 1, the first call fails (1 <=
            // 0 is false) and the second passes (0 <= 0). Agent and Client share the count.
            return verifications-- <= 0;
        };
        services.isClientInstalled = [=, this] {
            record("isClientInstalled");
            return clientInstalled;
        };
        services.clientNeedsUpdate = [=, this] {
            record("clientNeedsUpdate");
            return clientNeedsUpdate;
        };
        services.extractClient = [=, this] {
            record("extractClient");
            if (extractionFails)
                throw ExtractionFailedException();
        };
        services.verifyClient = [=, this] {
            record("verifyClient");
            return verifications-- <= 0;
        };
        services.writeAgentDatabase = [=] { record("writeAgentDatabase"); };
        services.startAgent = [=] { record("startAgent"); };
        services.waitForAgentUpdate = [=, this](UiController* gui) {
            record("waitForAgentUpdate");
            // The cancel comes from inside the wait, which then returns normally, as the real wait
            // does when cancelled.
            if (cancelDuringAgentWait)
                static_cast<FakeUi*>(gui)->cancelAfter = 0;
        };
        services.isClientInstalledHere = [=, this] {
            record("isClientInstalledHere");
            return clientHere;
        };
        services.isClientSessionReady = [=, this] {
            record("isClientSessionReady");
            return sessionReady;
        };
        services.installClient = [=](UiController*) { record("installClient"); };
        services.updateClient = [=](UiController*) { record("updateClient"); };
        services.installOrLaunchClient = [=, this](bool install, UiController*) {
            // Two names for one service, so the order in calls also shows which value of the flag
            // the stage passed.
            record(install ? "install Client" : "launch Client");
            if (launchFails)
                throw ClientLaunchFailedException();
        };
    }
    void TearDown() override { ResetLastLoggedStageForTesting(); }

    // Replaces the context, so flags set on an earlier one are lost. Tests change the context
    // after this call.
    StageContext& Context() {
        StagePlatform platform;
        platform.isRunningAsAdmin = [] { return false; };
        platform.supportsElevation = [] { return true; };
        platform.repairPermissions = [](const std::string&, bool, SetupLog&) { return true; };
        context = std::make_unique<StageContext>(&ui, &launch, platform);
        RegisterAgentStages(*context, services);
        return *context;
    }

    // Runs the machine from the stage on until DONE, a cancel or an error.
    void RunFrom(int32_t stage) {
        // Keeps a context that the test has already prepared and builds one only if there is none.
        StageContext& c = context ? *context : Context();
        c.stage = stage;
        runStageMachine(c);
    }

    bool Logged(const std::string& text) const { return LogHas(launch, text); }
    std::vector<std::string> Stages() const { return LoggedStages(launch); }

    TempDir dir;
    FakeUi ui;
    FakeLaunch launch;
    FreeSpaceLayer space{1ull << 40};
    AgentStageServices services;
    std::unique_ptr<StageContext> context;
    std::vector<std::string> calls;
    bool agentNeedsUpdate = false, clientInstalled = true, clientNeedsUpdate = false, clientHere = true;
    bool sessionReady = false, launchFails = false, extractionFails = false, cancelDuringAgentWait = false;
    int verifications = 0;  // how many verifications fail first
};

TEST_F(AgentStagesTest, ANormalRunWithEverythingCurrentOnlyLaunches) {
    RunFrom(EXTRACT_AGENT);
    EXPECT_EQ(context->stage, DONE);
    // A normal run that extracted no Agent does not wait for the Agent's update. The stage
    // UPDATE_AGENT is still entered and logged, but it calls no service.
    EXPECT_EQ(calls, (std::vector<std::string>{"agentNeedsUpdate", "startAgent", "isClientInstalled",
                                               "clientNeedsUpdate", "isClientInstalledHere",
                                               "isClientSessionReady", "launch Client"}));
    EXPECT_EQ(Stages(), (std::vector<std::string>{"EXTRACT_AGENT", "START_AGENT", "UPDATE_AGENT",
                                                  "CHECK_CLIENT", "UPDATE_CLIENT", "LAUNCH_CLIENT"}));
    EXPECT_EQ(ui.progress, (std::vector<std::pair<int32_t, float>>{{7, 0.0f}, {7, 1.0f}}));
    EXPECT_FALSE(context->clientRunning);
}

TEST_F(AgentStagesTest, ASetupRunWaitsForTheAgentAndHasItUpdateAndInstallTheClient) {
    launch.mode = kRunSetup;
    clientInstalled = false;
    clientHere = false;
    RunFrom(EXTRACT_AGENT);
    EXPECT_EQ(context->stage, DONE);
    // A setup run waits for the Agent even though nothing was extracted. The Client's archive is
    // not newer, so extractClient is left out, yet the database is still written before the Agent
    // is asked to install. The last step launches with the install flag set.
    EXPECT_EQ(calls, (std::vector<std::string>{"agentNeedsUpdate", "startAgent", "waitForAgentUpdate",
                                               "isClientInstalled", "isClientInstalledHere",
                                               "clientNeedsUpdate", "writeAgentDatabase", "installClient",
                                               "updateClient", "install Client"}));
}

TEST_F(AgentStagesTest, ANewerArchiveInANormalRunExtractsAndWaits) {
    agentNeedsUpdate = true;
    clientNeedsUpdate = true;
    RunFrom(EXTRACT_AGENT);
    // clientNeedsUpdate is asked twice: by the check, to choose the road, and again by the
    // extraction stage, which can also be reached for other reasons. Its first yes settles the
    // check, so isClientInstalledHere is not asked.
    EXPECT_EQ(calls, (std::vector<std::string>{"agentNeedsUpdate", "extractAgent", "startAgent",
                                               "waitForAgentUpdate", "isClientInstalled", "clientNeedsUpdate",
                                               "clientNeedsUpdate", "extractClient", "writeAgentDatabase",
                                               "installClient", "updateClient", "launch Client"}));
    EXPECT_TRUE(Logged("Agent needs to update. Extracting Agent."));
    EXPECT_TRUE(Logged("Client needs to update. Extracting Client."));
}

TEST_F(AgentStagesTest, AClientAlreadyRuningGoesStraightToTheLaunch) {
    // A ready session marks the Client as running and skips its update, but the launch is still
    // sent, as it hands over the game's arguments.
    sessionReady = true;
    RunFrom(CHECK_CLIENT);
    EXPECT_TRUE(context->clientRunning);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"isClientInstalled", "clientNeedsUpdate", "isClientInstalledHere",
                                        "isClientSessionReady", "launch Client"}));

    // A failing launch goes through the Client's update once, then reaches
    // the Client fall-back, which a running Client ends.
    context.reset();
    calls.clear();
    launchFails = true;
    // Set by hand, since this run starts at the launch and does not pass the check that would set
    // it.
    Context().clientRunning = true;
    EXPECT_THROW(RunFrom(LAUNCH_CLIENT), ClientConflictException);
    EXPECT_EQ(calls, (std::vector<std::string>{"launch Client", "updateClient", "launch Client"}));
}

TEST_F(AgentStagesTest, VerificationThatKeepsFailing) {
    // More than the two stages can use up: each tries four times, so all of them fail.
    verifications = 100;
    Context().verifyAgent = true;
    context->verifyClient = true;
    context->stage = EXTRACT_AGENT;
    // Runs a single stage, so the flags it leaves can be read before the next one acts on them.
    context->dispatchStage();
    EXPECT_EQ(context->stage, START_AGENT);
    std::vector<std::string> expected{"agentNeedsUpdate"};
    // Each of the four rounds verifies first and extracts after a failure. The fourth extraction
    // is not verified any more, and the run goes on with agentVerified false and relies on the
    // Agent's own update.
    for (int i = 0; i < 4; ++i) {
        expected.push_back("verifyAgent");
        expected.push_back("extractAgent");
    }
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(context->agentVerified);
    EXPECT_TRUE(context->awaitAgentUpdate);
    EXPECT_TRUE(context->verifyAgent);  // the next pass verifies again
    EXPECT_TRUE(Logged("Verifying Agent."));
    EXPECT_TRUE(Logged("Could not verify an extracted version of Agent."));

    calls.clear();
    context->stage = EXTRACT_CLIENT;
    context->dispatchStage();
    EXPECT_EQ(context->stage, INSTALL_CLIENT);
    // One clientNeedsUpdate, four rounds of verify and extract, and the database: 1 + 8 + 1 = 10.
    EXPECT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls.back(), "writeAgentDatabase");
    EXPECT_TRUE(context->updateClientViaAgent);
    EXPECT_TRUE(Logged("Could not verify an extracted version of Client."));
}

TEST_F(AgentStagesTest, VerificationStopsAtTheFirstPass) {
    // The files on disk fail once, the fresh extraction passes, and the loop ends without the log
    // line for giving up.
    verifications = 1;
    Context().verifyAgent = true;
    context->stage = EXTRACT_AGENT;
    context->dispatchStage();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"agentNeedsUpdate", "verifyAgent", "extractAgent", "verifyAgent"}));
    EXPECT_TRUE(context->agentVerified);
    EXPECT_FALSE(Logged("Could not verify"));
}

TEST_F(AgentStagesTest, TheAgentsFlagFollowsItsExtractionTheClientsPrecedesIt) {
    agentNeedsUpdate = true;
    clientNeedsUpdate = true;
    extractionFails = true;
    StageContext& c = Context();
    c.permissionRepairDone = true;
    c.patchServiceAsked = true;  // so the extraction's failure ends the run
    c.stage = EXTRACT_AGENT;
    EXPECT_THROW(c.dispatchStage(), ExtractionFailedException);
    // The flag is set after the extraction, so a failed one leaves no wait behind for an update
    // that has no new Agent.
    EXPECT_FALSE(c.awaitAgentUpdate);
    c.stage = EXTRACT_CLIENT;
    EXPECT_THROW(c.dispatchStage(), ExtractionFailedException);
    // The Client's flag is set before its extraction and survives the failure, so the update
    // through the Agent stays requested.
    EXPECT_TRUE(c.updateClientViaAgent);
}

TEST_F(AgentStagesTest, ACancelDuringTheAgentsUpdateStopsBeforeTheClientCheck) {
    launch.mode = kRunSetup;
    cancelDuringAgentWait = true;
    RunFrom(EXTRACT_AGENT);
    // The stage had already moved on when the cancel was seen, but CHECK_CLIENT did not run:
    // isClientInstalled is not among the calls.
    EXPECT_EQ(context->stage, CHECK_CLIENT);
    EXPECT_EQ(calls.back(), "waitForAgentUpdate");
}

// The real worker behind the stages, over an installer tome.
class AgentStagesWorkerTest : public AgentStagesTest {
protected:
    void SetUp() override {
        // Has to come first: it sets the service folder used below and fills in all services,
        // which UseTree then partly overwrites.
        AgentStagesTest::SetUp();
        settings.setServiceFolder(launch.serviceFolder);
        settings.setAgentFolder(launch.serviceFolder + "/Agent");
        settings.setClientFolder(launch.serviceFolder + "/Client");
        const std::string program = dir / "Installer";
        fs::create_directories(program);
        settings.setProcessPath(program + "/Korvanta Setup.app");
        settings.setTomePath(program + "/Installer Tome 1.VSA");
        settings.setLocale("deDE");
    }

    // Writes the tome before making the worker that reads it. The real services work on the worker
    // and the manager, so both are kept as members. The tests call this before Context, which
    // registers the services.
    void UseTree(const std::vector<TreeEntry>& tree) {
        WriteInstallerWithNestedSetup(settings.getGivenTomePath(), tree);
        worker = std::make_unique<SetupWorker>(&ui, SetupWorker::Options{"", 0, launch.mode}, &settings,
                                               &launch.setupLog);
        manager = std::make_unique<AgentManager>(&settings, &launch.setupLog, launch.mode);
        AgentStageServices real = FromRun(*worker, *manager, 0);
        services.agentNeedsUpdate = real.agentNeedsUpdate;
        services.extractAgent = real.extractAgent;
        services.verifyAgent = real.verifyAgent;
        services.clientNeedsUpdate = real.clientNeedsUpdate;
        services.extractClient = real.extractClient;
        services.verifyClient = real.verifyClient;
        services.writeAgentDatabase = real.writeAgentDatabase;
    }

    SetupSettings settings;
    std::unique_ptr<SetupWorker> worker;
    std::unique_ptr<AgentManager> manager;
    // The initialiser switches the override to false and keeps the value it had, which the
    // destructor puts back. It takes effect when the test object is made, before SetUp.
    std::optional<bool> admin = SetAdminOverrideForTesting(false);
    ~AgentStagesWorkerTest() override { SetAdminOverrideForTesting(admin); }
};

// The database has to stay the last entry, because the failing test leaves out the last one to get
// a Client without it.
const std::vector<TreeEntry> kTree = {
    {"Agent\\Agent.12\\Agent.app\\Contents\\Info.plist", "twelve"},
    {"Agent\\Agent.app\\Contents\\MacOS\\Agent", "agent binary"},
    {"Client\\Korvanta Launcher.app\\Contents\\MacOS\\Launcher", "client"},
    {"Client\\Korvanta Launcher.31\\x", "31"},
    {"Client\\.agent.db", "locale=<locale>\n"},
};

TEST_F(AgentStagesWorkerTest, AMissingAgentIsExtracted) {
    UseTree(kTree);
    Context().stage = EXTRACT_AGENT;
    context->dispatchStage();
    EXPECT_EQ(context->stage, START_AGENT);
    EXPECT_TRUE(fs::exists(launch.serviceFolder + "/Agent/Agent.app/Contents/MacOS/Agent"));
    // The real extraction succeeded, so this time the flag that follows it is set.
    EXPECT_TRUE(context->awaitAgentUpdate);

    context->stage = EXTRACT_CLIENT;
    context->dispatchStage();
    EXPECT_EQ(context->stage, INSTALL_CLIENT);
    // The placeholder in the database has been replaced by the locale from the settings.
    EXPECT_EQ(ReadText(launch.serviceFolder + "/Client/.agent.db"), "locale=deDE\n");
}

TEST_F(AgentStagesWorkerTest, AClientWithoutAgentDatabaseFails) {
    std::vector<TreeEntry> tree(kTree.begin(), kTree.end() - 1);
    UseTree(tree);
    StageContext& c = Context();
    // Marks both remedies for a failed extraction as used, so the error leaves the stage and is
    // not answered with another try.
    c.permissionRepairDone = true;
    c.patchServiceAsked = true;
    c.stage = EXTRACT_CLIENT;
    EXPECT_THROW(c.dispatchStage(), ExtractionFailedException);
}

}  // namespace
}  // namespace KvTest
