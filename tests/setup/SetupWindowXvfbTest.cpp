// The setup program's GTK window on a real X server (Xvfb on a display it
// chose itself): a run held at the patch service shows the window with its
// title and progress after its delay, then the error view once the service
// fails, and a Ctrl-C closes it. The window is found with xdotool and
// xwininfo; screenshots stay in the run's temporary folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "testbed/net/LoopbackHttpServer.h"
#include "tests/setup/SampleRunSupport.h"

namespace {

using KvTest::SampleRun;

// How often, and how long between, the test looks for what the child shows.
constexpr int kLooks = 600;
constexpr auto kBetweenLooks = std::chrono::milliseconds(100);

bool HaveTool(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Output of a fixed command line of this test.
std::string Capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 512> chunk{};
    while (fgets(chunk.data(), int(chunk.size()), pipe) != nullptr) {
        output += chunk.data();
    }
    pclose(pipe);
    return output;
}

// Xvfb on a display number it picks and reports through a pipe.
class Xvfb {
public:
    Xvfb() {
        int report[2];
        if (pipe(report) != 0) {
            return;
        }
        const std::string fd = std::to_string(report[1]);
        std::vector<std::string> words{"Xvfb", "-displayfd", fd,          "-screen",
                                       "0",    "800x600x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, report[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(report[1]);
        std::string number;
        char c = 0;
        while (m_pid > 0 && read(report[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(report[0]);
        if (!number.empty()) {
            m_display = ":" + number;
        }
    }
    ~Xvfb() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// A patch service that holds every request until released, then fails it.
class HeldPatchService {
public:
    HeldPatchService() {
        m_server.Routes().Post("/patch", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock<std::mutex> hold(m_lock);
            ++m_requests;
            m_changed.notify_all();
            m_changed.wait_for(hold, std::chrono::seconds(120), [this] { return m_released; });
            response.status = 500;
        });
        m_server.Start();
    }
    ~HeldPatchService() {
        Release();
        m_server.Stop();
    }
    void Release() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    int Requests() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_requests;
    }
    std::string Url() const { return m_server.Url("/patch"); }

private:
    KvTest::LoopbackHttpServer m_server;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_requests = 0;
    bool m_released = false;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SetupWindowXvfb, ShowsTitleAndProgressThenTheErrorViewUntilClosed) {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "import"}) {
        if (!HaveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    Xvfb server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    const std::string x = "DISPLAY=" + server.Display() + " ";
    HeldPatchService patch;
    SampleRun run;
    // GTK's caches are no leaks of ours: leak checking is off for this child.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Under ThreadSanitizer, fontconfig's uninstrumented loader thread is
    // reported against GTK's own calls; only that library is let off.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const std::string suppressions = run.Root() + "/tsan.supp";
    std::ofstream(suppressions) << "race:libfontconfig.so\ncalled_from_lib:libfontconfig.so\n";
    run.Start({"--forceupdate", "--patchurl=" + patch.Url()},
              {{"DISPLAY", server.Display()},
               {"WAYLAND_DISPLAY", ""},
               {"GDK_BACKEND", "x11"},
               {"NO_AT_BRIDGE", "1"},
               {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"},
               {"TSAN_OPTIONS", std::string(tsan != nullptr ? tsan : "") + ":suppressions=" + suppressions}});

    std::string window;
    for (int look = 0; look < kLooks && window.empty(); ++look) {
        std::this_thread::sleep_for(kBetweenLooks);
        window = Capture(x + "xdotool search --onlyvisible --name '^Aldermoor Setup$' 2>/dev/null");
        window = window.substr(0, window.find('\n'));
    }
    ASSERT_FALSE(window.empty()) << "no window appeared";
    EXPECT_EQ(patch.Requests(), 1) << "the progress shows while the version is checked";
    EXPECT_EQ(Capture(x + "xdotool getwindowname " + window), "Aldermoor Setup\n");
    const std::string info = Capture(x + "xwininfo -id " + window);
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    const std::string progress = run.Root() + "/progress.png";
    EXPECT_EQ(std::system((x + "import -window root '" + progress + "'").c_str()), 0);

    patch.Release();
    for (int look = 0; look < kLooks && !run.LogHas("Bootstrap::run exited."); ++look) {
        std::this_thread::sleep_for(kBetweenLooks);
    }
    ASSERT_TRUE(run.LogHas("Bootstrap::run exited."));
    // The error view replaces the progress view in the same window.
    const std::string error = run.Root() + "/error.png";
    bool changed = false;
    for (int look = 0; look < kLooks && !changed; ++look) {
        std::this_thread::sleep_for(kBetweenLooks);
        changed = std::system((x + "import -window root '" + error + "'").c_str()) == 0 &&
                  ReadAll(error) != ReadAll(progress);
    }
    EXPECT_TRUE(changed) << "the window still shows its progress";
    EXPECT_NE(Capture(x + "xwininfo -id " + window).find("Map State: IsViewable"), std::string::npos)
        << "a failed run keeps its error on screen";

    kill(run.Pid(), SIGINT);  // Ctrl-C: the window closes
    EXPECT_EQ(run.Wait(), 1) << "an error was shown";
    EXPECT_EQ(run.Stages(), (std::vector<std::string>{"CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE",
                                                      "CHECK_ELEVATION", "UPDATE_BOOTSTRAPPER"}));
    EXPECT_TRUE(run.LogHas("Checking patch service for updates."));
}

}  // namespace
