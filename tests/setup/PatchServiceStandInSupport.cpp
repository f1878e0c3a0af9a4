// Running the sample patch-service stand-in as a child program.
#include "tests/setup/PatchServiceStandInSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/setup/ExtractTestSupport.h"

extern char** environ;

namespace KvTest {

StandIn::StandIn(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KV_PATCH_SERVICE_STANDIN);
    // Holds pointers into the strings of `arguments`, so the program's path must be inserted
    // before this is filled.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
    }
}

StandIn::~StandIn() {
    Stop();
}

int StandIn::Stop() {
    if (m_pid <= 0) {
        return m_status;
    }
    kill(m_pid, SIGTERM);
    return Wait();
}

int StandIn::Wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
}

std::string StandIn::UrlFrom(const std::string& path) {
    for (int poll = 0; poll < 1000; ++poll) {
        std::string text = ReadText(path);
        if (!text.empty()) {
            return text.substr(0, text.find('\n'));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

}  // namespace KvTest
