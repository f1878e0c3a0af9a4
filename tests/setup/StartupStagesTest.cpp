// The start-up stages on a scripted launch manager: permission repair and
// elevation, the single-instance check with its lock file, the self-update
// decisions, the restart's program and options for each kind, and the two
// IGR stages with the pause between rounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "setup/BootstrapperException.h"
#include "setup/SetupSettings.h"
#include "setup/SetupTesting.h"
#include "setup/SetupWorker.h"
#include "setup/StartupStages.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

namespace fs = std::filesystem;
using namespace Bootstrapper;

// Runs start-up stages one at a time against fakes and checks which stage each moves to. SetUp
// fills the services with lambdas that record calls and answer from the fixture's fields;
// Context() builds the StageContext and its worker and registers the stages, and Run() dispatches
// one stage and returns the next. A context lives on between runs until a test resets it, so its
// flags and restart kind can be checked afterwards. The launch mode and build numbers are handed
// over when the worker is built, so tests change them before building a new context.
class StartupStagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLastLoggedStageForTesting();
        launch.serviceFolder = dir / "Tovrisk";
        fs::create_directories(launch.serviceFolder);
        launch.OpenLogBelow(dir.Path());
        settings.setServiceFolder(launch.serviceFolder);
        settings.setSetupFolder(launch.serviceFolder + "/Setup");
        settings.setTomePath("/media/Installer Tome 1.VSA");
        settings.derivePerGamePaths();

        services.settings = &settings;
        // A multimap keeps repeated options, so a count of 1 in the restart test also shows that
        // the option was not set twice.
        services.setOption = [this](OptionKind kind, const std::string& value, bool) {
            options.emplace(kind, value);
        };
        services.removeOption = [this](OptionKind kind) { removed.push_back(kind); };
        services.respawn = [this](const std::string& program, bool elevate) {
            started.push_back(program + (elevate ? " (elevated)" : ""));
            return respawnSucceeds;
        };
        // The count is written even when the list is reported unreadable, so a stage that looked
        // only at the number would take 0 others as leave to go on.
        services.countOtherInstances = [this](const std::string& name, int32_t* count) {
            counted.push_back(name);
            *count = others;
            return listReadable;
        };
        services.takeInstanceLock = [this] { return lock; };
        services.pauseInstanceCount = [this] {
            ++recountPauses;
            // With othersLeaveAfterPauses at 2, the first pause leaves others at 1 and the second
            // sets it to 0 for the next count. A negative value keeps the others for good.
            if (othersLeaveAfterPauses >= 0 && recountPauses >= othersLeaveAfterPauses) {
                others = 0;
            }
        };
        services.pauseIgrWait = [this] { ++pauses; };
        services.ownBundlePath = "/Applications/Korvanta Setup.app";
        services.ownBundleFolder = "/Applications";
    }
    void TearDown() override { ResetLastLoggedStageForTesting(); }

    // The fields admin and repairSucceeds are read through the lambdas at each call, so they may
    // change under a living context. The platform always supports elevation, which leaves the
    // launch's own elevated flag to decide whether a restart can help.
    StageContext& Context() {
        StagePlatform platform;
        platform.isRunningAsAdmin = [this] { return admin; };
        platform.supportsElevation = [] { return true; };
        platform.repairPermissions = [this](const std::string&, bool, SetupLog&) { return repairSucceeds; };
        context = std::make_unique<StageContext>(&ui, &launch, platform);
        worker = std::make_unique<SetupWorker>(&ui, SetupWorker::Options{launch.mfil, latest, launch.mode},
                                               &settings, &launch.setupLog);
        SetBuildsForTesting(*worker, ownBuild, perGameBuild);
        services.worker = worker.get();
        RegisterStartupStages(*context, services);
        return *context;
    }

    // Runs the stage once and answers the stage it moved to.
    int32_t Run(int32_t stage) {
        // A context prepared by the test is used as it is, with its restart kind or update
        // permission; a new one is built only when there is none.
        StageContext& c = context ? *context : Context();
        c.stage = stage;
        c.dispatchStage();
        return c.stage;
    }

    // Searches the log of the whole test. Nothing here clears it between runs, so a check that a
    // text is absent has to come before the run that logs it.
    bool Logged(const std::string& text) const {
        for (const std::string& line : launch.LogLines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    TempDir dir;
    FakeUi ui;
    FakeLaunch launch;
    SetupSettings settings;
    StartupServices services;
    // The context and the worker are declared after the fakes and settings they point to, so they
    // are destroyed first.
    std::unique_ptr<StageContext> context;
    std::unique_ptr<SetupWorker> worker;
    std::multimap<OptionKind, std::string> options;
    std::vector<OptionKind> removed;
    std::vector<std::string> started, counted;
    bool admin = false, repairSucceeds = true, respawnSucceeds = true, listReadable = true;
    InstanceLock lock = InstanceLock::kUnavailable;
    int32_t others = 0, latest = 0, ownBuild = 100, perGameBuild = 0;
    int pauses = 0, recountPauses = 0, othersLeaveAfterPauses = -1;
};

TEST_F(StartupStagesTest, PermissionRepairAndElevation) {
    EXPECT_EQ(Run(CHECK_PERMISSIONS), CHECK_RUNNING_INSTANCE);
    EXPECT_TRUE(context->permissionRepairDone);
    context.reset();
    repairSucceeds = false;
    EXPECT_EQ(Run(CHECK_PERMISSIONS), TRIGGER_RESTART);
    EXPECT_EQ(context->restartKind, RestartElevated);
    context.reset();
    launch.elevated = true;  // elevation not possible: go on
    EXPECT_EQ(Run(CHECK_PERMISSIONS), CHECK_RUNNING_INSTANCE);
    context.reset();
    fs::remove_all(launch.serviceFolder);
    // With the folder gone the next stage is the same as after a good repair; the flag that stays
    // false tells the two apart.
    EXPECT_EQ(Run(CHECK_PERMISSIONS), CHECK_RUNNING_INSTANCE);
    EXPECT_FALSE(context->permissionRepairDone);
}

TEST_F(StartupStagesTest, ElevationCheck) {
    EXPECT_EQ(Run(CHECK_ELEVATION), UPDATE_BOOTSTRAPPER) << "normal mode";
    context.reset();
    launch.mode = kRunSetup;
    // Setup mode needs an administrator. A run that is not elevated asks for an elevated restart;
    // one that is elevated and still no administrator throws, so the copies cannot restart one
    // another without end.
    EXPECT_EQ(Run(CHECK_ELEVATION), TRIGGER_RESTART);
    EXPECT_EQ(context->restartKind, RestartElevated);
    context.reset();
    launch.elevated = true;
    Context().stage = CHECK_ELEVATION;
    EXPECT_THROW(context->dispatchStage(), FailedToElevateException);
    context.reset();
    admin = true;
    EXPECT_EQ(Run(CHECK_ELEVATION), UPDATE_BOOTSTRAPPER);
    EXPECT_TRUE(Logged("We don't need to elevate. The current user is an Administrator."));
}

TEST_F(StartupStagesTest, SingleInstanceCheck) {
    EXPECT_EQ(Run(CHECK_RUNNING_INSTANCE), CHECK_ELEVATION);
    EXPECT_EQ(counted, (std::vector<std::string>{"Korvanta Setup.app"}));
    others = 1;
    EXPECT_EQ(Run(CHECK_RUNNING_INSTANCE), DONE);
    EXPECT_TRUE(Logged("Another instance of Korvanta Setup is running. Shutting down..."));
    others = 0;
    // others is 0 here, so the unreadable list alone ends the run: a failed count is treated like
    // another instance.
    listReadable = false;
    EXPECT_EQ(Run(CHECK_RUNNING_INSTANCE), DONE);
    EXPECT_TRUE(Logged("Failed to check if another instance of Korvanta Setup is running. Shutting down..."));
    listReadable = true;
    // A busy lock decides before the process list is read, hence the empty list of counted names.
    lock = InstanceLock::kBusy;
    counted.clear();
    EXPECT_EQ(Run(CHECK_RUNNING_INSTANCE), DONE);
    EXPECT_TRUE(counted.empty());
    lock = InstanceLock::kUnavailable;
    // Restarted copies never count their parent.
    launch.spawned = true;
    // With no others and a readable list, a run that counted would move on as well. The empty
    // counted list at the end is what shows that spawned and elevated copies skip the count.
    EXPECT_EQ(Run(CHECK_RUNNING_INSTANCE), CHECK_ELEVATION);
    launch.spawned = false;
    launch.elevated = true;
    EXPECT_EQ(Run(CHECK_RUNNING_INSTANCE), CHECK_ELEVATION);
    EXPECT_TRUE(counted.empty());
}

// Two copies started together: the one holding the lock counts the other
// while that one shuts down, and waits for it to go; what stays is another
// running instance. Without the lock the first count decides.
TEST_F(StartupStagesTest, TheLockHolderWaitsForTheCopyThatLostIt) {
    // A copy gone after 2 pauses costs exactly 2; one that stays costs the limit of 15 before the
    // run ends. In the last row the other copy would go after a single pause, so DONE with 0
    // pauses shows that nobody waits without the lock.
    const struct {
        const char* what;
        InstanceLock lock;
        int leavesAfter;  // pauses; -1 never
        int32_t next;
        int pauses;
    } cases[] = {{"the loser goes after two pauses", InstanceLock::kHeld, 2, CHECK_ELEVATION, 2},
                 {"another instance stays", InstanceLock::kHeld, -1, DONE, 15},
                 {"no lock file to be had", InstanceLock::kUnavailable, 1, DONE, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        context.reset();
        lock = c.lock;
        others = 1;
        othersLeaveAfterPauses = c.leavesAfter;
        recountPauses = 0;
        EXPECT_EQ(Run(CHECK_RUNNING_INSTANCE), c.next);
        EXPECT_EQ(recountPauses, c.pauses);
        // Relies on the row that moves on coming first, because the message of a later row stays
        // in the log.
        EXPECT_EQ(Logged("Another instance of Korvanta Setup is running. Shutting down..."), c.next == DONE);
    }
    // A cancel ends the wait: the run is over anyway.
    context.reset();
    lock = InstanceLock::kHeld;
    others = 1;
    othersLeaveAfterPauses = -1;
    recountPauses = 0;
    ui.cancelAfter = 0;
    ui.polls = 0;
    EXPECT_EQ(Run(CHECK_RUNNING_INSTANCE), DONE);
    // No pause at all means the stage looks for a cancel before it waits, not after.
    EXPECT_EQ(recountPauses, 0);
}

TEST_F(StartupStagesTest, TheLockFileAdmitsOneHolder) {
    const std::string path = dir / ".setup.lock";
    // Held by pointer so that destroying it releases the lock while the second object lives on.
    // Both are in one process, where a POSIX record lock, being owned by the process, would not
    // keep the second out.
    auto first = std::make_unique<SingleInstanceLock>(path);
    SingleInstanceLock second(path);
    EXPECT_TRUE(first->take());
    EXPECT_FALSE(second.take());
    first.reset();
    EXPECT_TRUE(second.take());
    // A link planted in its place is not followed.
    fs::create_symlink(dir / "elsewhere", dir / "planted.lock");
    SingleInstanceLock planted(dir / "planted.lock");
    // take() also answers true when no lock could be had, so true means the run may go on; held()
    // says whether the lock is really owned. The link's target did not exist, and an open that
    // followed the link while creating the file would have made it.
    EXPECT_TRUE(planted.take());
    EXPECT_FALSE(planted.held());
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST_F(StartupStagesTest, SelfUpdateDecisions) {
    // No update check: the own build against the per-game copy's only.
    perGameBuild = 120;
    // The own build is 100 and the per-game copy has 120, so that copy is started although no
    // update check is allowed.
    EXPECT_EQ(Run(UPDATE_BOOTSTRAPPER), TRIGGER_RESTART);
    EXPECT_EQ(context->restartKind, RestartPerGameCopy);
    EXPECT_FALSE(context->patchServiceAsked);
    context.reset();
    perGameBuild = 0;
    EXPECT_EQ(Run(UPDATE_BOOTSTRAPPER), EXTRACT_AGENT);

    // The per-game copy itself finds a newer build: its parent patches it.
    context.reset();
    latest = 200;
    // Placing the own bundle in the per-game folder is what makes this run the per-game copy; 200
    // against the own 100 then counts as newer.
    services.ownBundleFolder = settings.getPerGameSetupFolder();
    Context().updateCheckAllowed = true;
    EXPECT_EQ(Run(UPDATE_BOOTSTRAPPER), TRIGGER_RESTART);
    EXPECT_EQ(context->restartKind, RestartParent);
    EXPECT_TRUE(context->patchServiceAsked);
    EXPECT_TRUE(
        Logged("Restart original application so we can patch the version that is currently running."));

    // Up to date after asking.
    context.reset();
    latest = 90;
    Context().updateCheckAllowed = true;
    EXPECT_EQ(Run(UPDATE_BOOTSTRAPPER), EXTRACT_AGENT);
    EXPECT_TRUE(Logged("We are currently up to date."));

    // A newer build elsewhere: the download fails without streaming, and
    // the failure goes to the stage's recovery (a permission repair first).
    context.reset();
    latest = 200;
    services.ownBundleFolder = "/Applications";
    Context().updateCheckAllowed = true;
    // The stage moves to itself: after the repair, which is marked on the context, the same update
    // is to be tried again.
    EXPECT_EQ(Run(UPDATE_BOOTSTRAPPER), UPDATE_BOOTSTRAPPER);
    EXPECT_TRUE(context->permissionRepairDone);
    EXPECT_TRUE(Logged("Failed to initialize streaming from ."));
    EXPECT_TRUE(removed.empty());
}

TEST_F(StartupStagesTest, RestartProgramsAndOptions) {
    settings.setIgrFolder("/Games/Aldermoor");
    // Differs from ownBundlePath, so the checks can tell which one a restart uses: the elevated
    // kind starts the own bundle, the parent kind this path.
    settings.setProcessPath("/Volumes/Installer/Korvanta Setup.app");
    Context().restartKind = RestartElevated;
    EXPECT_EQ(Run(TRIGGER_RESTART), DONE);
    EXPECT_EQ(started, (std::vector<std::string>{"/Applications/Korvanta Setup.app (elevated)"}));
    EXPECT_TRUE(ui.hidden);
    EXPECT_EQ(options.find(kOptionTomePath)->second, "/media/Installer Tome 1.VSA");
    EXPECT_EQ(options.find(kOptionIgr)->second, "/Games/Aldermoor");

    // The multimap would keep the former restart's values beside the new ones, and find() could
    // return either.
    options.clear();
    started.clear();
    context.reset();
    launch.mode = kRunMigration;
    Context().restartKind = RestartParent;
    EXPECT_EQ(Run(TRIGGER_RESTART), DONE);
    EXPECT_EQ(started, (std::vector<std::string>{"/Volumes/Installer/Korvanta Setup.app"}));
    EXPECT_EQ(options.find(kOptionMfilUrl)->second, "");
    EXPECT_EQ(options.find(kOptionLatestVersion)->second, "0");
    EXPECT_EQ(options.count(kOptionMigrate), 1u);

    options.clear();
    started.clear();
    context.reset();
    Context().restartKind = RestartPerGameCopy;
    EXPECT_EQ(Run(TRIGGER_RESTART), DONE);
    EXPECT_EQ(started, (std::vector<std::string>{settings.getPerGameSetupApp()}));
    EXPECT_EQ(options.find(kOptionProcessPath)->second, "/Volumes/Installer/Korvanta Setup.app");

    options.clear();
    context.reset();
    Context().restartKind = RestartForceUpdate;
    EXPECT_EQ(Run(TRIGGER_RESTART), DONE);
    EXPECT_EQ(options.count(kOptionSpawned), 1u);
    EXPECT_EQ(options.count(kOptionForceUpdate), 1u);

    context.reset();
    respawnSucceeds = false;
    Context().restartKind = RestartElevated;
    context->stage = TRIGGER_RESTART;
    EXPECT_THROW(context->dispatchStage(), SetupLaunchFailedException);
}

TEST_F(StartupStagesTest, IgrStagesWaitWithAPause) {
    EXPECT_EQ(Run(IGR_REQUEST_PATH), IGR_WAITING_FOR_PATH);
    EXPECT_TRUE(ui.igrRequested);
    // The first three runs find no answer and pause once each; the fourth gets one, and with no
    // folder chosen the run ends.
    ui.answerIgrAfter = 3;
    EXPECT_EQ(Run(IGR_WAITING_FOR_PATH), IGR_WAITING_FOR_PATH);
    EXPECT_EQ(Run(IGR_WAITING_FOR_PATH), IGR_WAITING_FOR_PATH);
    EXPECT_EQ(Run(IGR_WAITING_FOR_PATH), IGR_WAITING_FOR_PATH);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(Run(IGR_WAITING_FOR_PATH), DONE);
    EXPECT_TRUE(Logged("No IGR folder selected"));
    ui.igrChosen = true;
    EXPECT_EQ(Run(IGR_WAITING_FOR_PATH), TRIGGER_RESTART);
    EXPECT_EQ(context->restartKind, RestartForceUpdate);
}

}  // namespace
}  // namespace KvTest
