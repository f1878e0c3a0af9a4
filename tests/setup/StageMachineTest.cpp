// The stage machine on fake handlers: its loop and stage log, the recovery
// rules of each failed stage, the free-space floor, and Bootstrap's run
// from the first stage to the error shown at its end.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "core/log/Log.h"
#include "setup/Bootstrap.h"
#include "setup/GuiController.h"
#include "setup/ReportV2.h"
#include "setup/SetupTesting.h"
#include "setup/StageContext.h"
#include "setup/Tracker.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TempDir.h"

using namespace Bootstrapper;

namespace {

// 2^40 bytes, far above the floor of 100000000, so failures follow their stage's own rule unless a
// test lowers the free space.
constexpr uint64_t kPlenty = 1ull << 40;

// Resets the process-wide last logged stage around a test.
class LastLoggedStageReset {
public:
    // A first stage equal to the last one logged is not logged again, so a value left by an
    // earlier test could swallow an expected line.
    LastLoggedStageReset() { ResetLastLoggedStageForTesting(); }
    ~LastLoggedStageReset() { ResetLastLoggedStageForTesting(); }
};

class StageMachineTest : public ::testing::Test {
protected:
    // Only the service folder is created. The log folder is merely named, since the normal
    // Bootstrap run checks that it comes into being.
    void SetUp() override {
        launch.serviceFolder = dir / "Tovrisk";
        launch.logFolder = dir / "Log";
        std::filesystem::create_directories(launch.serviceFolder);
    }
    // The controller is reference counted, so the fixture gives up its reference instead of
    // deleting it. A test that swaps the controller must leave a live one here.
    void TearDown() override { gui->release(); }

    // The callbacks read the fixture's fields when they are called, so a test may change admin or
    // repairSucceeds after the context is built. A repair is recorded even when it is set to fail.
    StagePlatform Platform() {
        StagePlatform platform;
        platform.isRunningAsAdmin = [this] { return admin; };
        platform.supportsElevation = [] { return true; };
        platform.repairPermissions = [this](const std::string& path, bool recursive, SetupLog&) {
            repaired.push_back(path + (recursive ? " (recursive)" : ""));
            return repairSucceeds;
        };
        return platform;
    }

    // Each call destroys the context before it, so a reference from an earlier call must not be
    // used afterwards. The flags are derived from the launch data at construction, which is why
    // tests set the run mode first.
    StageContext& MakeContext() {
        context = std::make_unique<StageContext>(gui, &launch, Platform());
        return *context;
    }

    // The marker is 20 characters long, so cutting at its position plus 20 leaves just the stage
    // name, in the order logged.
    std::vector<std::string> StageLines() const {
        std::vector<std::string> found;
        for (const std::string& line : launch.LogLines()) {
            const size_t at = line.find("Bootstrapper Stage: ");
            if (at != std::string::npos) {
                found.push_back(line.substr(at + 20));
            }
        }
        return found;
    }

    // Compares only the end of each line, so whatever the log writes in front of a message does
    // not matter. The length test comes first because the subtraction would wrap around for a
    // shorter line.
    bool HasLine(const std::string& text) const {
        for (const std::string& line : launch.LogLines()) {
            if (line.size() >= text.size() &&
                line.compare(line.size() - text.size(), text.size(), text) == 0) {
                return true;
            }
        }
        return false;
    }

    KvTest::ReporterReset reporter;
    LastLoggedStageReset lastLogged;
    KvTest::TempDir dir;
    KvTest::FreeSpaceLayer space{kPlenty};
    KvTest::FakeLaunch launch;
    GuiController* gui = new GuiController;
    bool admin = true;
    bool repairSucceeds = true;
    std::vector<std::string> repaired;
    std::unique_ptr<StageContext> context;
};

TEST_F(StageMachineTest, LogsEachNewStageOnceAndStopsAtDone) {
    // Opened by hand because the stage machine is driven directly here; in the Bootstrap tests the
    // run opens the log itself.
    launch.setupLog.open(launch.logFolder.c_str());
    StageContext& c = MakeContext();
    int instanceChecks = 0;
    c.setHandler(CHECK_PERMISSIONS, [](StageContext& s) { s.transition(CHECK_RUNNING_INSTANCE); });
    c.setHandler(CHECK_RUNNING_INSTANCE, [&instanceChecks](StageContext& s) {
        if (++instanceChecks == 3) {  // returns twice without a transition: called again at once
            s.transition(CHECK_ELEVATION);
        }
    });
    c.setHandler(CHECK_ELEVATION, [](StageContext& s) { s.transition(DONE); });
    runStageMachine(c);
    EXPECT_EQ(c.stage, DONE);
    EXPECT_EQ(instanceChecks, 3);
    // CHECK_RUNNING_INSTANCE ran three times but has one line, and DONE has none because the loop
    // stops before logging it.
    EXPECT_EQ(StageLines(),
              (std::vector<std::string>{"CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION"}));
    EXPECT_EQ(StageContext::LastLoggedStage(), CHECK_ELEVATION);
    EXPECT_NE(ReportV2::BuildStatsQuery().find(",stg=15"),
              std::string::npos);  // every transition is reported

    // A second run in the same process does not log a first stage equal to the last one logged.
    StageContext again(gui, &launch, Platform());
    // Starts on the very stage the first run logged last. The memory belongs to the process and
    // not to the context, so the count of lines stays at three.
    again.stage = CHECK_ELEVATION;
    again.setHandler(CHECK_ELEVATION, [](StageContext& s) { s.transition(DONE); });
    runStageMachine(again);
    EXPECT_EQ(StageLines().size(), 3u);
}

TEST_F(StageMachineTest, CancelBeforeTheFirstStageRunsNoHandler) {
    StageContext& c = MakeContext();
    bool ran = false;
    c.setHandler(CHECK_PERMISSIONS, [&ran](StageContext& s) {
        ran = true;
        s.transition(DONE);
    });
    // The cancel is looked at before the first stage is logged or dispatched, so the last logged
    // stage keeps its reset value of -1.
    gui->setCancelled(true);
    runStageMachine(c);
    EXPECT_FALSE(ran);
    EXPECT_EQ(StageContext::LastLoggedStage(), -1);
}

TEST_F(StageMachineTest, StageWithoutHandlerEndsTheRun) {
    launch.setupLog.open(launch.logFolder.c_str());
    StageContext& c = MakeContext();
    // A number without a name is logged as UNKNOWN, while the exception text carries the number
    // itself.
    c.stage = 42;
    try {
        runStageMachine(c);
        // Without this a run that returned normally would skip the catch block and pass unnoticed.
        ADD_FAILURE() << "the run went on";
    } catch (const BootstrapperExceptionStr& e) {
        EXPECT_STREQ(e.message(), "Invalid transition state: 42");
        EXPECT_EQ(e.code(), 1);
    }
    EXPECT_EQ(StageLines(), std::vector<std::string>{"UNKNOWN"});
    c.stage = TRIGGER_RESTART;  // a known stage whose handler is not set: the same
    EXPECT_THROW(c.dispatchStage(), BootstrapperExceptionStr);
    // START_AGENT has a recovery rule, so the missing handler costs the one permission repair and
    // the stage is kept for another try. The single recorded repair also shows that
    // TRIGGER_RESTART made none.
    c.stage = START_AGENT;  // and it passes the stage's recovery rule like any failure
    c.dispatchStage();
    EXPECT_EQ(repaired.size(), 1u);
    EXPECT_EQ(c.stage, START_AGENT);
}

// One failure of one stage and what the recovery step makes of it.
struct RecoveryCase {
    // Put into the trace of each row, so a failed expectation names its case.
    const char* name;
    int32_t stage;
    // Throws inside the handler, so the exception has its concrete class, which the exact
    // comparison of types needs.
    std::function<void()> fail;
    // Sets the flags that earlier failures of the same run would have left behind. It is called
    // without a null test, so a row with nothing to set passes Nothing.
    std::function<void(StageContext&)> prepare;
    // Compared only when the dispatch returns; rows that expect an exception fill in 0.
    int32_t next;                  // the stage after recovery, when nothing is thrown
    // Matched exactly: a class derived from the expected one would fail the row.
    const std::type_info* thrown;  // the class that ends the run, or null
    // May be null. It runs after a throw as well as after a normal return.
    std::function<void(StageContext&)> check;
};

// Stands in for an empty function, which would itself throw when called.
void Nothing(StageContext&) {}

// Marks the last two remedies as spent. A failed extraction first uses the permission repair, then
// goes to UPDATE_BOOTSTRAPPER to ask the patch service; with both flags set the failure ends the
// run.
void RepairUsedAndPatchAsked(StageContext& c) {
    c.permissionRepairDone = true;
    c.patchServiceAsked = true;
}

// Closes every way out of a failed Agent update: the first failure is no longer passed over, the
// verified Agent is not extracted again, and repair and patch service are used up. What then
// leaves the stage machine is the class that the update code is turned into.
void LaterAgentFailureWithRethrow(StageContext& c) {
    c.updateAgentFailedOnce = true;
    c.agentVerified = true;
    RepairUsedAndPatchAsked(c);
}

// Consecutive rows of one stage climb its ladder of remedies: START_AGENT first repairs and tries
// again, then extracts and verifies the Agent. The update codes are tested at the edges of their
// ranges: 2200 and 2299 are download failures, 2100 and 2700 I/O failures, while 2099 and 2701
// just outside give the generic error. 2111 and 2121 are picked out as open failures, 2112 and
// 2122 as write failures.
TEST_F(StageMachineTest, RecoveryTable) {
    const RecoveryCase cases[] = {
        {"update check fails: the run's one repair, the stage again", UPDATE_BOOTSTRAPPER,
         [] { throw BadConnectionException(); }, Nothing, UPDATE_BOOTSTRAPPER, nullptr,
         [](StageContext& c) { EXPECT_TRUE(c.permissionRepairDone); }},
        {"agent extraction fails after the repair: ask the patch service", EXTRACT_AGENT,
         [] { throw ExtractionFailedException(); }, [](StageContext& c) { c.permissionRepairDone = true; },
         UPDATE_BOOTSTRAPPER, nullptr, [](StageContext& c) { EXPECT_TRUE(c.updateCheckAllowed); }},
        {"agent extraction fails, patch service asked: the run ends", EXTRACT_AGENT,
         [] { throw ExtractionFailedException(); }, RepairUsedAndPatchAsked, 0,
         &typeid(ExtractionFailedException), nullptr},
        {"client extraction fails: message kept when rethrown", EXTRACT_CLIENT,
         [] { throw DirectoryCreationFailedException("/x"); }, RepairUsedAndPatchAsked, 0,
         &typeid(DirectoryCreationFailedException), nullptr},
        {"start fails: repair of the Agent folder", START_AGENT, [] { throw AgentLaunchFailedException(); },
         Nothing, START_AGENT, nullptr, nullptr},
        {"start fails after the repair: extract and verify the Agent", START_AGENT,
         [] { throw AgentLaunchFailedException(); }, [](StageContext& c) { c.permissionRepairDone = true; },
         EXTRACT_AGENT, nullptr, [](StageContext& c) { EXPECT_TRUE(c.verifyAgent); }},
        {"agent update fails once: go on without it", UPDATE_AGENT,
         [] { throw UpdateFailureException(2121); }, Nothing, CHECK_CLIENT, nullptr,
         [](StageContext& c) { EXPECT_TRUE(c.updateAgentFailedOnce); }},
        {"later impediment 803", UPDATE_AGENT, [] { throw UpdateImpededException(803); },
         [](StageContext& c) { c.updateAgentFailedOnce = true; }, 0, &typeid(DownloadFailedException),
         nullptr},
        {"later impediment 801", UPDATE_AGENT, [] { throw UpdateImpededException(801); },
         [](StageContext& c) { c.updateAgentFailedOnce = true; }, 0, &typeid(InsufficientDiskException),
         nullptr},
        {"later impediment 805: the Agent fall-back", UPDATE_AGENT, [] { throw UpdateImpededException(805); },
         [](StageContext& c) { c.updateAgentFailedOnce = true; }, EXTRACT_AGENT, nullptr, nullptr},
        {"later impediment 805 rethrown unchanged", UPDATE_AGENT, [] { throw UpdateImpededException(805); },
         LaterAgentFailureWithRethrow, 0, &typeid(UpdateImpededException), nullptr},
        {"agent code 2121 becomes an open failure", UPDATE_AGENT, [] { throw UpdateFailureException(2121); },
         LaterAgentFailureWithRethrow, 0, &typeid(OpenFileException), nullptr},
        {"2111 open", UPDATE_AGENT, [] { throw UpdateFailureException(2111); }, LaterAgentFailureWithRethrow,
         0, &typeid(OpenFileException), nullptr},
        {"2122 write", UPDATE_AGENT, [] { throw UpdateFailureException(2122); }, LaterAgentFailureWithRethrow,
         0, &typeid(WriteFileException), nullptr},
        {"2112 write", UPDATE_AGENT, [] { throw UpdateFailureException(2112); }, LaterAgentFailureWithRethrow,
         0, &typeid(WriteFileException), nullptr},
        {"2200 download", UPDATE_AGENT, [] { throw UpdateFailureException(2200); },
         LaterAgentFailureWithRethrow, 0, &typeid(DownloadFailedException), nullptr},
        {"2299 download", UPDATE_AGENT, [] { throw UpdateFailureException(2299); },
         LaterAgentFailureWithRethrow, 0, &typeid(DownloadFailedException), nullptr},
        {"2100 I/O", UPDATE_AGENT, [] { throw UpdateFailureException(2100); }, LaterAgentFailureWithRethrow,
         0, &typeid(IOFailedException), nullptr},
        {"2700 I/O", UPDATE_AGENT, [] { throw UpdateFailureException(2700); }, LaterAgentFailureWithRethrow,
         0, &typeid(IOFailedException), nullptr},
        {"2701 generic", UPDATE_AGENT, [] { throw UpdateFailureException(2701); },
         LaterAgentFailureWithRethrow, 0, &typeid(BootstrapperException), nullptr},
        {"2099 generic", UPDATE_AGENT, [] { throw UpdateFailureException(2099); },
         LaterAgentFailureWithRethrow, 0, &typeid(BootstrapperException), nullptr},
        {"client check fails: extract and verify the Agent", CHECK_CLIENT,
         [] { throw BootstrapperException(); }, Nothing, EXTRACT_AGENT, nullptr,
         [](StageContext& c) { EXPECT_TRUE(c.verifyAgent); }},
        {"client check fails, Agent verified: the bootstrapper fall-back", CHECK_CLIENT,
         [] { throw BootstrapperException(); }, [](StageContext& c) { c.agentVerified = true; }, CHECK_CLIENT,
         nullptr, [](StageContext& c) { EXPECT_TRUE(c.permissionRepairDone); }},
        {"install fails while the Client runs", INSTALL_CLIENT, [] { throw ClientInstallFailedException(); },
         [](StageContext& c) { c.clientRunning = true; }, 0, &typeid(ClientConflictException), nullptr},
        {"install fails: extract and verify the Client", INSTALL_CLIENT,
         [] { throw ClientInstallFailedException(); }, Nothing, EXTRACT_CLIENT, nullptr,
         [](StageContext& c) { EXPECT_TRUE(c.verifyClient); }},
        {"install fails, Client verified: wait for the Agent's update", INSTALL_CLIENT,
         [] { throw ClientInstallFailedException(); }, [](StageContext& c) { c.clientVerified = true; },
         UPDATE_AGENT, nullptr, [](StageContext& c) { EXPECT_TRUE(c.awaitAgentUpdate); }},
        {"install fails after the Agent failed once: the Agent fall-back", INSTALL_CLIENT,
         [] { throw ClientInstallFailedException(); },
         [](StageContext& c) { c.clientVerified = c.awaitAgentUpdate = c.updateAgentFailedOnce = true; },
         EXTRACT_AGENT, nullptr, nullptr},
        {"install failure arrives as the generic error", INSTALL_CLIENT,
         [] { throw ClientInstallFailedException(); },
         [](StageContext& c) {
             // Unlike the row before, updateAgentFailedOnce stays unset, so the run does not turn
             // to extracting the Agent. With the repair and the patch question spent as well it
             // ends, and the install failure comes out as the plain base class.
             c.clientVerified = c.awaitAgentUpdate = true;
             RepairUsedAndPatchAsked(c);
         },
         0, &typeid(BootstrapperException), nullptr},
        {"client update fails once: launch anyway", UPDATE_CLIENT, [] { throw UpdateFailureException(2300); },
         Nothing, LAUNCH_CLIENT, nullptr, [](StageContext& c) { EXPECT_TRUE(c.updateClientFailedOnce); }},
        {"client update fails again with 803", UPDATE_CLIENT, [] { throw UpdateImpededException(803); },
         [](StageContext& c) { c.updateClientFailedOnce = true; }, 0, &typeid(DownloadFailedException),
         nullptr},
        {"client update fails again: the Client fall-back", UPDATE_CLIENT,
         [] { throw UpdateFailureException(2121); }, [](StageContext& c) { c.updateClientFailedOnce = true; },
         EXTRACT_CLIENT, nullptr, nullptr},
        {"launch fails: update the Client through the Agent", LAUNCH_CLIENT,
         [] { throw ClientLaunchFailedException(); }, Nothing, UPDATE_CLIENT, nullptr,
         [](StageContext& c) { EXPECT_TRUE(c.updateClientViaAgent); }},
        {"launch fails after the update failed: the stage-11 rule", LAUNCH_CLIENT,
         [] { throw ClientLaunchFailedException(); },
         [](StageContext& c) { c.updateClientViaAgent = c.updateClientFailedOnce = true; }, EXTRACT_CLIENT,
         nullptr, nullptr},
        {"launch fails again: the Client fall-back", LAUNCH_CLIENT,
         [] { throw ClientLaunchFailedException(); }, [](StageContext& c) { c.updateClientViaAgent = true; },
         EXTRACT_CLIENT, nullptr, nullptr},
    };
    for (const RecoveryCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        repaired.clear();
        // A fresh context for each row, because the flags set by one recovery would change the
        // remedy chosen in the next.
        StageContext& c = MakeContext();
        bool reset = false;
        c.resetAgentUpdateState = [&reset] { reset = true; };
        c.stage = rc.stage;
        c.setHandler(rc.stage, [&rc](StageContext&) { rc.fail(); });
        // Has to follow the construction, which sets the initial flags from the run mode, and
        // precede the dispatch, whose recovery reads them.
        rc.prepare(c);
        try {
            c.dispatchStage();
            // Fails a row that expected an exception but saw the dispatch return.
            EXPECT_EQ(rc.thrown, nullptr) << "nothing thrown";
            EXPECT_EQ(c.stage, rc.next);
        } catch (const BootstrapperException& e) {
            // Must stop here on null, because the next line dereferences the pointer. It leaves
            // the whole test, so later rows are not run.
            ASSERT_NE(rc.thrown, nullptr) << "threw " << typeid(e).name();
            EXPECT_EQ(typeid(e), *rc.thrown) << typeid(e).name();
        }
        // The Agent's update state is reset only when a failed Client install sends the run back
        // to wait for that update. The test on rc.stage keeps out the rows that begin at
        // UPDATE_AGENT.
        EXPECT_EQ(reset, c.stage == UPDATE_AGENT && rc.stage == INSTALL_CLIENT);
        if (rc.check) {
            rc.check(c);
        }
    }
}

TEST_F(StageMachineTest, StagesWithoutARuleEndTheRun) {
    // For these stages the exception leaves the dispatch as it was thrown, with the stage
    // unchanged and no repair tried.
    for (int32_t stage : {CHECK_PERMISSIONS, CHECK_RUNNING_INSTANCE, CHECK_ELEVATION, TRIGGER_RESTART,
                          IGR_REQUEST_PATH, IGR_WAITING_FOR_PATH}) {
        SCOPED_TRACE(stage);
        StageContext& c = MakeContext();
        c.stage = stage;
        c.setHandler(stage, [](StageContext&) { throw FailedToElevateException(); });
        EXPECT_THROW(c.dispatchStage(), FailedToElevateException);
        EXPECT_EQ(c.stage, stage);
    }
    StageContext& c = MakeContext();  // other failures are not the stage machine's
    c.stage = EXTRACT_AGENT;
    // EXTRACT_AGENT does have a rule, but it covers setup exceptions only: another class passes
    // through without a repair.
    c.setHandler(EXTRACT_AGENT, [](StageContext&) { throw std::runtime_error("not ours"); });
    EXPECT_THROW(c.dispatchStage(), std::runtime_error);
    EXPECT_TRUE(repaired.empty());
}

TEST_F(StageMachineTest, FailedRepairOfANonAdministratorRestartsElevated) {
    // Both conditions are needed for this path: the repair of the service folder is tried, fails,
    // and a run without administrator rights then asks for an elevated restart instead of trying
    // the stage again.
    admin = false;
    repairSucceeds = false;
    StageContext& c = MakeContext();
    c.stage = EXTRACT_AGENT;
    c.setHandler(EXTRACT_AGENT, [](StageContext&) { throw ExtractionFailedException(); });
    c.dispatchStage();
    EXPECT_EQ(c.stage, TRIGGER_RESTART);
    EXPECT_EQ(c.restartKind, RestartElevated);
    EXPECT_EQ(repaired, std::vector<std::string>{launch.serviceFolder + " (recursive)"});

    // Repairs still fail and admin is still false, yet no second elevated restart is requested,
    // which would otherwise repeat without end. The restart kind stays at RestartPerGameCopy.
    // START_AGENT repairs only the Agent folder, where the extraction above repaired the whole
    // service folder.
    launch.elevated = true;  // an elevated copy repairs once and runs the stage again
    StageContext& elevated = MakeContext();
    elevated.stage = START_AGENT;
    elevated.setHandler(START_AGENT, [](StageContext&) { throw AgentLaunchFailedException(); });
    elevated.dispatchStage();
    EXPECT_EQ(elevated.stage, START_AGENT);
    EXPECT_EQ(elevated.restartKind, RestartPerGameCopy);
    EXPECT_EQ(repaired.back(), launch.serviceFolder + "/Agent (recursive)");
}

TEST_F(StageMachineTest, FreeSpaceBelowTheFloorEndsAnyFailure) {
    // The values sit on both sides of the floor: 99999999 bytes count as a full disk, exactly
    // 100000000 do not. Both are tried on a stage with a recovery rule and on one without, since
    // the space check applies to either.
    struct Case {
        uint64_t free;
        int32_t stage;
        // Whether the lack of space replaces the failure that the handler threw.
        bool diskFull;
    };
    for (const Case& fc : {Case{99999999, EXTRACT_AGENT, true}, Case{100000000, EXTRACT_AGENT, false},
                           Case{99999999, CHECK_PERMISSIONS, true}, Case{100000000, CHECK_PERMISSIONS, false},
                           Case{0, LAUNCH_CLIENT, true}}) {
        SCOPED_TRACE(std::to_string(fc.free) + " at " + StageName(fc.stage));
        space.Set(fc.free);
        StageContext& c = MakeContext();
        // With the repair spent, a recovered EXTRACT_AGENT moves on to UPDATE_BOOTSTRAPPER.
        // Otherwise it would stay where it is, and the rule could not be told from a dispatch that
        // did nothing.
        c.permissionRepairDone = true;
        c.stage = fc.stage;
        c.setHandler(fc.stage, [](StageContext&) { throw ClientMissingException(); });
        try {
            // Three endings are possible: a return after recovery, the disk error, or the
            // handler's own exception. Each branch checks that it fits the case, so a wrong ending
            // fails whichever way it comes.
            c.dispatchStage();
            EXPECT_FALSE(fc.diskFull);
            EXPECT_EQ(c.stage, UPDATE_BOOTSTRAPPER);  // the rule of the extraction stage
        } catch (const InsufficientDiskException&) {
            EXPECT_TRUE(fc.diskFull);
        } catch (const ClientMissingException&) {
            EXPECT_FALSE(fc.diskFull);
            EXPECT_EQ(fc.stage, CHECK_PERMISSIONS);  // no rule: the failure itself ends the run
        }
    }
}

// A failure is logged with its text before the recovery step runs, also
// when the recovery then ends the run for lack of space.
TEST_F(StageMachineTest, EachCaughtFailureIsLoggedBeforeItsRecovery) {
    launch.setupLog.open(launch.logFolder.c_str());
    // Named objects because the table holds references to them, which must stay valid until the
    // loop is over.
    const ExtractionFailedException extraction;
    const IOFailedException rename("Failed to rename temporary files or folders..");
    const DirectoryCreationFailedException folder("/Tovrisk/Agent");
    const UpdateFailureException agent(2121);
    const struct {
        int32_t stage;
        // A reference keeps the concrete class; a copy by value would be cut down to the base and
        // lose the code and text that the log line needs.
        const BootstrapperException& thrown;
        std::string line;
    } cases[] = {
        {EXTRACT_AGENT, extraction, "Stage EXTRACT_AGENT failed with KVAPTS00008: " + extraction.title()},
        {EXTRACT_CLIENT, rename,
         "Stage EXTRACT_CLIENT failed with KVAPTS00009: " + rename.title() +
             " (Failed to rename temporary files or folders..)"},
        // The title carries the folder already.
        {EXTRACT_AGENT, folder, "Stage EXTRACT_AGENT failed with KVAPTS0000A: " + folder.title()},
        {UPDATE_AGENT, agent, "Stage UPDATE_AGENT failed with KVAPTS00001: " + agent.title() + " (value 2121)"},
    };
    // The expected line of the folder case has no detail in brackets. That is right only while the
    // title itself names the folder, so this is settled before the loop.
    ASSERT_NE(folder.title().find("/Tovrisk/Agent"), std::string::npos);
    for (const auto& fc : cases) {
        SCOPED_TRACE(fc.line);
        StageContext& c = MakeContext();
        c.stage = fc.stage;
        // Raised through the object's own method, because a throw expression on the base reference
        // would copy only the base part.
        c.setHandler(fc.stage, [&fc](StageContext&) { fc.thrown.raise(); });
        // Returns normally for each case, since the new context still has its permission repair,
        // or for UPDATE_AGENT its first failure, to spend.
        c.dispatchStage();
        EXPECT_TRUE(HasLine(fc.line));
    }
    // Now the recovery throws an exception of its own. The log still has to name the open failure
    // that came first, or the cause would be lost behind the disk error.
    space.Set(0);
    StageContext& c = MakeContext();
    c.stage = EXTRACT_AGENT;
    c.setHandler(EXTRACT_AGENT, [](StageContext&) { throw OpenFileException(); });
    EXPECT_THROW(c.dispatchStage(), InsufficientDiskException);
    EXPECT_TRUE(HasLine("Stage EXTRACT_AGENT failed with KVAPTS0000F: " + OpenFileException().title()));
}

TEST_F(StageMachineTest, InitialFlagsFollowTheRunMode) {
    StageContext& normal = MakeContext();
    EXPECT_FALSE(normal.updateCheckAllowed);
    EXPECT_FALSE(normal.awaitAgentUpdate);
    EXPECT_FALSE(normal.updateClientViaAgent);
    // Setup mode turns on all three flags that a normal run starts without.
    launch.mode = kRunSetup;
    StageContext& setup = MakeContext();
    EXPECT_TRUE(setup.updateCheckAllowed);
    EXPECT_TRUE(setup.awaitAgentUpdate);
    EXPECT_TRUE(setup.updateClientViaAgent);
    // A spawned copy loses the permission to check for updates even in setup mode, and a given
    // mfil address restores it.
    launch.spawned = true;
    EXPECT_FALSE(MakeContext().updateCheckAllowed);
    launch.mfil = "http://mfil.test/setup.mfil";
    EXPECT_TRUE(MakeContext().updateCheckAllowed);
    launch.mode = kRunNormal;
    launch.mfil.clear();
    // The launch is still marked as spawned here, so the forced update wins over that and over the
    // normal mode.
    launch.forceUpdate = true;
    EXPECT_TRUE(MakeContext().updateCheckAllowed);
}

// Bootstrap's run on its worker thread, with the stage handlers faked.
class BootstrapTest : public StageMachineTest {
protected:
    // Runs the worker to its end and answers the handlers' record.
    std::vector<int32_t> RunWorker(const std::function<void(StageContext&)>& configure = nullptr) {
        std::vector<int32_t> ran;
        // The run gives up one reference to the launch data, as the final count of 1 confirms.
        // Both objects get an extra reference first because the test reads them after Bootstrap is
        // gone.
        launch.retain();
        gui->addRef();
        {
            Bootstrap bootstrap(&launch, gui, Platform());
            // Each stage gets a handler that records it and finishes, so an ordinary run yields
            // exactly its starting stage.
            for (int32_t stage = 0; stage < kHandledStageCount; ++stage) {
                bootstrap.context().setHandler(stage, [&ran](StageContext& s) {
                    ran.push_back(s.stage);
                    s.transition(DONE);
                });
            }
            // Comes after the default handlers so that it can replace them, and before the start
            // so that the worker thread sees the final set. A replaced handler no longer adds to
            // the record.
            if (configure) {
                configure(bootstrap.context());
            }
            EXPECT_TRUE(bootstrap.start());
        }  // joins the worker
        // Read only after the block has joined the worker, so neither the record nor the
        // controller can still change.
        EXPECT_TRUE(gui->isFinished());
        EXPECT_EQ(launch.refs, 1);
        return ran;
    }
};

TEST_F(BootstrapTest, CancelBeforeTheFirstStage) {
    // A cancelled run still opens its log, writes both closing lines and reports its exit. It
    // counts as complete, with error code 0 and no stage logged.
    gui->setCancelled(true);
    EXPECT_TRUE(RunWorker().empty());
    EXPECT_TRUE(HasLine(" - Setup Complete!"));
    EXPECT_TRUE(HasLine(" - Bootstrap::run exited."));
    EXPECT_TRUE(StageLines().empty());
    EXPECT_EQ(gui->getErrorCode(), 0);
    EXPECT_NE(ReportV2::BuildStatsQuery().find("sta=bootstrap_exit"), std::string::npos);
}

TEST_F(BootstrapTest, NormalRunStartsAtTheFirstStage) {
    EXPECT_EQ(RunWorker(), std::vector<int32_t>{CHECK_PERMISSIONS});
    EXPECT_EQ(StageLines(), std::vector<std::string>{"CHECK_PERMISSIONS"});
    // The fixture did not create this folder, so the run must have done so.
    EXPECT_TRUE(std::filesystem::is_directory(launch.logFolder));
    EXPECT_FALSE(HasLine(" - Work complete."));
}

TEST_F(BootstrapTest, WithoutDebugTheCoreChannelsTwoThreeAndFiveGoQuiet) {
    // The channel switches belong to the whole process, so the guard saves them before the run and
    // puts channels 1 to 5 back even if an expectation fails.
    struct ChannelGuard {
        ChannelGuard() {
            for (int32_t channel = 0; channel < 6; ++channel) {
                enabled[channel] = Korvanta::Log::IsChannelEnabled(channel);
            }
        }
        ~ChannelGuard() {
            for (int32_t channel = 1; channel < 6; ++channel) {
                // The option disables a channel, so the saved enabled state is passed inverted.
                Korvanta::Log::SetChannelOption(channel, Korvanta::Log::kOptionDisabled, !enabled[channel]);
            }
        }
        bool enabled[6];
    } channels;
    ASSERT_TRUE(channels.enabled[0]);
    launch.debug = false;
    RunWorker();
    EXPECT_FALSE(Korvanta::Log::IsChannelEnabled(2));
    EXPECT_FALSE(Korvanta::Log::IsChannelEnabled(3));
    // Compared with its state before the run and not with a fixed value, because the run has to
    // leave channel 4 as it was.
    EXPECT_EQ(Korvanta::Log::IsChannelEnabled(4), channels.enabled[4]);
    EXPECT_FALSE(Korvanta::Log::IsChannelEnabled(5));
}

TEST_F(BootstrapTest, ErrorOptionShowsItsErrorWithoutAStage) {
    auto sender = std::make_shared<KvTest::RecordingSender>();
    Bootstrapper::Tracker::SetEndpoints({"http://us.test/announce", "", "", "", ""});
    // Installed before the run so that the error report is recorded here. The test keeps its own
    // share of the sender to read the URLs afterwards.
    Bootstrapper::Tracker::SetSender(sender);
    KvTest::FixedLogSettings settings;
    launch.setupLog.initStats(&settings);
    // The given code picks the error to show: 16 yields the title of InsufficientDiskException,
    // without any stage running.
    launch.error = 16;
    EXPECT_TRUE(RunWorker().empty());
    EXPECT_EQ(gui->getErrorCode(), 16);
    EXPECT_EQ(gui->getErrorText(), InsufficientDiskException().title());
    EXPECT_TRUE(HasLine(" - Error code is set. Displaying error message."));
    EXPECT_TRUE(HasLine(" - " + InsufficientDiskException().title()));
    // Unlike a cancelled run, one that ends by showing an error does not claim completion.
    EXPECT_FALSE(HasLine(" - Setup Complete!"));
    bool reported = false;
    for (const std::string& url : sender->Urls()) {
        // One matching URL is enough, since other reports may reach the same sender before or
        // after it.
        reported = reported || url.find(",err=16,errmsg=Failed to install") != std::string::npos;
    }
    EXPECT_TRUE(reported);
}

TEST_F(BootstrapTest, ServiceFolderThatIsAFileIsShown) {
    launch.serviceFolder = dir / "Tovrisk-file";
    // The temporary stream is closed at the end of the statement, so a plain file already occupies
    // the path when the worker tries to prepare the folder.
    std::ofstream(launch.serviceFolder) << "x";
    // The failure comes before the first stage, yet it reaches the controller with the folder
    // quoted in its text.
    EXPECT_TRUE(RunWorker().empty());
    EXPECT_EQ(gui->getErrorCode(), 10);
    EXPECT_NE(gui->getErrorText().find("(\"" + launch.serviceFolder + "\")"), std::string::npos);
}

TEST_F(BootstrapTest, MissingServiceFolderIsCreatedOrAdoptedBesideTheParent) {
    // Neither level of this path exists, so the parent has to be created along with the folder.
    launch.serviceFolder = dir / "new/Tovrisk";
    RunWorker();
    EXPECT_TRUE(std::filesystem::is_directory(launch.serviceFolder));

    launch.serviceFolder = dir / "other/Tovrisk";
    // Only a folder that was not given explicitly may be exchanged. The existing Apps/Tovrisk
    // under the parent is then written back into the launch data, and nothing is created at the
    // former path, not even "other".
    launch.serviceFolderGiven = false;
    launch.parentFolder = dir / "parent";
    std::filesystem::create_directories(dir / "parent/Apps/Tovrisk");
    RunWorker();
    EXPECT_EQ(launch.serviceFolder, dir / "parent/Apps/Tovrisk");
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));
}

TEST_F(BootstrapTest, FailedLogRepairOfANonAdministratorStartsAtTheRestart) {
    // The log folder is repaired before any stage. When that fails without administrator rights,
    // the run begins at TRIGGER_RESTART instead of CHECK_PERMISSIONS.
    admin = false;
    repairSucceeds = false;
    int32_t kind = -1;
    EXPECT_EQ(RunWorker([&kind](StageContext& c) {
                  // Takes the place of the recording handler, so the record is expected to be
                  // empty; the changed kind proves that the stage ran.
                  c.setHandler(TRIGGER_RESTART, [&kind](StageContext& s) {
                      kind = s.restartKind;
                      s.transition(DONE);
                  });
              }),
              std::vector<int32_t>{});
    EXPECT_EQ(kind, RestartElevated);
    // One entry only: the run turns to the restart without going on to repair the service folder.
    EXPECT_EQ(repaired, std::vector<std::string>{launch.logFolder + " (recursive)"});
    EXPECT_EQ(StageLines(), std::vector<std::string>{"TRIGGER_RESTART"});
    EXPECT_FALSE(HasLine(" - Running as Admin."));
}

TEST_F(BootstrapTest, IgrWithoutFolderAndMigrationWithNothingToDo) {
    // Without a folder there is nothing to prepare or check yet, so the run starts by requesting
    // the path.
    launch.igrWithoutPath = true;
    EXPECT_EQ(RunWorker(), std::vector<int32_t>{IGR_REQUEST_PATH});
    EXPECT_TRUE(repaired.empty());  // the folder preparation is skipped

    launch.igrWithoutPath = false;
    launch.nothingToMigrate = true;
    // Clears the IGR stage left by the first run, so that the second one starts as in a new
    // process.
    ResetLastLoggedStageForTesting();
    EXPECT_TRUE(RunWorker().empty());
    EXPECT_TRUE(HasLine(" - Setup Complete!"));  // the log is still opened
}

TEST_F(BootstrapTest, FailuresThatEndTheRunAreShown) {
    // The failure comes from the second stage, reached by a transition, so an error is shown from
    // the middle of a run and not only from its start.
    RunWorker([](StageContext& c) {
        c.setHandler(CHECK_PERMISSIONS, [](StageContext& s) { s.transition(CHECK_ELEVATION); });
        c.setHandler(CHECK_ELEVATION, [](StageContext&) { throw FailedToElevateException(); });
    });
    EXPECT_EQ(gui->getErrorCode(), 17);
    EXPECT_EQ(gui->getErrorText(), FailedToElevateException().title());
    EXPECT_TRUE(HasLine(" - Bootstrap::run exited."));

    // The old controller already carries error 17 and its finished state, which would blur the
    // second check. The fixture pointer is moved to the new one so that TearDown releases the
    // right object.
    GuiController* second = new GuiController;
    gui->release();
    gui = second;
    RunWorker([](StageContext& c) {
        // The stage machine lets a foreign exception pass, but the run must catch it, because one
        // that escaped a thread would end the process. It is shown as the generic error with code
        // 1, without its own text.
        c.setHandler(CHECK_PERMISSIONS, [](StageContext&) { throw std::logic_error("not a setup error"); });
    });
    EXPECT_EQ(gui->getErrorCode(), 1);
    EXPECT_EQ(gui->getErrorText(), BootstrapperException().title());
}

}  // namespace
