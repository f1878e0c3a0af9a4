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

#include "testbed/net/LoopbackHttpServer.h"
#include "tests/setup/SampleRunSupport.h"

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

// A double click: two copies of the program started at the same moment.
// Exactly one goes the whole road; the other quits with its message, and
// each writes a log of its own.
TEST(SetupProgram, OfTwoStartsAtOnceExactlyOneGoesTheWholeRoad) {
    SampleRun run;
    run.Start({"--no-window", NoPatchService()}, Headless());
    run.StartSecond({"--no-window", NoPatchService()}, Headless());
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    EXPECT_EQ(run.WaitSecond(), 0) << run.SecondOutput();

    const std::vector<std::vector<std::string>> logs = run.Logs();
    ASSERT_EQ(logs.size(), 2u) << run.Output() << run.SecondOutput();
    int wholeRoads = 0, shutDowns = 0;
    for (const std::vector<std::string>& lines : logs) {
        const bool launched =
            std::find(lines.begin(), lines.end(), "Bootstrapper Stage: LAUNCH_CLIENT") != lines.end();
        const bool quit = std::find(lines.begin(), lines.end(),
                                    "Another instance of Korvanta Setup is running. Shutting down...") != lines.end();
        wholeRoads += launched && !quit;
        shutDowns += quit && !launched;
    }
    EXPECT_EQ(wholeRoads, 1);
    EXPECT_EQ(shutDowns, 1);
    EXPECT_EQ((run.Output() + run.SecondOutput()).find("Could not open log file"), std::string::npos);
}

std::vector<std::string> AgentRequests(const SampleRun& run) {
    std::ifstream log(run.ServiceFolder() + "/Agent/requests.log");
    std::vector<std::string> requests;
    for (std::string line; std::getline(log, line);) {
        requests.push_back(line);
    }
    return requests;
}

long Count(const std::vector<std::string>& requests, const std::string& start) {
    return std::count_if(requests.begin(), requests.end(),
                         [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}
bool Requested(const std::vector<std::string>& requests, const std::string& start) {
    return Count(requests, start) > 0;
}

// The sample Agent writes its log in steps of its own: the requests as soon
// as `start` has been logged `times` times (or what is there after a while).
std::vector<std::string> AgentRequestsOnce(const SampleRun& run, const std::string& start, long times) {
    std::vector<std::string> requests = AgentRequests(run);
    for (int round = 0; round < 200 && Count(requests, start) < times; ++round) {
        usleep(50 * 1000);
        requests = AgentRequests(run);
    }
    return requests;
}

// The whole road: the Agent extracted, started and updated, the Client
// extracted, registered, updated and launched; a second run finds both in
// place and goes on to the launch.
TEST(SetupProgram, RunsTheWholeRoadAndASecondRunOnlyLaunches) {
    SampleRun run;
    EXPECT_EQ(run.Run({"--no-window", NoPatchService()}, Headless()), 0) << run.Output();
    const std::vector<std::string> first = {
        "CHECK_PERMISSIONS",   "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION",
        "UPDATE_BOOTSTRAPPER", "EXTRACT_AGENT",          "START_AGENT",
        "UPDATE_AGENT",        "CHECK_CLIENT",           "EXTRACT_CLIENT",
        "INSTALL_CLIENT",      "UPDATE_CLIENT",          "LAUNCH_CLIENT"};
    EXPECT_EQ(run.Stages(), first);
    EXPECT_TRUE(run.LogHas("Agent needs to update. Extracting Agent."));
    EXPECT_TRUE(run.LogHas("Client needs to update. Extracting Client."));
    EXPECT_TRUE(run.LogHas("Bootstrap::run exited."));
    EXPECT_EQ(run.Output().find("Error code: "), std::string::npos) << run.Output();

    const std::vector<std::string> requests = AgentRequestsOnce(run, "POST /gamesession", 1);
    for (const char* wanted : {"GET /agent", "GET /game", "GET /game/client", "POST /register",
                               "POST /update", "POST /gamesession"}) {
        EXPECT_TRUE(Requested(requests, wanted)) << wanted;
    }
    EXPECT_TRUE(Requested(requests, "\t\"install_dir\" : \"" + run.ServiceFolder() + "/Client\""));
    // The Agent started the extracted Client.
    std::ifstream launches(run.ServiceFolder() + "/Client/launches.log");
    std::string launch;
    EXPECT_TRUE(std::getline(launches, launch).good());

    EXPECT_EQ(run.Run({"--no-window", NoPatchService()}, Headless()), 0) << run.Output();
    const std::vector<std::string> second = {"CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE",
                                             "CHECK_ELEVATION",   "UPDATE_BOOTSTRAPPER",
                                             "EXTRACT_AGENT",     "START_AGENT",
                                             "UPDATE_AGENT",      "CHECK_CLIENT",
                                             "UPDATE_CLIENT",     "LAUNCH_CLIENT"};
    EXPECT_EQ(run.Stages(), second);
    const std::vector<std::string> both = AgentRequestsOnce(run, "POST /gamesession", 2);
    EXPECT_EQ(Count(both, "POST /gamesession"), 2);
    EXPECT_EQ(Count(both, "POST /register"), 1) << "the second run registers nothing";
}

// A backslash is an ordinary character of a folder's name here: a program
// in such a folder finds the option file beside it and, with the service
// folder it names there too, goes the whole road.
TEST(SetupProgram, AProgramInAFolderNamedWithABackslashGoesTheWholeRoad) {
    SampleRun run("odd\\b");
    EXPECT_EQ(run.Run({"--no-window", NoPatchService()}, Headless()), 0) << run.Output();
    EXPECT_EQ(run.Stages(), (std::vector<std::string>{
                                "CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION",
                                "UPDATE_BOOTSTRAPPER", "EXTRACT_AGENT", "START_AGENT", "UPDATE_AGENT",
                                "CHECK_CLIENT", "EXTRACT_CLIENT", "INSTALL_CLIENT", "UPDATE_CLIENT",
                                "LAUNCH_CLIENT"}))
        << run.Output();
    EXPECT_EQ(run.Output().find("Error code: "), std::string::npos) << run.Output();
    // The program's own build is read from its bundle there as well.
    const std::vector<std::string> lines = run.LogLines();
    const std::string banner = "Korvanta Setup v100 at '" + run.Home() + "/";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(banner, 0) == 0; }));
    EXPECT_FALSE(std::filesystem::exists(run.Root() + "/odd")) << "the folder's name was split";
    std::ifstream launches(run.ServiceFolder() + "/Client/launches.log");
    std::string launch;
    EXPECT_TRUE(std::getline(launches, launch).good());
}

}  // namespace
