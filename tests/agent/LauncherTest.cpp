// Finding, probing and starting the Agent: the option file and the fallback
// folders, the port file, the status reply, and the launch with the clock
// and sleeps moved by a fake clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/launcher/AgentLauncher.h"
#include "agent/transport/AgentServer.h"
#include "core/path/Places.h"
#include "testbed/agent/StandinAgent.h"
#include "testbed/net/LoopbackHttpServer.h"
#include "tests/agent/AgentTestFolder.h"
#include "tests/support/AsUser.h"

namespace {

using KvTest::StandinAgent;
using KvTest::StandinReply;
using KvTest::StandinRequest;
namespace fs = std::filesystem;

// Returns the path found or, on failure, the last path tried behind a "(none) " mark, so one
// comparison checks both outcome and text. The buffer starts uninitialised, so this relies on
// FindAgentFolder writing a terminated path even when it returns false.
std::string Found(Agent::AgentLauncher& launcher, bool* ok = nullptr) {
    char buffer[1024];
    bool found = launcher.FindAgentFolder(buffer, sizeof(buffer));
    if (ok)
        *ok = found;
    return found ? buffer : std::string("(none) ") + buffer;
}

// An Agent.app folder with nothing inside is enough for the search, which is why these tests need
// no program file.
void MakeApp(const std::string& folder) {
    fs::create_directories(folder + "/Agent.app");
}

TEST(FindAgentFolder, TriesTheOptionFileThenSharedThenOwnFolder) {
    KvTest::AgentTestFolder folder;
    Agent::AgentLauncher launcher(folder.SearchPath(), "enUS");
    // The folder named by each key and the one beside the program exist together from the start,
    // so the result shows which source was preferred and not merely which one was there.
    MakeApp(folder / "named");
    MakeApp(folder / "tvrk/Agent");
    MakeApp(folder / "Apps/Tovrisk/Agent");

    // The key is not on the first line and its value ends in "\r\n", so the carriage return and
    // the following line must be kept out of the path.
    folder.WriteOptionFile("x=1\nagentdir=" + (folder / "named") + "\r\nmore");
    EXPECT_EQ(Found(launcher), (folder / "named") + "/Agent.app");
    // "tvrkdir" names the parent, and "/Agent" is added to it, whereas "agentdir" names the Agent
    // folder itself. The missing newline shows that the end of the file also ends a value.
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
    // The folder beside the program still has its Agent.app, so finding the shared one proves that
    // it comes first. It is removed afterwards so that the last step has nothing left to find.
    MakeApp(std::string(shared) + "/Tovrisk/Agent");
    EXPECT_EQ(Found(launcher), std::string(shared) + "/Tovrisk/Agent/Agent.app");
    fs::remove_all(std::string(shared) + "/Tovrisk");

    fs::remove_all(folder / "Apps");
    // Starts as true so that the false checked below must come from the search.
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
    // The streams are temporaries that close at the end of their statements, so both files are
    // complete before the launcher looks. A search for the last dot in the whole path would turn
    // "dir.v2/Setup" into "dir.DEBUG" and find the named folder. The expected failure shows that
    // dots in folder names are ignored.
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
    // Only the owner changes, not the text of the file, so the ownership alone accounts for the
    // different result. No other candidate folder exists, so ignoring the option file leaves
    // nothing to find.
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
    // Leading blanks are skipped, and the number ends at the first character that is not a digit,
    // so "  -7x" gives -7. Text without a number gives 0, not the default, while an empty file
    // gives 1119 as if it were missing. No range is checked at this point.
    for (const Case& c : {Case{"1234\n", 1234}, Case{"  -7x", -7}, Case{"letters", 0}, Case{"", 1119}}) {
        std::ofstream(folder.AgentFolder() + "/Agent.dat") << c.text;
        EXPECT_EQ(launcher.ReadPort(), c.port) << c.text;
    }
}

TEST(ScanJsonStringField, TakesTheValueAsWritten) {
    struct Case {
        const char* text;
        const char* key;
        size_t size;
        const char* value;  // null: not found
    };
    // The scan wants the blanks around the colon that the JSON writer puts there, so the compact
    // form is not found. The size counts the terminator: with 8 bytes, "1234567" fits and
    // "12345678" is refused outright instead of being cut.
    const Case cases[] = {
        {"{\"k\" : \"v\"}", "k", 8, "v"},
        {"{\"k\" : \"a\\\"b\"}", "k", 8, "a\\\"b"},  // escapes stay as written
        {"{\"k\" : \"\"}", "k", 8, ""},
        {"{\"k\" : \"1234567\"}", "k", 8, "1234567"},
        {"{\"k\" : \"12345678\"}", "k", 8, nullptr},  // no room for the terminator
        {"{\"k\":\"v\",\"x\":\"y\"}", "k", 8, nullptr},
        {"{\"k\" : \"open}", "k", 8, nullptr},
        {"{\"other\" : \"v\"}", "k", 8, nullptr},
    };
    for (const Case& c : cases) {
        char out[8] = "?";
        bool found = Agent::ScanJsonStringField(c.text, c.key, out, c.size);
        EXPECT_EQ(found, c.value != nullptr) << c.text;
        // The second condition keeps a wrongly found case from handing a null pointer to the
        // string comparison, since the expectation above does not end the loop.
        if (found && c.value) {
            EXPECT_STREQ(out, c.value) << c.text;
        }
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
                // The handler owns a copy of the text, because it goes on answering after Serve
                // has returned.
                return StandinReply{200, statusBody};
            });
        m_agent->Start();
    }

    bool ProbeAs(int32_t branch) {
        Agent::AgentLauncher launcher(m_folder.SearchPath(), "enUS", branch);
        bool ok = launcher.Probe(1000);
        // The status and error are copied out because the launcher ends with this function.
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
    // An Agent of type "beta" is accepted for each of these three branches. The pid arrives as
    // 4321.000000, the way the JSON writer prints numbers, and must read as 4321.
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
    // A missing type counts as retail, so the same text passes for the retail branch and fails for
    // beta. A pid must be present and numeric, but a negative one is taken as it is. A version of
    // 32 characters makes the whole reply fail instead of being shortened.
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

// The launcher here starts no process and never really sleeps. Launches land in a recording
// function, and each sleep moves `m_now` forward, so waits of 30 s run instantly and can be
// counted exactly.
class EnsureRunningTest : public ::testing::Test {
protected:
    EnsureRunningTest() {
        m_folder.PointAtAgentFolder();
        MakeApp(m_folder.AgentFolder());
        // An Agent that answers every probe with 500 counts the probes.
        StandinAgent::Options options;
        options.m_folder = m_folder.AgentFolder();
        options.m_pipe = false;
        m_silent = std::make_unique<StandinAgent>(options);
        KvTest::StandinFault failing;
        failing.m_status = 500;
        m_silent->SetFault("GET", "/agent", failing);
        m_silent->Start();
        m_launcher.SetLaunchFunction(
            [this](const std::string& path, const std::vector<std::string>& arguments) {
                m_launches.push_back(path);
                m_arguments = arguments;
                if (m_startOnLaunch)
                    m_silent->ClearFaults();
                return m_launchWorks;
            });
        // Starts just below the wrap of the 32-bit tick count.
        m_launcher.SetClock([this] { return m_now; },
                            [this](uint32_t ms) {
                                m_now += ms;
                                m_slept.push_back(ms);
                            });
    }

    size_t Probes() const { return m_silent->Requests().size(); }
    uint64_t SleptMs() const {
        uint64_t total = 0;
        for (uint32_t ms : m_slept) total += ms;
        return total;
    }

    KvTest::AgentTestFolder m_folder;
    std::unique_ptr<StandinAgent> m_silent;
    // Must stay below `m_folder`, whose path it uses while members are being initialised. It is
    // built before the constructor body writes the option file, which works because that file is
    // read at each search and not at construction.
    Agent::AgentLauncher m_launcher{m_folder.SearchPath(), "deDE"};
    std::vector<std::string> m_launches;
    std::vector<std::string> m_arguments;
    bool m_launchWorks = true;
    bool m_startOnLaunch = false;
    // This is 4096 ms below the wrap, so a wait of 30 s always crosses it. Elapsed time must come
    // from an unsigned subtraction; comparing against a precomputed end time would go wrong here.
    uint32_t m_now = 0xFFFFF000u;
    std::vector<uint32_t> m_slept;
};

TEST_F(EnsureRunningTest, AnAgentThatNeverAnswersIsGivenUpAfterThirtySeconds) {
    EXPECT_FALSE(m_launcher.EnsureRunning(false));
    ASSERT_EQ(m_launches.size(), 1u);
    EXPECT_EQ(m_launches[0], m_folder.AgentFolder() + "/Agent.app");
    EXPECT_EQ(m_arguments, (std::vector<std::string>{"--locale=deDE"}));
    // One probe, the launch and its settle time, 301 probes each followed by
    // a 100 ms pause until more than 30 s have passed, one last probe.
    EXPECT_EQ(Probes(), 1u + 301u + 1u);
    // The first sleep is the 100 ms settle time. After 300 pauses exactly 30000 ms have passed,
    // which is not yet more than the limit, so a 301st follows and the sum is 30100.
    EXPECT_EQ(m_slept.size(), 1u + 301u);
    EXPECT_EQ(SleptMs(), 100u + 30100u);
    EXPECT_EQ(m_launcher.GetLastError(), Agent::kErrorProbeFailed);
}

// The Agent program started, but it ended with a failure at once: the
// probes give up instead of waiting out their 30 s. One that ends well (it
// may hand over to another process) is waited for as before.
TEST_F(EnsureRunningTest, AnAgentProgramThatFailsAtOnceIsGivenUpWhenItEnds) {
    const std::string program = m_folder.AgentFolder() + "/Agent.app/Contents/MacOS/Agent";
    fs::create_directories(fs::path(program).parent_path());
    for (int exitCode : {0, 3}) {
        SCOPED_TRACE(exitCode);
        // The shell script is really started, since this launcher keeps its own launch function.
        // The temporary stream closes the file before it is made executable and run.
        std::ofstream(program) << "#!/bin/sh\nexit " << exitCode << "\n";
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        m_silent->ClearRequests();
        Agent::AgentLauncher launcher(m_folder.SearchPath(), "deDE");
        uint32_t now = 0;
        // Time passes only for the program that ends well; the other ends
        // the probes by its failure alone.
        launcher.SetClock([&] { return now; },
                          [&](uint32_t ms) {
                              // For exit code 3 the clock stands still, so the time limit can
                              // never be reached. The loop ends only because the launcher notices
                              // the failed program; if that check were lost, this test would hang.
                              now += exitCode == 0 ? ms : 0;
                              // A real pause gives the child process time to run and end between
                              // two probes.
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          });
        EXPECT_FALSE(launcher.EnsureRunning(false));
        EXPECT_EQ(launcher.GetLastError(), Agent::kErrorProbeFailed);
        // The number of probes before a failed exit is noticed depends on the scheduler, so it is
        // checked only for the program that ends well.
        if (exitCode == 0) {
            EXPECT_EQ(Probes(), 1u + 301u + 1u);
        }
    }
}

TEST_F(EnsureRunningTest, WaitingFirstProbesBeforeLaunching) {
    m_launchWorks = false;
    EXPECT_FALSE(m_launcher.EnsureRunning(true));
    EXPECT_EQ(m_launches.size(), 1u);
    // The wait comes first here: 301 probes with their pauses and one closing probe. The launch
    // then fails, so no settle time and no further probes follow, and the sum stays at 30100.
    EXPECT_EQ(Probes(), 301u + 1u);
    EXPECT_EQ(SleptMs(), 30100u);
    EXPECT_EQ(m_launcher.GetLastError(), Agent::kErrorLaunchFailed);
}

TEST_F(EnsureRunningTest, ALaunchedAgentIsFound) {
    m_startOnLaunch = true;
    EXPECT_TRUE(m_launcher.EnsureRunning(false));
    EXPECT_EQ(m_launches.size(), 1u);
    // One probe fails before the launch and one succeeds after it, so the success ends the wait at
    // once.
    EXPECT_EQ(Probes(), 2u);
    EXPECT_EQ(m_launcher.GetStatus().m_port, m_silent->Port());
    // Found again without a launch, through the remembered address.
    EXPECT_TRUE(m_launcher.EnsureRunning(false));
    EXPECT_EQ(m_launches.size(), 1u);
}

TEST_F(EnsureRunningTest, ACancelledLauncherProbesOnceAndLaunchesNothing) {
    m_launcher.Cancel();
    EXPECT_FALSE(m_launcher.EnsureRunning(true));
    EXPECT_TRUE(m_launches.empty());
    // Waiting was asked for, but a cancelled wait makes a single probe and then the closing one, 2
    // in place of 302.
    EXPECT_EQ(Probes(), 2u);
    // Starting the thread still reports success after a cancel. The join must come before
    // `m_launches` is read, because the launch function would fill it from that thread.
    EXPECT_TRUE(m_launcher.StartInitThread());
    m_launcher.JoinInitThread();
    EXPECT_FALSE(m_launcher.IsInitThreadRunning());
    EXPECT_TRUE(m_launches.empty());
}

TEST_F(EnsureRunningTest, NoAgentFolderMeansConnectThrowsWithThePath) {
    m_silent.reset();
    fs::remove_all(m_folder.AgentFolder());
    Agent::Scoped<Agent::AgentServer> server(
        new Agent::AgentServer(m_folder.SearchPath(), "enUS", "retail", 0));
    try {
        Agent::AgentRequest request;
        // Filling the request is what makes the server connect, and with no Agent to launch that
        // throws. The exception's text is the last path tried, the same one FindAgentFolder leaves
        // in its buffer.
        server->FillRequest(request);
        ADD_FAILURE() << "no exception";
    } catch (const Agent::AgentLaunchException& e) {
        EXPECT_EQ(std::string(e.what()), m_folder / "Apps/Tovrisk/Agent/Agent.app");
    }
    EXPECT_EQ(server->Launcher().GetLastError(), Agent::kErrorAgentNotFound);
    EXPECT_EQ(server->GetPort(), 0);
}

}  // namespace
