// The window driver on a scripted clock and a window that records what it
// is asked: the delay before the window shows, the error view shown
// directly or after the progress, closing and quitting during the run, the
// animated dots, and the start of a real run whose error reaches the window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "setup/BootstrapperException.h"
#include "setup/ErrorTable.h"
#include "setup/LocalizedStringTable.h"
#include "setup/MacApp.h"
#include "setup/SetupTesting.h"
#include "setup/StageContext.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TempDir.h"

using namespace Bootstrapper;

namespace {

// Checks the window driver without a real window: RecordingWindow notes what it is asked, and the
// fixture's clock moves only when a test moves it. RunTo ticks the driver one millisecond at a
// time, while the test plays the worker and sets progress, errors or the finish through the
// GuiController. The driver starts at 50000, so the two-second delay before the window shows ends
// at 52000. The last test starts a real worker with StartBootstrap instead, waits for it in real
// time and then ticks the driver to see what was reported.
class RecordingWindow final : public SetupWindow {
public:
    void setTitle(const std::string& title) override { calls.push_back("title " + title); }
    void showProgressTab() override { calls.push_back("show progress"); }
    void showErrorTab(bool firstShown) override {
        // The two strings tell an error view that opens the window from one that replaces the
        // progress view.
        calls.push_back(firstShown ? "show error first" : "show error");
    }
    // This comes on every tick, so it is kept out of calls. The last text and a counter are
    // enough, and calls stays short enough to compare as a whole list.
    void setProgressLine(const std::string& text) override {
        line = text;
        ++lines;
    }
    void setProgressPercent(double value) override { percents.push_back(value); }
    void setErrorText(const std::string& text) override { calls.push_back("error text " + text); }
    void setErrorLink(const std::string& text) override { calls.push_back("error link " + text); }
    void openHelpLink(const std::string& url) override { calls.push_back("open " + url); }
    void closeWindow() override { calls.push_back("close"); }
    void answerPendingQuit() override { calls.push_back("answer quit"); }
    void terminate() override { calls.push_back("terminate"); }

    // Matches a whole entry, so Saw("show error") is not satisfied by "show error first".
    bool Saw(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // rfind with position 0 can match only at the start, which makes it a test for a prefix. The
    // comparison adds 1 or 0 to the count.
    int Count(const std::string& prefix) const {
        int count = 0;
        for (const std::string& call : calls) {
            count += call.rfind(prefix, 0) == 0;
        }
        return count;
    }

    // Kept in the order of arrival; several tests compare the entire list, so a new entry in one
    // of the methods above changes their expected values.
    std::vector<std::string> calls;
    std::vector<double> percents;
    std::string line;
    int lines = 0;
};

// Sets up a driver that is initialised but has not ticked yet, with no worker behind it.
class MacAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectUiLocale("enUS");
        app.init(nullptr);  // the test plays the worker through the controller
    }

    // Ticks once at each millisecond up to and including `until`.
    void RunTo(uint32_t until) {
        // A target the clock has already reached does nothing, so time cannot run backwards.
        while (clock < until) {
            // The clock moves before the tick, so the last tick sees exactly `until`.
            ++clock;
            app.process();
        }
    }
    GuiController& Gui() { return *app.gui(); }

    KvTest::LocaleGuard locale;
    KvTest::FakeLaunch launch;
    RecordingWindow window;
    uint32_t clock = 50000;  // the driver counts from its own start
    // Declared last because it holds on to the window, the launch and the clock above it: members
    // are built in order and destroyed in reverse, so these outlive the driver. The "deDE" is the
    // locale the help link uses, apart from the locale of the texts.
    MacApp app{window, &launch, [] { return std::string("deDE"); }, [this] { return clock; }};
};

TEST_F(MacAppTest, RunEndingWithinTheDelayNeverShowsTheWindow) {
    EXPECT_EQ(window.line, "");  // the progress line starts empty
    EXPECT_EQ(Gui().getUiState(), kUiHidden);
    // 1999 ms after the start, the last tick before the delay is over.
    RunTo(51999);
    EXPECT_TRUE(window.calls.empty());
    Gui().setFinished();
    // Six ticks are more than closing takes; the exact list below shows that the extra ones repeat
    // neither call.
    RunTo(52005);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"close", "terminate"}));
    EXPECT_TRUE(app.closing());
    EXPECT_EQ(app.exitStatus(), 0);
}

TEST_F(MacAppTest, ProgressShowsAfterTheDelayUnlessHidden) {
    RunTo(51999);
    EXPECT_FALSE(window.Saw("show progress"));
    RunTo(52000);
    EXPECT_EQ(window.calls, std::vector<std::string>{"show progress"});
    EXPECT_EQ(Gui().getUiState(), kUiProgress);
    Gui().setProgress(4, 0.5f);
    // Taken after the progress is set, so the difference counts just the ten ticks from 52001 to
    // 52010.
    const int before = window.lines;
    RunTo(52010);
    EXPECT_EQ(window.lines - before, 10) << "the line is set on every tick";
    // Only the start of the line is compared, because the animated dots follow the text.
    EXPECT_EQ(window.line.rfind(Localize("Updating_Agent"), 0), 0u);
    // The bar only hears of a change: 0 % at the start is no change.
    ASSERT_EQ(window.percents.size(), 1u);
    EXPECT_NEAR(window.percents[0], 47.5, 1e-4);

    // A second driver on the same window and clock. Its delay counts from its own start at 52010,
    // and the 5000 ticks below go well past it.
    MacApp hidden{window, &launch, nullptr, [this] { return clock; }};
    hidden.init(nullptr);
    hidden.gui()->setHidden(true);
    // Drops what the first driver did, or its "show progress" would be taken for the hidden one's.
    window.calls.clear();
    for (int i = 0; i < 5000; ++i) {
        ++clock;
        hidden.process();
    }
    EXPECT_TRUE(window.calls.empty()) << "a window marked hidden never shows";
    hidden.gui()->setFinished();
    // Closing and terminating happen on separate ticks, so two are needed after the finish.
    ++clock;
    hidden.process();
    ++clock;
    hidden.process();
    EXPECT_EQ(window.calls, (std::vector<std::string>{"close", "terminate"}));
}

TEST_F(MacAppTest, EarlyFailureShowsTheErrorViewOnceAndWaitsForTheUser) {
    // 300 ms in, long before the delay ends: an error does not wait for it and opens the window at
    // once.
    RunTo(50300);
    const InsufficientDiskException error;
    Gui().setError(error.code(), "100% of the disk is used");
    Gui().setFinished();
    RunTo(50310);
    // Guards the three indexes below, which would read past the end if the driver had not reacted.
    ASSERT_GE(window.calls.size(), 3u);
    EXPECT_EQ(window.calls[0], "show error first");
    // The title goes into the text as an argument: its "%" stays as it is.
    EXPECT_EQ(window.calls[1], "error text " + LocalizeFormat("Error", "100% of the disk is used"));
    EXPECT_NE(window.calls[1].find("100% of the disk is used\n\nPlease click"), std::string::npos);
    EXPECT_EQ(window.calls[2], "error link Error code: " + std::string(ErrorEntryOf(error.code()).code));
    RunTo(60000);
    EXPECT_EQ(window.Count("error text"), 1) << "built once per code, not on every tick";
    EXPECT_FALSE(window.Saw("show progress"));
    EXPECT_FALSE(app.closing()) << "a finished run keeps its error until the user closes";

    app.errorHelpButtonClicked();
    // The interface is in English here, but the link carries the locale from the callback given to
    // the driver.
    EXPECT_TRUE(window.Saw("open " + BuildErrorHelpUrl("deDE", ErrorEntryOf(error.code()).code)));

    app.windowShouldClose();
    // Closing the window only marks the run as cancelled; the ticks that follow do the closing.
    EXPECT_TRUE(Gui().isCancelled());
    RunTo(60002);
    EXPECT_TRUE(app.closing());
    EXPECT_EQ(window.calls.back(), "terminate");
    // The exit status is 1 after an error was shown. A clean end gives 0, and a cancel whose
    // worker does not end in time gives 2.
    EXPECT_EQ(app.exitStatus(), 1);
}

TEST_F(MacAppTest, TheProgressAndErrorViewsSpeakTheChosenLocale) {
    SelectUiLocale("deDE");
    RunTo(52001);
    // The dot can be part of the expected prefix because the animation shows at least one dot in
    // all of its phases.
    EXPECT_EQ(window.line.rfind("Suche nach Updates.", 0), 0u) << window.line;
    Gui().setProgress(5, 0.5f);
    RunTo(52002);
    EXPECT_EQ(window.line.rfind("Korvanta Launcher wird aktualisiert.", 0), 0u) << window.line;

    const DownloadFailedException error;
    // The title is read while German is selected, so the text below holds a German title inside
    // the German frame.
    Gui().setError(error.code(), error.title().c_str());
    RunTo(52003);
    ASSERT_TRUE(window.Saw("show error"));
    EXPECT_TRUE(window.Saw(
        "error text Ein benötigtes Update konnte nicht heruntergeladen werden. Bitte überprüfen Sie Ihre "
        "Internetverbindung und versuchen Sie es erneut.\n\nKlicken Sie auf den Link unten, um weitere "
        "Informationen zu erhalten, oder wenden Sie sich an den Kundendienst, falls das Problem weiterhin "
        "besteht."));
    EXPECT_TRUE(window.Saw("error link Fehlercode: " + std::string(ErrorEntryOf(error.code()).code)));
}

TEST_F(MacAppTest, FailureAfterTheProgressShowedKeepsTheWindowWhereItIs) {
    // A second past the delay, so the progress view is already up and the error replaces it.
    RunTo(53000);
    Gui().setError(5, "first");
    RunTo(53001);
    EXPECT_TRUE(window.Saw("show error"));
    EXPECT_FALSE(window.Saw("show error first"));
    EXPECT_EQ(Gui().getUiState(), kUiError);
}

TEST_F(MacAppTest, CloseDuringProgressWaitsForTheWorkerUpToASecond) {
    RunTo(53000);
    app.windowShouldClose();
    EXPECT_FALSE(window.Saw("close")) << "closing is turned into a cancel";
    // The worker gets 1000 ms after the close at 53000. At 53999 the progress is still showing,
    // and by 54001 the driver has stopped waiting.
    RunTo(53999);
    EXPECT_EQ(Gui().getUiState(), kUiProgress);
    RunTo(54001);
    EXPECT_TRUE(app.closing());
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show progress", "close", "terminate"}));
    EXPECT_EQ(app.exitStatus(), 2);
}

TEST_F(MacAppTest, CloseDuringProgressShowsAnErrorTheWorkerReportsInTime) {
    RunTo(53000);
    app.windowShouldClose();
    // 400 ms after the close, still within the second the worker is given.
    RunTo(53400);
    Gui().setError(2, "late");
    RunTo(53401);
    EXPECT_EQ(Gui().getUiState(), kUiError);
    // The cancel that came first closes the error view on the next tick.
    RunTo(53403);
    EXPECT_TRUE(app.closing());
    // The error decides the status: 1, not the 2 of a cancel that ran out of time.
    EXPECT_EQ(app.exitStatus(), 1);
}

TEST_F(MacAppTest, QuitIsAnsweredLaterAndThenAtOnceWhileClosing) {
    RunTo(53000);
    EXPECT_FALSE(app.applicationShouldTerminate()) << "the terminate-later reply";
    EXPECT_TRUE(Gui().isCancelled());
    RunTo(53500);
    Gui().setFinished();  // the worker stops on the cancel
    RunTo(53502);
    EXPECT_TRUE(app.closing());
    // The system is still owed a reply to its quit request, so the run ends with that answer where
    // it would otherwise call terminate.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show progress", "close", "answer quit"}));
    EXPECT_TRUE(app.applicationShouldTerminate()) << "quitting while closing ends at once";
}

TEST(ProgressLine, FourDotOrSpaceCharactersThenTwoSpaces) {
    KvTest::LocaleGuard locale;
    SelectUiLocale("enUS");
    const std::string nbsp = "\xC2\xA0";
    // A no-break space followed by U+FEFF, which has no width.
    const std::string tail = nbsp + "\xEF\xBB\xBF";
    struct Case {
        uint32_t now;
        std::string dots;
    };
    // The dots grow by one every 500 ms and start again after 2000 ms, padded to four characters.
    // For 4294967295 the rest after 2000 is 1295, and 1295 / 500 = 2 gives the third phase, "...".
    for (const Case& c : {Case{0, "." + nbsp + nbsp + nbsp}, Case{499, "." + nbsp + nbsp + nbsp},
                          Case{500, ".." + nbsp + nbsp}, Case{1999, "...."},
                          Case{2000, "." + nbsp + nbsp + nbsp}, Case{4294967295u, "..." + nbsp}}) {
        EXPECT_EQ(ProgressLine(0, c.now), Localize("Checking_Version") + c.dots + tail) << c.now;
    }
    struct Key {
        int32_t stage;
        const char* key;
    };
    // Stages 1 to 6 share a text in pairs and 7 has its own. Values outside the range, 8 and -1
    // here, fall back to the text of stage 0.
    for (const Key& k : {Key{0, "Checking_Version"}, Key{1, "Downloading_Setup"}, Key{2, "Downloading_Setup"},
                         Key{3, "Updating_Agent"}, Key{4, "Updating_Agent"}, Key{5, "Updating_Client"},
                         Key{6, "Updating_Client"}, Key{7, "Launching_Client"}, Key{8, "Checking_Version"},
                         Key{-1, "Checking_Version"}}) {
        EXPECT_STREQ(ProgressTextKey(k.stage), k.key) << k.stage;
    }
}

// A real run over a launch manager asked for error 16: the Bootstrap's
// worker reports it, the window shows it, and every reference comes back.
TEST(StartBootstrap, RunsTheWorkerAndHandsItsErrorToTheWindow) {
    KvTest::LocaleGuard locale;
    SelectUiLocale("enUS");
    KvTest::ReporterReset reporter;
    ResetLastLoggedStageForTesting();
    KvTest::TempDir dir;
    KvTest::FakeLaunch launch;
    launch.serviceFolder = dir / "Tovrisk";
    launch.logFolder = dir / "Log";
    launch.error = 16;
    std::filesystem::create_directories(launch.serviceFolder);
    RecordingWindow window;
    int installed = 0;
    uint32_t clock = 0;
    {
        MacApp app(window, &launch, nullptr, [&clock] { return clock; });
        app.init([&](GuiController* gui) {
            // The stage callback installs nothing and just counts its call. It captures locals by
            // reference, so they have to outlive the worker.
            return StartBootstrap(gui, &launch, {[&](StageContext&) -> std::shared_ptr<void> {
                                      ++installed;
                                      return nullptr;
                                  }});
        });
        // The worker ends on its own; once it has, the driver's ticks on
        // the scripted clock show what it reported.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The wait is bound by real time, as the scripted clock stands still meanwhile. The
        // assertion after it turns a worker that hangs into a failure.
        while (!app.gui()->isFinished() && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(app.gui()->isFinished());
        // The scripted clock is still near 0, well within the delay, so the error has to open the
        // window itself: "show error first".
        for (int tick = 0; tick < 10; ++tick) {
            ++clock;
            app.process();
        }
        EXPECT_TRUE(window.Saw("error link Error code: " + std::string(ErrorEntryOf(16).code)));
        EXPECT_TRUE(window.Saw("show error first"));
        EXPECT_EQ(app.gui()->getErrorText(), InsufficientDiskException().title());
        app.destroy();
        EXPECT_EQ(app.exitStatus(), 1);
    }
    EXPECT_EQ(installed, 1);
    // Read after the inner scope has ended, when the driver is gone as well.
    EXPECT_EQ(launch.refs, 1) << "the worker's reference came back";
    ResetLastLoggedStageForTesting();
}

}  // namespace
