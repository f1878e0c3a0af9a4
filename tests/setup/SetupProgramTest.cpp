// The setup program end to end without a display: runs on a copy of the
// sample bundle, with the terminal window's plain lines, the
// setup log's stage lines and the exit status.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/setup/SampleRunSupport.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using KvTest::SampleRun;

// No display, and no patch service but a closed port on this machine.
std::map<std::string, std::string> Headless() {
    return {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
}
std::string NoPatchService() {
    return "--patchurl=http://127.0.0.1:" + std::to_string(KvTest::UnusedLoopbackPort()) + "/patch";
}

TEST(SetupProgram, ErrorOptionShowsTheErrorWithoutAStageAndExitsWithOne) {
    SampleRun run;
    EXPECT_EQ(run.Run({"--error=5", NoPatchService()}, Headless()), 1);
    const std::string output = run.Output();
    EXPECT_NE(output.find("Aldermoor Setup\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error code: KVAPTS00005\n"), std::string::npos) << output;
    // Nobody at a terminal: the help link is printed, not opened.
    EXPECT_NE(output.find("/setup/error/KVAPTS00005\n"), std::string::npos) << output;
    EXPECT_TRUE(run.LogHas("Error code is set. Displaying error message."));
    EXPECT_TRUE(run.LogHas("Bootstrap::run exited."));
    EXPECT_TRUE(run.Stages().empty());
}

TEST(SetupProgram, AnotherInstanceEndsTheRunWithoutShowingTheWindow) {
    SampleRun run;
    std::filesystem::create_directories(run.ServiceFolder());
    const int lock = open((run.ServiceFolder() + "/.setup.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(run.Run({"--no-window", NoPatchService()}, {}), 0);
    close(lock);
    EXPECT_EQ(run.Output(), "") << "a run that ends within two seconds shows nothing";
    EXPECT_EQ(run.Stages(), (std::vector<std::string>{"CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE"}));
    EXPECT_TRUE(run.LogHas("Another instance of Korvanta Setup is running. Shutting down..."));
}

// As far as the road goes today: the Agent client cannot register the
// Client with the Agent yet, so the run ends with an error after it.
TEST(SetupProgram, ExtractsAndStartsTheAgentWaitsForItsUpdateAndExtractsTheClient) {
    SampleRun run;
    EXPECT_EQ(run.Run({"--no-window", NoPatchService()}, Headless()), 1);
    const std::vector<std::string> stages = run.Stages();
    const std::vector<std::string> road = {"CHECK_PERMISSIONS",   "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION",
                                           "UPDATE_BOOTSTRAPPER", "EXTRACT_AGENT",          "START_AGENT",
                                           "UPDATE_AGENT",        "CHECK_CLIENT",           "EXTRACT_CLIENT",
                                           "INSTALL_CLIENT"};
    ASSERT_GE(stages.size(), road.size());
    EXPECT_EQ(std::vector<std::string>(stages.begin(), stages.begin() + long(road.size())), road);
    EXPECT_TRUE(run.LogHas("Agent needs to update. Extracting Agent."));
    EXPECT_TRUE(run.LogHas("Client needs to update. Extracting Client."));
    EXPECT_TRUE(run.LogHas("Bootstrap::run exited."));

    // The extracted programs run: the Agent started and served the setup.
    const std::string client =
        run.ServiceFolder() + "/Client/Korvanta Launcher.app/Contents/MacOS/Korvanta Launcher";
    EXPECT_EQ(access(client.c_str(), X_OK), 0);
    std::ifstream log(run.ServiceFolder() + "/Agent/requests.log");
    std::vector<std::string> requests;
    for (std::string line; std::getline(log, line);) {
        requests.push_back(line);
    }
    for (const char* wanted : {"GET /agent", "GET /game", "GET /game/client"}) {
        EXPECT_NE(std::find(requests.begin(), requests.end(), wanted), requests.end()) << wanted;
    }
    EXPECT_NE(run.Output().find("Error code: "), std::string::npos) << run.Output();
}

}  // namespace
