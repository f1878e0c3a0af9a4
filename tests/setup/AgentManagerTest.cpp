// The setup's Agent manager over a scripted Agent client and a clock that
// moves only while a wait finds nothing: the listener table, the 15-second
// impediment rule, the update waits with their failures, time-outs and
// cancel, the Client's registration, its launch attempts and its command
// lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "setup/AgentManager.h"
#include "setup/BootstrapperException.h"
#include "setup/GameInstall.h"
#include "setup/SetupSettings.h"
#include "setup/SetupTesting.h"
#include "tests/setup/AgentTestSupport.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

namespace fs = std::filesystem;
using namespace Bootstrapper;

// Drives one AgentManager from both ends. A test calls the manager, and the Agent's side answers
// either from client->script, which runs inside each command, or from clock.onStep, which runs as
// a wait lets time pass. Both answer through Fire, so they reach the manager by the listeners that
// startAgent registered. The manager turns them into a code, a done flag and a signal for each of
// its two subjects, the Client and the Agent's own update.
class AgentManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The remembered impediment lives outside the manager, so a new manager does not clear it.
        // Without the reset here and in TearDown, a code seen in one test would count as a repeat
        // in the next.
        ResetUpdateImpedimentForTesting();
        launch.OpenLogBelow(dir.Path());
        clientFolder = dir / "Tovrisk/Client";
        settings.setClientFolder(clientFolder);
        settings.setProcessPath(dir / "Installer/Korvanta Setup.app");
        settings.setTomePath(dir / "Installer/Installer Tome 1.VSA");
        settings.setLocale("enUS");
    }
    void TearDown() override {
        // The manager holds pointers to the settings and the log, so it goes while both still
        // exist.
        manager.reset();
        ResetUpdateImpedimentForTesting();
    }

    // Each call replaces the manager, which leaves references from an earlier call dangling. The
    // Agent client is not made here: the factory runs in startAgent, and until then there is
    // nobody to Fire at.
    AgentManager& Manager(int64_t noProgressTimeoutNs = kDefaultNoProgressTimeoutNs) {
        manager = std::make_unique<AgentManager>(&settings, &launch.setupLog, mode);
        manager->setTiming(clock.Timing(noProgressTimeoutNs));
        manager->setClientFactory(FactoryOf(&client));
        return *manager;
    }
    // Gives a manager whose listeners are registered and whose client pointer is set. The recorded
    // calls are cleared after the start, so a test that counts commands sees its own and not
    // "Start".
    AgentManager& Started(int64_t noProgressTimeoutNs = kDefaultNoProgressTimeoutNs) {
        Manager(noProgressTimeoutNs).startAgent(0);
        client->calls.clear();
        return *manager;
    }

    bool Logged(const std::string& text) const { return LogHas(launch, text); }

    // Every listener of the client hears it.
    void Fire(const std::function<void(Agent::AgentListener*)>& call) { client->Fire(call); }
    // Sends the error the way the Agent would, through the listeners. ErrorData below serves the
    // table, which calls the manager directly.
    void Error(const std::string& uid, int32_t code) {
        Agent::AgentErrorData data;
        data.m_uid = uid;
        data.m_code = code;
        Fire([data](Agent::AgentListener* listener) { listener->OnError(data); });
    }
    void SessionRunning() {
        Fire([](Agent::AgentListener* listener) {
            listener->OnOperationStatus("client", Agent::kOpGameSession, Agent::kStatusRunning);
        });
    }
    // Makes a new info object for each report, so a later report cannot change one that a listener
    // still holds.
    void Progress(const std::string& uid, double value) {
        Agent::Scoped<Agent::InstallProgressInfo> info = new Agent::InstallProgressInfo;
        info->m_progress = value;
        Fire([uid, info](Agent::AgentListener* listener) { listener->OnInstallProgress(uid, info); });
    }

    TempDir dir;
    FakeLaunch launch;
    SetupSettings settings;
    std::string clientFolder;
    int32_t mode = kRunNormal;
    FakeAgentClock clock;
    FakeUi ui;
    // Null until startAgent has run the factory, and replaced when a newly made manager starts.
    // The fixture does not delete it.
    FakeAgentClient* client = nullptr;
    std::unique_ptr<AgentManager> manager;
};

// One listener call and what it leaves behind.
struct ListenerRow {
    const char* name;
    std::function<void(AgentManager&)> before;  // its signals are taken before the call
    std::function<void(AgentManager&)> call;
    // Expected state after the call. A code and a done flag stay until something resets them,
    // while a signal is used up by the wait that sees it, so the two are checked apart.
    int32_t clientCode;
    bool clientDone, clientSignal;
    int32_t agentCode;
    bool agentDone, agentSignal;
    double clientProgress, agentProgress;
};

Agent::AgentErrorData ErrorData(const char* uid, int32_t code) {
    Agent::AgentErrorData data;
    data.m_uid = uid;
    data.m_code = code;
    return data;
}

Agent::Scoped<Agent::InstallProgressInfo> ProgressOf(double value) {
    Agent::Scoped<Agent::InstallProgressInfo> info = new Agent::InstallProgressInfo;
    info->m_progress = value;
    return info;
}

// Calls the listener methods straight on the manager, so no client is needed. The rows show that
// the uid is compared without regard to case, with one exception: OnGameData wakes the Client's
// wait for "client" but not for "Client".
TEST_F(AgentManagerTest, ListenerTable) {
    auto none = [](AgentManager&) {};
    // Gives the two OnErrorCleared rows a stored code to work on: clearing 5 leaves the 7 and
    // wakes nobody, clearing 7 sets the code to 0 and wakes the Client's wait.
    auto clientCode7 = [](AgentManager& m) { m.OnError(ErrorData("client", 7)); };
    const std::vector<ListenerRow> rows = {
        {"OnError agent update", none,
         [](AgentManager& m) { m.OnError(ErrorData("korvanta_update_agent", 2300)); }, 0, false, false, 2300,
         false, true, 0, 0},
        {"OnError agent update in capitals", none,
         [](AgentManager& m) { m.OnError(ErrorData("KORVANTA_Update_Agent", 805)); }, 0, false, false, 805,
         false, true, 0, 0},
        {"OnError client", none, [](AgentManager& m) { m.OnError(ErrorData("client", 2410)); }, 2410, false,
         true, 0, false, false, 0, 0},
        {"OnError CLIENT", none, [](AgentManager& m) { m.OnError(ErrorData("CLIENT", 7)); }, 7, false, true,
         0, false, false, 0, 0},
        // The Agent's own errors leave both subjects' codes alone and wake both waits.
        {"OnError of the Agent's start", none, [](AgentManager& m) { m.OnError(ErrorData("agent", 9)); }, 0,
         false, true, 0, false, true, 0, 0},
        {"OnError of the system", none, [](AgentManager& m) { m.OnError(ErrorData("__system__", 9)); }, 0,
         false, true, 0, false, true, 0, 0},
        {"OnError of another game", none, [](AgentManager& m) { m.OnError(ErrorData("ald_enUS", 2300)); },
         0, false, false, 0, false, false, 0, 0},
        {"OnErrorCleared another code", clientCode7, [](AgentManager& m) { m.OnErrorCleared("client", 5); },
         7, false, false, 0, false, false, 0, 0},
        {"OnErrorCleared the stored code", clientCode7,
         [](AgentManager& m) { m.OnErrorCleared("Client", 7); }, 0, false, true, 0, false, false, 0, 0},
        {"OnErrorCleared the Agent's update", none,
         [](AgentManager& m) { m.OnErrorCleared("korvanta_update_agent", 0); }, 0, false, false, 0, false,
         false, 0, 0},
        {"OnInstallProgress agent update", none,
         [](AgentManager& m) { m.OnInstallProgress("korvanta_update_agent", ProgressOf(0.5)); }, 0, false,
         false, 0, false, true, 0, 0.5},
        {"OnInstallProgress client", none,
         [](AgentManager& m) { m.OnInstallProgress("CLIENT", ProgressOf(0.25)); }, 0, false, true, 0, false,
         false, 0.25, 0},
        {"OnInstallProgress another game", none,
         [](AgentManager& m) { m.OnInstallProgress("ald_enUS", ProgressOf(0.75)); }, 0, false, false, 0,
         false, false, 0, 0},
        {"OnOperationStatus session idle", none,
         [](AgentManager& m) { m.OnOperationStatus("client", Agent::kOpGameSession, Agent::kStatusIdle); }, 0,
         false, false, 0, false, false, 0, 0},
        {"OnOperationStatus session running", none,
         [](AgentManager& m) { m.OnOperationStatus("Client", Agent::kOpGameSession, Agent::kStatusRunning); },
         0, true, true, 0, false, false, 0, 0},
        {"OnOperationStatus install running", none,
         [](AgentManager& m) { m.OnOperationStatus("client", Agent::kOpInstall, Agent::kStatusRunning); }, 0,
         false, false, 0, false, false, 0, 0},
        {"OnOperationStatus another game's session", none,
         [](AgentManager& m) {
             // The running session of another game must not pass for the Client's, or a launch
             // would count as successful too early.
             m.OnOperationStatus("ald_enUS", Agent::kOpGameSession, Agent::kStatusRunning);
         },
         0, false, false, 0, false, false, 0, 0},
        {"OnGameData client", none, [](AgentManager& m) { m.OnGameData("client", ClientGameData(true, "")); },
         0, false, true, 0, false, false, 0, 0},
        {"OnGameData Client wakes nobody", none,
         [](AgentManager& m) { m.OnGameData("Client", ClientGameData(true, "")); }, 0, false, false, 0, false,
         false, 0, 0},
        {"OnGameNotFound any game", none, [](AgentManager& m) { m.OnGameNotFound("ald_enUS"); }, 0, false,
         true, 0, false, false, 0, 0},
        {"OnInstallComplete agent update", none,
         [](AgentManager& m) { m.OnInstallComplete("Korvanta_Update_Agent", true); }, 0, false, false, 0,
         true, true, 0, 0},
        {"OnInstallComplete client", none, [](AgentManager& m) { m.OnInstallComplete("client", false); }, 0,
         true, true, 0, false, false, 0, 0},
        {"OnInstallComplete another game", none,
         [](AgentManager& m) { m.OnInstallComplete("ald_enUS", true); }, 0, false, false, 0, false, false, 0,
         0},
        {"OnClientInstallComplete", none,
         [](AgentManager& m) { m.OnClientInstallComplete("client", "1.0.0.31"); }, 0, true, true, 0, false,
         false, 0, 0},
        {"OnInstallFailed keeps its default", none,
         [](AgentManager& m) { m.OnInstallFailed("client", true); }, 0, false, false, 0, false, false, 0, 0},
    };
    for (const ListenerRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new manager for each row, so codes, flags and progress start from zero.
        AgentManager& m = Manager();
        row.before(m);
        // A wait of zero takes a pending signal without blocking. After clientCode7 the signal of
        // OnError is still pending, and the row that clears another code expects none, so it would
        // fail on that leftover.
        m.clientState().event.WaitTimed(0);
        m.agentUpdateState().event.WaitTimed(0);
        row.call(m);
        EXPECT_EQ(m.clientState().code.load(), row.clientCode);
        EXPECT_EQ(m.clientState().done.load(), row.clientDone);
        EXPECT_EQ(m.clientState().event.WaitTimed(0), row.clientSignal);
        EXPECT_EQ(m.agentUpdateState().code.load(), row.agentCode);
        EXPECT_EQ(m.agentUpdateState().done.load(), row.agentDone);
        EXPECT_EQ(m.agentUpdateState().event.WaitTimed(0), row.agentSignal);
        EXPECT_EQ(m.clientProgress(), row.clientProgress);
        EXPECT_EQ(m.agentProgress(), row.agentProgress);
    }
}

// The first sight at 0 s starts the clock, and the repeats at 10 s and 15 s must not restart it.
// If they did, the call at 16 s would be 1 s after the last one and would not throw.
TEST_F(AgentManagerTest, ImpedimentSeenAgainAfterFifteenSeconds) {
    AgentManager& m = Manager();
    clock.now = 0;
    m.checkUpdateImpediment(801);
    clock.now = 10 * kSecond;
    m.checkUpdateImpediment(801);
    clock.now = 15 * kSecond;  // not more than 15 s yet
    m.checkUpdateImpediment(801);
    clock.now = 16 * kSecond;
    try {
        m.checkUpdateImpediment(801);
        FAIL() << "no exception";
    } catch (const UpdateImpededException& impeded) {
        EXPECT_EQ(impeded.value(), 801);
    }
}

// One code is remembered at a time. 801 at 0 s gives way to 802 at 10 s, so 801 at 20 s is a first
// sight again. Had the one at 0 s been kept, it would be 20 s old here and would throw.
TEST_F(AgentManagerTest, ADifferentImpedimentRestartsTheClock) {
    AgentManager& m = Manager();
    m.checkUpdateImpediment(801);
    clock.now = 10 * kSecond;
    m.checkUpdateImpediment(802);
    clock.now = 20 * kSecond;
    m.checkUpdateImpediment(801);
    clock.now = 35 * kSecond;
    EXPECT_NO_THROW(m.checkUpdateImpediment(801));  // 15 s since 20 s
    // Another code (neither impediment nor failure) leaves the clock alone.
    m.checkUpdateImpediment(1200);
    // One nanosecond past the limit is enough, as the comparison is strict. It also shows that
    // 1200 did not end the impediment: otherwise this 801 would be a first sight and pass.
    clock.now = 35 * kSecond + 1;
    EXPECT_THROW(m.checkUpdateImpediment(801), UpdateImpededException);
}

TEST_F(AgentManagerTest, CodeZeroEndsTheImpedimentAndLogsItsLength) {
    AgentManager& m = Manager();
    clock.now = 2 * kSecond;
    m.checkUpdateImpediment(803);
    clock.now = 14 * kSecond + kSecond / 2;
    // From 2 s to 14.5 s makes the 12.5 seconds in the log line, printed with six decimals.
    m.checkUpdateImpediment(0);
    EXPECT_TRUE(Logged("Agent update impediment resolved in 12.500000 secs"));
    // The same code again is a new impediment.
    clock.now = 20 * kSecond;
    // Measured from the old first sight at 2 s, this call would be 18 s late and would throw. Code
    // 0 has forgotten it, so the count runs from 20 s and the next call is at 10 s.
    m.checkUpdateImpediment(803);
    clock.now = 30 * kSecond;
    EXPECT_NO_THROW(m.checkUpdateImpediment(803));
}

// The failure range is 2100 to 2700 with both ends included. Unlike an impediment, a failure
// throws at its first sight, with no time passing.
TEST_F(AgentManagerTest, FailureCodesThrowWithTheirCode) {
    AgentManager& m = Manager();
    for (int32_t code : {2100, 2410, 2700}) {
        try {
            m.checkUpdateImpediment(code);
            ADD_FAILURE() << code;
        } catch (const UpdateFailureException& failure) {
            EXPECT_EQ(failure.value(), code);
        }
    }
    // The direct neighbours of the range, 2099 and 2701, pass, and so do the others. The clock
    // stands still here, so the 15-second rule cannot be what throws.
    for (int32_t code : {2099, 2701, 799, 810, 0}) EXPECT_NO_THROW(m.checkUpdateImpediment(code)) << code;
}

TEST_F(AgentManagerTest, TheSameImpedimentAtEveryPollIsJudged) {
    // The Agent reports 801 once and then answers the same at every poll,
    // which raises no further event.
    AgentManager& m = Started();
    // The value passed to onStep is the clock in nanoseconds, so this fires once, at 100 ms. From
    // then on the wait has to judge the stored code at its polls, as no new signal comes.
    clock.onStep = [this](int64_t now) {
        if (now == 100000000LL)
            Error("korvanta_update_agent", 801);
    };
    try {
        m.waitForAgentUpdate(&ui);
        FAIL() << "no exception";
    } catch (const UpdateImpededException& impeded) {
        EXPECT_EQ(impeded.value(), 801);
    }
    // The code is first seen at about 0.1 s, so the limit passes shortly after 15.1 s, inside this
    // one-second window.
    EXPECT_GT(clock.now, 15 * kSecond);
    EXPECT_LE(clock.now, 16 * kSecond);
}

// An Agent that cannot start ("agent") or refuses the client ("__system__")
// ends whatever wait the worker is in at once, with that wait's failure.
TEST_F(AgentManagerTest, TheAgentsOwnErrorEndsEachWaitAtOnce) {
    struct Row {
        const char* uid;
        int32_t code;
    };
    // Codes 1 and 2 lie outside the failure range of checkUpdateImpediment and 2300 lies inside
    // it. All three must end the wait with their own value, so it is the uid that decides here.
    for (const Row& row : {Row{"agent", 1}, Row{"Agent", 2}, Row{"__system__", 2300}}) {
        SCOPED_TRACE(row.uid);
        // Lets the error arrive from inside the command, before the wait that follows has begun.
        // The match is on the start of the line because some commands carry further arguments. The
        // row and the command are captured by value, as the script outlives this call.
        auto failOn = [&](const std::string& command) {
            client->script = [this, row, command](FakeAgentClient&, const std::string& line) {
                if (line.rfind(command, 0) == 0)
                    Error(row.uid, row.code);
            };
        };
        // Makes a new client, so failOn has to be called after it: the script is set on whichever
        // client exists at that moment.
        AgentManager& m = Started();
        clock.onStep = [&](int64_t now) {
            if (now == 100000000LL)
                Error(row.uid, row.code);
        };
        try {
            m.waitForAgentUpdate(&ui);
            ADD_FAILURE() << "no exception";
        } catch (const UpdateFailureException& failure) {
            EXPECT_EQ(failure.value(), row.code);
        }
        // From here on the errors come from the script alone.
        clock.onStep = nullptr;
        // The wait ended at the very step that brought the error.
        EXPECT_EQ(clock.now, 100000000LL);

        failOn("InstallGame client");
        try {
            m.updateClient(&ui);
            ADD_FAILURE() << "no exception";
        } catch (const UpdateFailureException& failure) {
            EXPECT_EQ(failure.value(), row.code);
        }
        failOn("SetRegisterData client");
        EXPECT_THROW(m.installClient(&ui), ClientInstallFailedException);
        failOn("LaunchGameWithArguments client");
        EXPECT_THROW(m.installOrLaunchClient(false, &ui), ClientLaunchFailedException);
        // A busy answer is followed by StopOperations and another attempt. None was sent, so the
        // Agent's own error did not start a second one.
        EXPECT_EQ(client->Count("StopOperations client"), 0u);
        EXPECT_TRUE(Logged("Failed to launch Korvanta Launcher executable."));
        EXPECT_TRUE(Logged("The Agent failed with error " + std::to_string(row.code) + "."));
        EXPECT_LT(clock.now, kSecond);  // no wait ran to a time limit
        // Back to zero, so the next row meets its 100 ms step again.
        clock.now = 0;
    }
}

TEST_F(AgentManagerTest, StartAgentMakesTheClientOnceAndRegistersEachTime) {
    AgentManager& m = Manager();
    // The outcome of an earlier update. If startAgent left it in place, the next wait for the
    // Agent's update would end at once on an old result.
    m.agentUpdateState().code = 2300;
    m.agentUpdateState().done = true;
    m.startAgent(1);
    FakeAgentClient* first = client;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->calls, std::vector<std::string>{"Start"});
    EXPECT_EQ(m.agentUpdateState().code.load(), 0);
    EXPECT_FALSE(m.agentUpdateState().done.load());
    // A second start sends "Start" again but keeps the client it has, so the pointer taken above
    // stays good.
    m.startAgent(1);
    EXPECT_EQ(client, first);
    EXPECT_EQ(first->Count("Start"), 2u);
    // Registered twice: each event arrives twice, which changes nothing.
    EXPECT_EQ(first->Listeners().size(), 2u);
    Error("client", 2300);
    EXPECT_EQ(m.clientState().code.load(), 2300);
}

TEST_F(AgentManagerTest, WithoutAnAgentClientTheStartFails) {
    AgentManager& m = Manager();
    // The manager has to check what the factory gives it: null becomes an exception of its own
    // before anything is called on the client.
    m.setClientFactory([](const Agent::Scoped<Agent::AgentServer>&) { return nullptr; });
    EXPECT_THROW(m.startAgent(0), AgentLaunchFailedException);
}

TEST_F(AgentManagerTest, AgentUpdateShowsProgressUntilDone) {
    AgentManager& m = Started();
    clock.onStep = [this](int64_t now) {
        if (now == 3 * 100000000LL)
            Progress("korvanta_update_agent", 0.5);
        // The last argument is false here and true in the listener table. The done flag is set in
        // both cases, and that flag is what ends the wait.
        if (now == 5 * 100000000LL)
            Fire([](Agent::AgentListener* l) { l->OnInstallComplete("korvanta_update_agent", false); });
    };
    m.waitForAgentUpdate(&ui);
    EXPECT_TRUE(m.agentUpdateState().done.load());
    ASSERT_FALSE(ui.progress.empty());
    // The first value shown is the first one reported, narrowed to float. 0.5 has an exact float
    // value, so comparing for equality is sound.
    EXPECT_EQ(ui.progress.front(), std::make_pair(4, 0.5f));
    EXPECT_EQ(ui.progress.back().first, 4);
}

TEST_F(AgentManagerTest, ClientUpdateAsksForTheInstallAndThrowsTheAgentsFailure) {
    AgentManager& m = Started();
    // The error is raised while InstallGame is still running, so it is there before updateClient
    // starts to wait.
    client->script = [this](FakeAgentClient&, const std::string& line) {
        if (line == "InstallGame client stopAll")
            Error("client", 2211);
    };
    // updateClient has to reset this before it sends the command. Left alone, the old flag could
    // pass for success; reset after the command, the error that the script raises inside it would
    // be lost.
    m.clientState().done = true;  // left from an earlier request
    try {
        m.updateClient(&ui);
        FAIL() << "no exception";
    } catch (const UpdateFailureException& failure) {
        EXPECT_EQ(failure.value(), 2211);
    }
    EXPECT_EQ(client->calls, std::vector<std::string>{"InstallGame client stopAll"});
}

TEST_F(AgentManagerTest, AnUpdateWithoutProgressGivesUp) {
    // The Agent keeps reporting the same progress (an operation stuck in one
    // state): after the no-progress time-out the wait ends.
    AgentManager& m = Started(30 * kSecond);
    // Wakes the wait at each step with the same 0.4. Only a changed value may restart the
    // time-out, otherwise these reports would keep the wait alive for ever.
    clock.onStep = [this](int64_t) { Progress("client", 0.4); };
    EXPECT_THROW(m.updateClient(&ui), ClientUpdateFailedException);
    // The first 0.4 is itself a change from 0, so the 30 s may start one step late. The second
    // half of the test has no reports and ends at exactly 30 s.
    EXPECT_GE(clock.now, 30 * kSecond);
    EXPECT_TRUE(Logged("The Agent reported no progress for 30 secs."));

    // The Agent's own update that never answers at all.
    AgentManager& again = Started(30 * kSecond);
    clock.onStep = nullptr;
    clock.now = 0;
    EXPECT_THROW(again.waitForAgentUpdate(&ui), UpdateFailureException);
    EXPECT_EQ(clock.now, 30 * kSecond);
}

// The update takes 60 s against a limit of 10 s. A step of 0.01 each second restarts the limit
// long before it runs out, so the limit measures silence and not total length.
TEST_F(AgentManagerTest, MovingProgressKeepsTheWaitGoing) {
    AgentManager& m = Started(10 * kSecond);
    double value = 0.0;
    clock.onStep = [&](int64_t now) {
        if (now % kSecond == 0)
            Progress("korvanta_update_agent", value += 0.01);
        if (now == 60 * kSecond)
            Fire([](Agent::AgentListener* l) { l->OnInstallComplete("korvanta_update_agent", false); });
    };
    EXPECT_NO_THROW(m.waitForAgentUpdate(&ui));
    EXPECT_GE(clock.now, 60 * kSecond);
}

// A cancelled wait returns normally, just as a finished one does. A caller that needs to know the
// difference has to ask the UI.
TEST_F(AgentManagerTest, ACancelEndsTheUpdateWaits) {
    AgentManager& m = Started();
    ui.cancelAfter = 3;
    EXPECT_NO_THROW(m.waitForAgentUpdate(&ui));
    EXPECT_EQ(clock.waits, 3);
    // Starts the poll count again, so the second wait also gets its cancel from a fresh count.
    ui.polls = 0;
    EXPECT_NO_THROW(m.updateClient(&ui));
}

TEST_F(AgentManagerTest, InstallClientRegistersTheFolderWithTheJsonWriter) {
    // The quote would end the JSON string early if the path were pasted into the body unescaped.
    clientFolder = dir / "Tovrisk/Cl\"ient\\Folder";
    settings.setClientFolder(clientFolder);
    // Read back because the setter has changed the text, and the checks below compare with the
    // stored form.
    clientFolder = settings.getClientFolder();  // backslashes are slashes now
    AgentManager& m = Started();
    client->script = [&](FakeAgentClient&, const std::string& line) {
        if (line == "SetRegisterData client") {
            // The Agent answers with the same folder in capitals, and installClient still accepts
            // it. The comparison of folders therefore ignores case.
            std::string upper = clientFolder;
            for (char& c : upper) c = char(toupper(c));
            Fire([upper](Agent::AgentListener* l) { l->OnGameData("client", ClientGameData(true, upper)); });
        }
    };
    EXPECT_NO_THROW(m.installClient(&ui));
    const std::string& text = client->registerData["client"];
    Agent::JsonValue body;
    // The body is parsed and not compared as text, so any valid escaping passes while a broken one
    // fails. The size check then rules out keys other than install_dir.
    ASSERT_TRUE(Agent::ReadJson(text.data(), text.size(), &body)) << text;
    std::string folder;
    ASSERT_TRUE(Agent::GetJsonString(body, "install_dir", &folder));
    EXPECT_EQ(folder, clientFolder);
    EXPECT_EQ(body.size(), 1u);
}

TEST_F(AgentManagerTest, InstallClientGivesUpAfterFiveSeconds) {
    AgentManager& m = Started();
    EXPECT_THROW(m.installClient(&ui), ClientInstallFailedException);
    // With no signal at all the clock moves in whole steps to the limit, so the time is exact.
    EXPECT_EQ(clock.now, 5 * kSecond);

    // The Agent knows a Client, but in another folder.
    clock.now = 0;
    client->script = [this](FakeAgentClient&, const std::string& line) {
        if (line == "SetRegisterData client")
            Fire([this](Agent::AgentListener* l) {
                l->OnGameData("client", ClientGameData(true, dir / "Other"));
            });
    };
    // Repeats the wrong folder each second. Each report wakes the wait, which must go on with the
    // time it has left: a fresh 5 s at each wake-up would never run out. Hence the check for less
    // than 6 s.
    clock.onStep = [this](int64_t now) {
        if (now % kSecond == 0)
            Fire([this](Agent::AgentListener* l) {
                l->OnGameData("client", ClientGameData(true, dir / "Other"));
            });
    };
    EXPECT_THROW(m.installClient(&ui), ClientInstallFailedException);
    EXPECT_GE(clock.now, 5 * kSecond);
    EXPECT_LT(clock.now, 6 * kSecond);
}

TEST_F(AgentManagerTest, InstallClientEndsAtTheAgentsError) {
    AgentManager& m = Started();
    client->script = [this](FakeAgentClient&, const std::string& line) {
        if (line == "SetRegisterData client")
            Error("client", 2500);
    };
    EXPECT_THROW(m.installClient(&ui), ClientInstallFailedException);
    // The error was signalled inside SetRegisterData, so the first wait finds it and the 5 s are
    // not used.
    EXPECT_EQ(clock.waits, 1);
}

TEST_F(AgentManagerTest, TheClientIsHereOnlyWhenPresentInTheClientFolder) {
    AgentManager& m = Manager();
    // Without a client there is nobody to ask, so the answer is false straight away and no wait is
    // counted.
    EXPECT_FALSE(m.isClientInstalledHere());  // no Agent client yet
    m.startAgent(0);
    // Nothing received: one wait of 100 ms for the Agent's word.
    EXPECT_FALSE(m.isClientInstalledHere());
    EXPECT_EQ(clock.waits, 1);
    m.OnGameData("client", ClientGameData(false, clientFolder));
    EXPECT_FALSE(m.isClientInstalledHere());
    // Apart from case the folder has to match as text, so one more slash at the end makes it
    // another folder.
    m.OnGameData("client", ClientGameData(true, clientFolder + "/"));
    EXPECT_FALSE(m.isClientInstalledHere());
    // Data under "CLIENT" is taken in here, although the table shows that another spelling than
    // "client" wakes no wait. Storing the data and signalling follow different comparisons.
    m.OnGameData("CLIENT", ClientGameData(true, clientFolder));
    EXPECT_TRUE(m.isClientInstalledHere());
    m.OnGameNotFound("client");
    EXPECT_FALSE(m.isClientInstalledHere());
    // Still the one wait from before: once the Agent has said something about the game, even that
    // it was not found, the answer comes from what is stored.
    EXPECT_EQ(clock.waits, 1);
    // The data below gave true a moment ago. With noResource set on the fake client it no longer
    // does, so the stored data alone is not enough.
    client->noResource = true;
    m.OnGameData("client", ClientGameData(true, clientFolder));
    EXPECT_FALSE(m.isClientInstalledHere());
}

TEST_F(AgentManagerTest, TheSessionIsReadyWhenItsOperationIsDone) {
    AgentManager& m = Started();
    EXPECT_FALSE(m.isClientSessionReady());  // no session operation
    // The manager looks at the same operation object, so a state set here shows in its next
    // answer. An operation that exists but is still polling does not count as ready.
    Agent::Scoped<Agent::Operation> session =
        client->GetGameResource("client")->GetOperation(Agent::kOpGameSession);
    session->SetState(Agent::kOpStatePoll);
    EXPECT_FALSE(m.isClientSessionReady());
    session->SetState(Agent::kOpStateDone);
    EXPECT_TRUE(m.isClientSessionReady());
}

// 2410 means busy to the launch: the manager stops the Client's operations and tries again, three
// times in all. The last attempt is followed by a stop as well, which gives 3 x 2 = 6 calls.
TEST_F(AgentManagerTest, LaunchAnsweredBusyThreeTimes) {
    AgentManager& m = Started();
    client->script = [this](FakeAgentClient&, const std::string& line) {
        if (line.rfind("LaunchGameWithArguments client", 0) == 0)
            Error("client", 2410);
    };
    EXPECT_THROW(m.installOrLaunchClient(false, &ui), ClientLaunchFailedException);
    EXPECT_EQ(client->Count("StopOperations client"), 3u);
    EXPECT_EQ(client->calls.size(), 6u);
    EXPECT_TRUE(
        Logged("Failed to launch Korvanta Launcher due to ongoing operations with Korvanta Launcher."));
    // The two failures have separate log lines, and a busy Client must not be logged as a launch
    // that failed on the executable.
    EXPECT_FALSE(Logged("executable"));
}

// 2300 is not the busy code, so there is no stop and no second attempt: the one call is the launch
// itself.
TEST_F(AgentManagerTest, LaunchAnsweredWithAnAgentFailure) {
    AgentManager& m = Started();
    client->script = [this](FakeAgentClient&, const std::string& line) {
        if (line.rfind("LaunchGameWithArguments client", 0) == 0)
            Error("client", 2300);
    };
    EXPECT_THROW(m.installOrLaunchClient(true, &ui), ClientLaunchFailedException);
    EXPECT_EQ(client->calls.size(), 1u);
    EXPECT_TRUE(Logged("Failed to launch Korvanta Launcher executable."));
    EXPECT_FALSE(Logged("ongoing operations"));
}

TEST_F(AgentManagerTest, LaunchSucceedsOnTheSecondAttempt) {
    AgentManager& m = Started();
    int launches = 0;
    client->script = [&](FakeAgentClient&, const std::string& line) {
        // StopOperations passes through the script as well and must not count as a launch.
        if (line.rfind("LaunchGameWithArguments client", 0) != 0)
            return;
        // The first launch is answered busy and the second by a running session, which sets the
        // Client's done flag and so ends the wait as a success.
        if (++launches == 1)
            Error("client", 2410);
        else
            SessionRunning();
    };
    EXPECT_NO_THROW(m.installOrLaunchClient(false, &ui));
    EXPECT_EQ(launches, 2);
    EXPECT_EQ(client->Count("StopOperations client"), 1u);
    EXPECT_TRUE(Logged("Agent launching Client to launch "));
    EXPECT_TRUE(Logged("Launch successful."));
}

// The launch wait uses the same no-progress limit as the updates, here 20 s. Silence is not the
// busy answer, so the launch is sent once and not repeated.
TEST_F(AgentManagerTest, ALaunchTheAgentNeverAnswersEnds) {
    AgentManager& m = Started(20 * kSecond);
    // Game-state wake-ups are no answer to the launch.
    clock.onStep = [this](int64_t now) {
        if (now % kSecond == 0)
            Fire([](Agent::AgentListener* l) { l->OnGameData("client", ClientGameData(true, "")); });
    };
    EXPECT_THROW(m.installOrLaunchClient(false, &ui), ClientLaunchFailedException);
    EXPECT_GE(clock.now, 20 * kSecond);
    EXPECT_EQ(client->calls.size(), 1u);

    // A cancelled launch returns without an exception, as a successful one does. Here the log line
    // is what tells them apart.
    ui.cancelAfter = 2;
    client->calls.clear();
    EXPECT_NO_THROW(m.installOrLaunchClient(false, &ui));
    EXPECT_TRUE(Logged("Launch cancelled."));
    EXPECT_FALSE(Logged("Launch successful."));
}

TEST_F(AgentManagerTest, InstallArguments) {
    // The blank and the backslash at the end do not reach the argument.
    settings.setTomePath("/Volumes/Disk/Installer Tome 1.VSA \\");
    AgentManager& m = Manager();
    const std::string game = "--game=" + settings.getGameKey();
    // Install kind 0: neither web nor disk.
    EXPECT_EQ(m.installArguments(),
              (std::vector<std::string>{"--install", "--tomepath=/Volumes/Disk/Installer Tome 1.VSA", game}));

    settings.setTomePath("/Volumes/Disk/Installer Tome 1.VSAE");
    // The ending .VSAE is what adds --encrypted. The manager reads the settings at each call, so
    // the changes made here show up without a new manager.
    settings.detectTomeKind();  // a disk install from an encrypted tome
    settings.setGameInstallPath("/Applications/Aldermoor\t");
    EXPECT_EQ(m.installArguments(),
              (std::vector<std::string>{"--install", "--tomepath=/Volumes/Disk/Installer Tome 1.VSAE", game,
                                        "--diskinstall", "--encrypted",
                                        "--legacy_install_path=/Applications/Aldermoor"}));

    settings.setTomePath(settings.getParentProgramPath() + "/Contents/Resources/Installer Tome 1.VSA");
    settings.detectTomeKind();  // a tome inside the program: a web install
    settings.setIgrFolder("/Games/Aldermoor");
    std::vector<std::string> arguments = m.installArguments();
    // Index 3 is the place after the three arguments that come first in both lists above.
    EXPECT_EQ(arguments[3], "--webinstall");
    EXPECT_EQ(arguments.back(), "--igr=/Games/Aldermoor");

    // The mode is handed over in the constructor, so a new manager is made. The folder set as IGR
    // folder now goes out under --migrate.
    mode = kRunMigration;
    EXPECT_EQ(Manager().installArguments().back(), "--migrate=/Games/Aldermoor");
}

TEST_F(AgentManagerTest, LaunchArguments) {
    AgentManager& m = Manager();
    std::vector<std::string> expected{"--gamepath=" + settings.getParentFolderPath(),
                                      "--game=" + settings.getGameKey()};
    // The extra argument may be an empty string. Then nothing is added, as an empty entry would
    // still be an argument of its own.
    if (*GameInstall::GetExtraLaunchArgument())
        expected.push_back(GameInstall::GetExtraLaunchArgument());
    EXPECT_EQ(m.launchArguments(), expected);

    std::vector<std::string> list;
    // Blanks, tabs and backslashes are cut from the end in any mix, while those inside or at the
    // front stay. A value made of nothing else leaves the bare prefix, as with "--y=".
    AgentManager::AppendArgument(list, "--x=", "a b \t\\\\ ");
    AgentManager::AppendArgument(list, "--y=", "\\ \t");
    AgentManager::AppendArgument(list, "--z=", " lead\\trail");
    EXPECT_EQ(list, (std::vector<std::string>{"--x=a b", "--y=", "--z= lead\\trail"}));
}

}  // namespace
}  // namespace KvTest
