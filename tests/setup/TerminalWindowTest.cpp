// The terminal stand-in of the setup window driven by the window driver on
// a scripted clock: plain lines for output that is no terminal, the error
// view with its code and printed help link closing by itself when nobody
// can answer, Esc as a close, and a quit signal answered once the driver
// has closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "setup/BootstrapperException.h"
#include "setup/ErrorTable.h"
#include "setup/LocalizedStringTable.h"
#include "setup/MacApp.h"
#include "setup/platform/WindowFrontend.h"
#include "tests/setup/SetupTestSupport.h"

using namespace Bootstrapper;

namespace {

class TerminalWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectUiLocale("enUS");
        m_out = std::tmpfile();
        ASSERT_NE(m_out, nullptr);
    }
    void TearDown() override { std::fclose(m_out); }

    // Runs the loop; the script sees every reading of the clock (50 ms on
    // each) and the driver's GUI controller.
    int Run(int inputFd, const std::function<void(uint32_t now, GuiController& gui)>& script) {
        std::unique_ptr<WindowFrontend> window = MakeTerminalWindow(m_out, inputFd);
        window->setTitle("Sample Setup");
        uint32_t now = 0;
        MacApp* running = nullptr;
        MacApp app(
            *window, &m_launch, [] { return std::string("enUS"); },
            [&] {
                now += 50;
                if (running != nullptr && running->gui() != nullptr) {
                    script(now, *running->gui());
                }
                return now;
            });
        app.init(nullptr);
        running = &app;
        window->runLoop(app);
        running = nullptr;
        app.destroy();
        return app.exitStatus();
    }

    std::string Output() {
        std::fflush(m_out);
        std::rewind(m_out);
        std::string text;
        for (int c = std::fgetc(m_out); c != EOF; c = std::fgetc(m_out)) {
            text += char(c);
        }
        return text;
    }

    KvTest::LocaleGuard m_locale;
    KvTest::FakeLaunch m_launch;
    FILE* m_out = nullptr;
};

TEST_F(TerminalWindowTest, PlainLinesForEachNewTextOrPercentThenTheRunEnds) {
    const int status = Run(-1, [](uint32_t now, GuiController& gui) {
        if (now == 3000) {
            gui.setProgress(3, 1.0f);
        } else if (now == 4000) {
            gui.setProgress(7, 1.0f);
        } else if (now == 5000) {
            gui.setFinished();
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Output(), "Sample Setup: " + Localize("Checking_Version") + " 0%\n" +
                            "Sample Setup: " + Localize("Updating_Agent") + " 35%\n" +
                            "Sample Setup: " + Localize("Launching_Client") + " 100%\n");
}

// The worker's last progress and its end arriving between two ticks.
void EndsWithItsLastProgress(uint32_t now, GuiController& gui) {
    if (now == 3000) {
        gui.setProgress(7, 0.0f);
    } else if (now == 4050) {
        // Read by the driver's step of a tick (the progress view reads the
        // clock after it): no refresh of that tick follows.
        gui.setProgress(7, 1.0f);
        gui.setFinished();
    }
}

// The run's final state is what stays.
TEST_F(TerminalWindowTest, TheLastProgressArrivingWithTheEndIsShown) {
    const int status = Run(-1, EndsWithItsLastProgress);
    EXPECT_EQ(status, 0);
    const std::string output = Output();
    const std::string last = "Sample Setup: " + Localize("Launching_Client") + " 100%\n";
    ASSERT_GE(output.size(), last.size()) << output;
    EXPECT_EQ(output.substr(output.size() - last.size()), last) << output;
}

// On a terminal the status line is redrawn in place; when the run ends its
// last state is ended by a line feed, so that nothing written after it (the
// shell's prompt) lands on it.
TEST_F(TerminalWindowTest, OnATerminalTheFinalStateEndsItsLine) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int follower = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(follower, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(follower, &settings), 0);
    settings.c_oflag &= tcflag_t(~OPOST);  // the bytes as written
    ASSERT_EQ(tcsetattr(follower, TCSANOW, &settings), 0);
    FILE* terminal = fdopen(follower, "w");
    ASSERT_NE(terminal, nullptr);
    std::swap(m_out, terminal);
    const int status = Run(-1, EndsWithItsLastProgress);
    std::swap(m_out, terminal);
    std::fclose(terminal);
    EXPECT_EQ(status, 0);
    std::string output;
    char buffer[4096];
    for (ssize_t count; (count = read(master, buffer, sizeof buffer)) > 0;) {
        output.append(buffer, size_t(count));
        pollfd more{master, POLLIN, 0};
        if (poll(&more, 1, 0) <= 0) {
            break;
        }
    }
    close(master);
    const size_t lastRedraw = output.rfind("\r\033[2K");
    ASSERT_NE(lastRedraw, std::string::npos) << output;
    const std::string last = output.substr(lastRedraw + 5);
    EXPECT_NE(last.find(Localize("Launching_Client")), std::string::npos) << last;
    ASSERT_GE(last.size(), 6u);
    EXPECT_EQ(last.substr(last.size() - 6), " 100%\n") << last;
}

TEST_F(TerminalWindowTest, ErrorViewShowsCodeAndLinkAndClosesWhenNobodyCanAnswer) {
    const InsufficientDiskException error;
    const int status = Run(-1, [&](uint32_t now, GuiController& gui) {
        if (now == 100) {
            gui.setError(error.code(), error.title().c_str());
            gui.setFinished();
        }
    });
    EXPECT_EQ(status, 1);
    const std::string code = ErrorEntryOf(error.code()).code;
    EXPECT_EQ(Output(), "Sample Setup\n" + LocalizeFormat("Error", error.title().c_str()) + "\n" +
                            LocalizeFormat("ErrorCode", code.c_str()) + "\n" +
                            BuildErrorHelpUrl("enUS", code.c_str()) + "\n");
}

TEST_F(TerminalWindowTest, EscClosesAndTheWindowWaitsASecondForTheWorker) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    uint32_t closedAt = 0;
    const int status = Run(keys[0], [&](uint32_t now, GuiController& gui) {
        if (now == 2500) {
            ASSERT_EQ(write(keys[1], "\x1b", 1), 1);
        }
        if (gui.isCancelled() && closedAt == 0) {
            closedAt = now;
        }
    });
    close(keys[0]);
    close(keys[1]);
    EXPECT_EQ(status, 2) << "a cancel";
    EXPECT_GE(closedAt, 2500u);
}

TEST_F(TerminalWindowTest, QuitSignalIsAnsweredOnceTheDriverCloses) {
    bool raised = false;
    bool stillRunningAfterQuit = false;
    const int status = Run(-1, [&](uint32_t now, GuiController& gui) {
        if (now == 2500 && !raised) {
            raised = true;
            raise(SIGTERM);  // the loop's handler turns it into a quit
        }
        if (raised && gui.isCancelled() && gui.getUiState() == kUiProgress) {
            stillRunningAfterQuit = true;  // the terminate-later reply
        }
    });
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(stillRunningAfterQuit);
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the old handler is back";
}

}  // namespace
