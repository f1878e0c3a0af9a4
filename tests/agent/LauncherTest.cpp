// Finding, probing and starting the Agent: the option file and the fallback
// folders, the port file, the status reply, and the launch with the clock
// and sleeps moved by a fake clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/launcher/AgentLauncher.h"
#include "agent/transport/AgentServer.h"
#include "core/path/Places.h"
#include "tests/agent/AgentTestFolder.h"
#include "tests/agent/standin/StandinAgent.h"
#include "tests/support/AsUser.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using KvTest::StandinAgent;
using KvTest::StandinReply;
using KvTest::StandinRequest;
namespace fs = std::filesystem;

std::string Found(Agent::AgentLauncher& launcher, bool* ok = nullptr) {
    char buffer[1024];
    bool found = launcher.FindAgentFolder(buffer, sizeof(buffer));
    if (ok)
        *ok = found;
    return found ? buffer : std::string("(none) ") + buffer;
}

void MakeApp(const std::string& folder) {
    fs::create_directories(folder + "/Agent.app");
}

TEST(FindAgentFolder, TriesTheOptionFileThenSharedThenOwnFolder) {
    KvTest::AgentTestFolder folder;
    Agent::AgentLauncher launcher(folder.SearchPath(), "enUS");
    MakeApp(folder / "named");
    MakeApp(folder / "tvrk/Agent");
    MakeApp(folder / "Apps/Tovrisk/Agent");

    folder.WriteOptionFile("x=1\nagentdir=" + (folder / "named") + "\r\nmore");
    EXPECT_EQ(Found(launcher), (folder / "named") + "/Agent.app");
    folder.WriteOptionFile("tvrkdir=" + (folder / "tvrk"));
    EXPECT_EQ(Found(launcher), (folder / "tvrk") + "/Agent/Agent.app");
    // A big option file is read whole.
    folder.WriteOptionFile(std::string(5000, '#') + "\nagentdir=" + (folder / "named") + "\n");
    EXPECT_EQ(Found(launcher), (folder / "named") + "/Agent.app");

    // A folder without Agent.app: the search goes on beside the program.
    folder.WriteOptionFile("agentdir=" + (folder / "empty") + "\n");
    EXPECT_EQ(Found(launcher), (folder / "Apps/Tovrisk/Agent/Agent.app"));

    char shared[1024];
    ASSERT_TRUE(Korvanta::File::GetSharedDataFolder(shared, sizeof(shared)));
    MakeApp(std::string(shared) + "/Tovrisk/Agent");
    EXPECT_EQ(Found(launcher), std::string(shared) + "/Tovrisk/Agent/Agent.app");
    fs::remove_all(std::string(shared) + "/Tovrisk");

    fs::remove_all(folder / "Apps");
    bool ok = true;
    std::string last = Found(launcher, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(last, "(none) " + (folder / "Apps/Tovrisk/Agent/Agent.app"));
}

TEST(FindAgentFolder, OptionFileNamedByTheFileNamesExtensionOnly) {
    KvTest::AgentTestFolder folder;
    MakeApp(folder / "named");
    // "dir.v2/Setup" has no extension: no "dir.DEBUG" is read.
    fs::create_directories(folder / "dir.v2");
    std::ofstream(folder / "dir.v2/Setup") << "program";
    std::ofstream(folder / "dir.DEBUG") << "agentdir=" << (folder / "named") << "\n";
    Agent::AgentLauncher launcher(folder / "dir.v2/Setup", "enUS");
    bool ok = true;
    EXPECT_EQ(Found(launcher, &ok), "(none) " + (folder / "dir.v2/Apps/Tovrisk/Agent/Agent.app"));
}

TEST(FindAgentFolder, AnElevatedProcessTrustsOnlyARootOwnedOptionFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    KvTest::AgentTestFolder folder;
    MakeApp(folder / "named");
    folder.WriteOptionFile("agentdir=" + (folder / "named") + "\n");
    Agent::AgentLauncher launcher(folder.SearchPath(), "enUS");
    EXPECT_EQ(Found(launcher), (folder / "named") + "/Agent.app");
    ASSERT_EQ(chown((folder / "Setup.DEBUG").c_str(), KvTest::kNobody, KvTest::kNobody), 0);
    bool ok = true;
    Found(launcher, &ok);
    EXPECT_FALSE(ok);
}

TEST(ReadPort, FromThePortFileBesideTheAgent) {
    KvTest::AgentTestFolder folder;
    folder.PointAtAgentFolder();
    Agent::AgentLauncher launcher(folder.SearchPath(), "enUS");
    EXPECT_EQ(launcher.ReadPort(), 1119);  // no Agent at all
    MakeApp(folder.AgentFolder());
    EXPECT_EQ(launcher.ReadPort(), 1119);  // no port file
    struct Case {
        const char* text;
        int32_t port;
    };
    for (const Case& c : {Case{"1234\n", 1234}, Case{"  -7x", -7}, Case{"letters", 0}, Case{"", 1119}}) {
        std::ofstream(folder.AgentFolder() + "/Agent.dat") << c.text;
        EXPECT_EQ(launcher.ReadPort(), c.port) << c.text;
    }
}

class ProbeTest : public ::testing::Test {
protected:
    ProbeTest() { m_folder.PointAtAgentFolder(); }

    // A stand-in whose status reply is the given text.
    void Serve(const std::string& statusBody) {
        StandinAgent::Options options;
        options.m_folder = m_folder.AgentFolder();
        options.m_pipe = false;
        m_agent = std::make_unique<StandinAgent>(options);
        if (!statusBody.empty())
            m_agent->Route("GET", "/agent", [statusBody](const StandinRequest&) {
                return StandinReply{200, statusBody};
            });
        m_agent->Start();
    }

    bool ProbeAs(int32_t branch) {
        Agent::AgentLauncher launcher(m_folder.SearchPath(), "enUS", branch);
        bool ok = launcher.Probe(1000);
        m_status = launcher.GetStatus();
        m_lastError = launcher.GetLastError();
        return ok;
    }

    KvTest::AgentTestFolder m_folder;
    std::unique_ptr<StandinAgent> m_agent;
    Agent::AgentStatus m_status;
    int32_t m_lastError = 0;
};

TEST_F(ProbeTest, ReadsTheStatusTheAgentWrites) {
    Serve(
        "{\n\t\"version\" : \"9.8\",\n\t\"pid\" : 4321.000000,\n\t\"authorization\" : \"tok\",\n\t\"type\" : "
        "\"beta\"\n}");
    for (int32_t branch : {Agent::kBranchRetail, Agent::kBranchBeta, Agent::kBranchPtr}) {
        EXPECT_TRUE(ProbeAs(branch)) << branch;
        EXPECT_TRUE(m_status.m_running);
        EXPECT_EQ(m_status.m_port, m_agent->Port());
        EXPECT_EQ(m_status.m_pid, 4321);
        EXPECT_STREQ(m_status.m_version, "9.8");
        EXPECT_STREQ(m_status.m_authorization, "tok");
        EXPECT_STREQ(m_status.m_type, "beta");
        EXPECT_EQ(m_lastError, 0);
    }
    // The probe names this process.
    EXPECT_EQ(m_agent->Requests().back().m_headers["PID"], std::to_string(getpid()));
}

TEST_F(ProbeTest, RefusesRepliesItCannotTrust) {
    struct Case {
        std::string body;
        int32_t branch;
        bool accepted;
        int32_t pid;
    };
    const Case cases[] = {
        {"{\"version\":\"1\",\"pid\":5}", Agent::kBranchRetail, false, 0},      // no blanks around the colon
        {"{\"version\" : \"1\", \"pid\" : 5}", Agent::kBranchRetail, true, 5},  // no type: retail
        {"{\"version\" : \"1\", \"pid\" : 5}", Agent::kBranchBeta, false, 0},
        {"{\"version\" : \"1\", \"pid\" : -12, \"type\" : \"DEBUG\"}", 7, true, -12},
        {"{\"version\" : \"1\", \"pid\" : \"x\"}", Agent::kBranchRetail, false, 0},
        {"{\"version\" : \"" + std::string(32, 'v') + "\", \"pid\" : 5}", Agent::kBranchRetail, false, 0},
        {"{\"version\" : \"1\", \"type\" : \"retail\"}", Agent::kBranchRetail, false, 0},
        {"{\"version\" : \"1\", \"pid\" : 5, \"type\" : \"retail\"}", Agent::kBranchPtr, false, 0},
    };
    for (const Case& c : cases) {
        Serve(c.body);
        EXPECT_EQ(ProbeAs(c.branch), c.accepted) << c.body;
        if (c.accepted)
            EXPECT_EQ(m_status.m_pid, c.pid);
        else
            EXPECT_EQ(m_lastError, Agent::kErrorProbeFailed);
        m_agent.reset();
    }
    KvTest::StandinFault failing;
    failing.m_status = 500;
    Serve("");
    m_agent->SetFault("GET", "/agent", failing);
    EXPECT_FALSE(ProbeAs(Agent::kBranchRetail));
}

TEST_F(ProbeTest, TheStandinsOwnStatusIsAccepted) {
    Serve("");
    EXPECT_TRUE(ProbeAs(Agent::kBranchRetail));
    EXPECT_STREQ(m_status.m_authorization, m_agent->GetOptions().m_token.c_str());
    EXPECT_EQ(m_status.m_pid, getpid());
}

class EnsureRunningTest : public ::testing::Test {
protected:
    EnsureRunningTest() {
        m_folder.PointAtAgentFolder();
        MakeApp(m_folder.AgentFolder());
        std::ofstream(m_folder.AgentFolder() + "/Agent.dat") << KvTest::UnusedLoopbackPort();
        m_launcher.SetLaunchFunction(
            [this](const std::string& path, const std::vector<std::string>& arguments) {
                m_launches.push_back(path);
                m_arguments = arguments;
                if (m_startOnLaunch) {
                    StandinAgent::Options options;
                    options.m_folder = m_folder.AgentFolder();
                    options.m_pipe = false;
                    m_agent = std::make_unique<StandinAgent>(options);
                    m_agent->Start();
                }
                return m_launchWorks;
            });
    }

    KvTest::AgentTestFolder m_folder;
    Agent::AgentLauncher m_launcher{m_folder.SearchPath(), "deDE"};
    std::vector<std::string> m_launches;
    std::vector<std::string> m_arguments;
    bool m_launchWorks = true;
    bool m_startOnLaunch = false;
    std::unique_ptr<StandinAgent> m_agent;
};

TEST_F(EnsureRunningTest, AnAgentThatNeverAnswersIsGivenUpAfterThirtySeconds) {
    KvTest::FakeClock clock;
    EXPECT_FALSE(m_launcher.EnsureRunning(false));
    ASSERT_EQ(m_launches.size(), 1u);
    EXPECT_EQ(m_launches[0], m_folder.AgentFolder() + "/Agent.app");
    EXPECT_EQ(m_arguments, (std::vector<std::string>{"--locale=deDE"}));
    // The settle time, then a pause after each probe until 30 s have passed
    // (other threads' sleeps move the fake clock too, so only the least counts).
    EXPECT_GE(clock.SleptMicroseconds(), 30000u * 1000);
    EXPECT_EQ(m_launcher.GetLastError(), Agent::kErrorProbeFailed);
}

TEST_F(EnsureRunningTest, WaitingFirstProbesBeforeLaunching) {
    KvTest::FakeClock clock;
    m_launchWorks = false;
    EXPECT_FALSE(m_launcher.EnsureRunning(true));
    EXPECT_EQ(m_launches.size(), 1u);
    EXPECT_GE(clock.SleptMicroseconds(), 30000u * 1000);
    EXPECT_EQ(m_launcher.GetLastError(), Agent::kErrorLaunchFailed);
}

TEST_F(EnsureRunningTest, ALaunchedAgentIsFound) {
    KvTest::FakeClock clock;
    m_startOnLaunch = true;
    EXPECT_TRUE(m_launcher.EnsureRunning(false));
    EXPECT_EQ(m_launches.size(), 1u);
    EXPECT_EQ(m_launcher.GetStatus().m_port, m_agent->Port());
    // Found again without a launch, through the remembered address.
    EXPECT_TRUE(m_launcher.EnsureRunning(false));
    EXPECT_EQ(m_launches.size(), 1u);
}

TEST_F(EnsureRunningTest, ACancelledLauncherProbesOnceAndLaunchesNothing) {
    KvTest::FakeClock clock;
    m_launcher.Cancel();
    EXPECT_FALSE(m_launcher.EnsureRunning(true));
    EXPECT_TRUE(m_launches.empty());
    EXPECT_TRUE(m_launcher.StartInitThread());
    m_launcher.JoinInitThread();
    EXPECT_FALSE(m_launcher.IsInitThreadRunning());
    EXPECT_TRUE(m_launches.empty());
}

TEST_F(EnsureRunningTest, NoAgentFolderMeansConnectThrowsWithThePath) {
    KvTest::FakeClock clock;
    fs::remove_all(m_folder.AgentFolder());
    Agent::Scoped<Agent::AgentServer> server(
        new Agent::AgentServer(m_folder.SearchPath(), "enUS", "retail", 0));
    try {
        Agent::AgentRequest request;
        server->FillRequest(request);
        ADD_FAILURE() << "no exception";
    } catch (const Agent::AgentLaunchException& e) {
        EXPECT_EQ(std::string(e.what()), m_folder / "Apps/Tovrisk/Agent/Agent.app");
    }
    EXPECT_EQ(server->Launcher().GetLastError(), Agent::kErrorAgentNotFound);
    EXPECT_EQ(server->GetPort(), 0);
}

}  // namespace
