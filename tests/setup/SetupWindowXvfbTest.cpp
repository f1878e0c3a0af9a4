// The setup program's GTK window on a real X server (Xvfb on a display it
// chose itself): a run held at the patch service shows the window with its
// title and its progress line in the 20-pixel font after its delay, then the
// error view once the service fails, and a Ctrl-C closes it; Esc during the
// progress cancels. The window is found with xdotool, xwininfo and xprop;
// screenshots stay in the run's temporary folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
#include <vector>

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

// A window-only screenshot as rows of RGB pixels.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    const unsigned char* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

Picture ReadPpm(const std::string& path) {
    Picture picture;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    in >> magic >> picture.width >> picture.height >> maximum;
    in.get();
    if (magic != "P6" || maximum != 255 || picture.width <= 0 || picture.height <= 0) {
        return Picture{};
    }
    picture.rgb.resize(size_t(picture.width) * size_t(picture.height) * 3);
    if (!in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()))) {
        return Picture{};
    }
    return picture;
}

// Where the progress line's glyphs lie and where the bar below it starts.
struct ProgressLayout {
    int inkTop = -1;
    int inkBottom = -1;  // the last row with ink
    int barTop = -1;
};

// Ink is a dark grey glyph pixel (the bar's fill is coloured); the bar is
// the first row below the ink that differs from the window's background
// almost all the way across.
ProgressLayout FindProgressLayout(const Picture& picture, int border) {
    ProgressLayout layout;
    if (picture.width <= 2 * border || picture.height <= 2 * border) {
        return layout;
    }
    const unsigned char* background = picture.At(1, 1);
    for (int y = border; y < picture.height - border; ++y) {
        int ink = 0;
        int differing = 0;
        for (int x = border; x < picture.width - border; ++x) {
            const unsigned char* p = picture.At(x, y);
            ink += std::max({p[0], p[1], p[2]}) < 100;
            differing += std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
                             std::abs(p[2] - background[2]) >
                         12;
        }
        const int across = picture.width - 2 * border;
        if (layout.inkTop >= 0 && differing * 10 >= across * 9) {
            layout.barTop = y;
            break;
        }
        if (ink > 0 && (layout.inkTop < 0 || layout.inkBottom == y - 1)) {
            layout.inkTop = layout.inkTop < 0 ? y : layout.inkTop;
            layout.inkBottom = y;
        }
    }
    return layout;
}

// The setup program in its GTK window on a private X server, asking a held
// patch service for updates.
class WindowRun {
public:
    WindowRun() : m_x(m_server.Display().empty() ? "" : "DISPLAY=" + m_server.Display() + " ") {}

    bool Started() const { return !m_x.empty(); }

    void Start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--forceupdate", "--patchurl=" + patch.Url()});
        // GTK's caches are no leaks of ours: leak checking is off for this child.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Under ThreadSanitizer, fontconfig's uninstrumented loader thread is
        // reported against GTK's own calls; only that library is let off.
        const char* tsan = std::getenv("TSAN_OPTIONS");
        const std::string suppressions = run.Root() + "/tsan.supp";
        std::ofstream(suppressions) << "race:libfontconfig.so\ncalled_from_lib:libfontconfig.so\n";
        run.Start(arguments, {{"DISPLAY", m_server.Display()},
                              {"WAYLAND_DISPLAY", ""},
                              {"GDK_BACKEND", "x11"},
                              {"NO_AT_BRIDGE", "1"},
                              {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"},
                              {"TSAN_OPTIONS",
                               std::string(tsan != nullptr ? tsan : "") + ":suppressions=" + suppressions}});
    }

    // The first visible window whose name matches the pattern, once it shows.
    std::string AwaitWindow(const std::string& pattern) {
        std::string window;
        for (int look = 0; look < kLooks && window.empty(); ++look) {
            std::this_thread::sleep_for(kBetweenLooks);
            window = X("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
            window = window.substr(0, window.find('\n'));
        }
        return window;
    }

    bool Viewable(const std::string& window) {
        return X("xwininfo -id " + window + " 2>/dev/null").find("Map State: IsViewable") !=
               std::string::npos;
    }

    // Output of a command run against this server.
    std::string X(const std::string& command) { return Capture(m_x + command); }
    bool Screenshot(const std::string& what, const std::string& path) {
        return std::system((m_x + "import -window " + what + " -depth 8 '" + path + "'").c_str()) == 0;
    }

    HeldPatchService patch;
    SampleRun run;

private:
    Xvfb m_server;
    std::string m_x;
};

bool HaveWindowTools() {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "xprop", "import"}) {
        if (!HaveTool(tool)) {
            return false;
        }
    }
    return true;
}

TEST(SetupWindowXvfb, ShowsTitleAndProgressThenTheErrorViewUntilClosed) {
    if (!HaveWindowTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, xwininfo, xprop or import is not installed";
    }
    WindowRun x;
    ASSERT_TRUE(x.Started()) << "Xvfb did not start";
    x.Start({});
    SampleRun& run = x.run;

    const std::string window = x.AwaitWindow("^Aldermoor Setup$");
    ASSERT_FALSE(window.empty()) << "no window appeared";
    EXPECT_EQ(x.patch.Requests(), 1) << "the progress shows while the version is checked";
    EXPECT_EQ(x.X("xdotool getwindowname " + window), "Aldermoor Setup\n");
    EXPECT_TRUE(x.Viewable(window));
    const std::string progress = run.Root() + "/progress.png";
    EXPECT_TRUE(x.Screenshot("root", progress));

    // The progress line in the 20-pixel system font, centred between the
    // window's border and the bar (the text's own box is a few rows taller
    // than its glyphs, most of that above them).
    const std::string shot = run.Root() + "/window.ppm";
    constexpr int kBorder = 18;
    constexpr int kSpacing = 12;
    ProgressLayout layout;
    for (int look = 0; look < kLooks && layout.inkTop < 0; ++look) {
        std::this_thread::sleep_for(kBetweenLooks);
        if (x.Screenshot(window, shot)) {
            layout = FindProgressLayout(ReadPpm(shot), kBorder);
        }
    }
    ASSERT_GE(layout.inkTop, 0) << "no progress line in " << shot;
    ASSERT_GT(layout.barTop, layout.inkBottom) << "no bar below the line in " << shot;
    const int glyphs = layout.inkBottom - layout.inkTop + 1;
    EXPECT_GE(glyphs, 17) << "\"Checking for updates\" is " << glyphs << " rows tall";
    EXPECT_LE(glyphs, 26) << "\"Checking for updates\" is " << glyphs << " rows tall";
    const double room = (kBorder + layout.barTop - kSpacing) / 2.0;
    const double middle = (layout.inkTop + layout.inkBottom) / 2.0;
    EXPECT_NEAR(middle, room, 4.0) << "glyphs " << layout.inkTop << "-" << layout.inkBottom << ", bar at "
                                   << layout.barTop;

    x.patch.Release();
    for (int look = 0; look < kLooks && !run.LogHas("Bootstrap::run exited."); ++look) {
        std::this_thread::sleep_for(kBetweenLooks);
    }
    ASSERT_TRUE(run.LogHas("Bootstrap::run exited."));
    // The error view replaces the progress view in the same window.
    const std::string error = run.Root() + "/error.png";
    bool changed = false;
    for (int look = 0; look < kLooks && !changed; ++look) {
        std::this_thread::sleep_for(kBetweenLooks);
        changed = x.Screenshot("root", error) && ReadAll(error) != ReadAll(progress);
    }
    EXPECT_TRUE(changed) << "the window still shows its progress";
    EXPECT_TRUE(x.Viewable(window)) << "a failed run keeps its error on screen";

    kill(run.Pid(), SIGINT);  // Ctrl-C: the window closes
    EXPECT_EQ(run.Wait(), 1) << "an error was shown";
    EXPECT_EQ(run.Stages(), (std::vector<std::string>{"CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE",
                                                      "CHECK_ELEVATION", "UPDATE_BOOTSTRAPPER"}));
    EXPECT_TRUE(run.LogHas("Checking patch service for updates."));
}

TEST(SetupWindowXvfb, EscDuringTheProgressCancelsLikeTheCloseButton) {
    if (!HaveWindowTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, xwininfo, xprop or import is not installed";
    }
    WindowRun x;
    ASSERT_TRUE(x.Started()) << "Xvfb did not start";
    x.Start({"--lang=deDE"});

    const std::string window = x.AwaitWindow("^Aldermoor");
    ASSERT_FALSE(window.empty()) << "no window appeared";
    EXPECT_EQ(x.X("xprop -id " + window + " _NET_WM_NAME"),
              "_NET_WM_NAME(UTF8_STRING) = \"Aldermoor – Installation\"\n");
    x.X("xdotool key --window " + window + " Escape");
    bool closed = false;
    for (int look = 0; look < kLooks && !closed; ++look) {
        std::this_thread::sleep_for(kBetweenLooks);
        closed = !x.Viewable(window);
    }
    EXPECT_TRUE(closed) << "Esc left the window open";
    if (!closed) {
        kill(x.run.Pid(), SIGINT);  // ends the run all the same
    }
    // The worker still waits for the patch service; the cancel already decided.
    x.patch.Release();
    EXPECT_EQ(x.run.Wait(), 2) << "a cancel";
}

}  // namespace
