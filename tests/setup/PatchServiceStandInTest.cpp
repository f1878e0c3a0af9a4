// The sample patch-service stand-in as a program against the setup's own
// Versioner: it answers the newer build and the manifest URL it was given,
// refuses a URL that would change its answer's XML, and ends on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "setup/SetupLog.h"
#include "setup/Versioner.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace KvTest {
namespace {

// The stand-in started with the arguments; stopped with SIGTERM at the end.
class StandIn {
public:
    explicit StandIn(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), KV_PATCH_SERVICE_STANDIN);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
    }
    ~StandIn() { Stop(); }

    // The exit status, or -1 when it did not exit normally.
    int Stop() {
        if (m_pid <= 0) {
            return m_status;
        }
        kill(m_pid, SIGTERM);
        return Wait();
    }
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }
    // Waits (up to ten seconds) for the URL file the stand-in writes once it listens.
    std::string UrlFrom(const std::string& path) {
        for (int poll = 0; poll < 1000; ++poll) {
            std::string text = ReadText(path);
            if (!text.empty()) {
                return text.substr(0, text.find('\n'));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

TEST(PatchServiceStandIn, AnswersTheVersionerWithTheNewerBuildAndTheManifest) {
    TempDir dir;
    const std::string urlFile = dir / "patch-url";
    const std::string manifest = "http://127.0.0.1:9/setup-0123456789abcdef0123456789abcdef.mfil";
    StandIn standIn({"--manifest", manifest, "--build", "4242", "--url-file", urlFile});
    const std::string patchUrl = standIn.UrlFrom(urlFile);
    ASSERT_EQ(patchUrl.rfind("http://127.0.0.1:", 0), 0u) << patchUrl;

    Version::ComponentManager manager(0);
    Version::PostOptions options;
    options.m_sleep = [](uint32_t) {};
    Bootstrapper::Versioner versioner(patchUrl, &manager, options);
    std::string url;
    int32_t latest = 7;
    Bootstrapper::SetupLog log;
    log.open(dir.Path().c_str());
    versioner.getLatestVersion(&url, &latest, &log);
    EXPECT_EQ(url, manifest);
    EXPECT_EQ(latest, 4242);
    EXPECT_EQ(standIn.Stop(), 0);
}

TEST(PatchServiceStandIn, RefusesArgumentsItCannotAnswerWith) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--manifest", "http://host/a&b", "--build", "2"},
          {"--manifest", "http://host/m;1;2;3", "--build", "2"},
          {"--manifest", "file:///etc/passwd", "--build", "2"},
          {"--manifest", "http://host/m", "--build", "0"},
          {"--manifest", "http://host/m", "--build", "12x"},
          {"--manifest", "http://host/m"}}) {
        StandIn standIn(arguments);
        EXPECT_EQ(standIn.Wait(), 2) << arguments[1] << " " << arguments.back();
    }
}

}  // namespace
}  // namespace KvTest
