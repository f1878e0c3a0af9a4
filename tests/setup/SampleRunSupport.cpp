// Running the setup program on a copy of the sample bundle that the build
// made (KV_SAMPLE_DISK).
#include "tests/setup/SampleRunSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

// Builds a private, uniquely named copy of the sample app in the run's home folder, spawns it up
// to twice side by side, and reads back what it left behind. The constructor lays out the files,
// Start and StartSecond both go through Spawn, and the matching wait calls reap the processes.
// Output comes from one capture file per process, while the stage and line queries all rest on the
// logs found under the service folder. Destruction kills whatever was not waited for and then
// signals the agent.
extern char** environ;

namespace KvTest {
namespace {

namespace fs = std::filesystem;

constexpr const char kSampleName[] = "Korvanta Installer";
constexpr const char kStagePrefix[] = "Bootstrapper Stage: ";

// Gives the exit code, or -1 when there is no process or a signal ended it. The caller's pid is
// reset to -1, so a second wait returns at once and the destructor cannot kill an unrelated
// process that has since been given the same number.
int WaitFor(pid_t& pid) {
    if (pid <= 0) {
        return -1;
    }
    int status = 0;
    // A signal arriving in the test process can interrupt the wait; only that error is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Each run's program has a name of its own: the single-instance check
// counts every process of the same name on the machine, so runs side by
// side (other tests, other checkouts) must not look like each other.
SampleRun::SampleRun(const std::string& folder)
    : m_home(folder.empty() ? Root() : Root() + "/" + folder) {
    static std::atomic<int> runs{0};
    // The process id separates test programs running at once and the counter separates runs inside
    // one: the first run in process 4321 is "Korvanta Installer 4321-0".
    m_name = std::string(kSampleName) + " " + std::to_string(getpid()) + "-" + std::to_string(runs++);
    const fs::path disk = KV_SAMPLE_DISK;
    const fs::path sample = disk / (std::string(kSampleName) + ".app");
    const fs::path app = fs::path(m_home) / (m_name + ".app");
    fs::create_directories(app / "Contents/MacOS");
    // A copy: the program finds its bundle from its own resolved path.
    fs::copy_file(sample / "Contents/MacOS" / kSampleName, Program());
    fs::copy_file(sample / "Contents/Info.plist", app / "Contents/Info.plist");
    fs::create_symlink(disk / "Installer Tome 1.VSA", fs::path(m_home) / "Installer Tome 1.VSA");
    // The temporary stream closes at the end of this statement, so the setting is on disk before a
    // program can be started.
    std::ofstream(fs::path(m_home) / (m_name + ".DEBUG")) << "tvrkdir=" << ServiceFolder() << "\n";
}

// SIGKILL comes before the wait so that a hanging program cannot block the test's teardown.
// Processes already waited for hold -1 and are skipped. The agent is signalled last, once both
// setup processes are gone.
SampleRun::~SampleRun() {
    for (pid_t* pid : {&m_pid, &m_secondPid}) {
        if (*pid > 0) {
            kill(*pid, SIGKILL);
            WaitFor(*pid);
        }
    }
    StopAgent();
}

std::string SampleRun::Program() const {
    return Home() + "/" + m_name + ".app/Contents/MacOS/" + m_name;
}

void SampleRun::Start(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment) {
    m_pid = Spawn(arguments, environment, Root() + "/output.txt");
}

// Has its own pid and output file, so it can run while the first program is still alive without
// mixing their text.
void SampleRun::StartSecond(const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment) {
    m_secondPid = Spawn(arguments, environment, Root() + "/output-2.txt");
}

pid_t SampleRun::Spawn(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment, const std::string& output) {
    std::vector<std::string> words{Program()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An inherited variable is dropped when the caller sets the same name: "HOME=/a" is looked
        // up as "HOME". Otherwise the child would get two entries for it.
        if (environment.count(text.substr(0, text.find('='))) == 0) {
            variables.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        variables.push_back(name + "=" + value);
    }
    // These arrays only point into the strings of words and variables, so neither vector may
    // change between here and the spawn.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in the order added: stdout must already be open on the output file for
    // stderr to join it there.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, Root().c_str());
    pid_t pid = -1;
    const int error = posix_spawn(&pid, Program().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << "the setup program does not start";
    // After a failed spawn the stored pid is -1, which makes the later wait return -1 instead of
    // blocking.
    return error == 0 ? pid : -1;
}

int SampleRun::Wait() {
    return WaitFor(m_pid);
}

int SampleRun::WaitSecond() {
    return WaitFor(m_secondPid);
}

std::string SampleRun::Output() const {
    return ReadAll(Root() + "/output.txt");
}

std::string SampleRun::SecondOutput() const {
    return ReadAll(Root() + "/output-2.txt");
}

std::vector<std::vector<std::string>> SampleRun::Logs() const {
    std::vector<fs::path> files;
    std::error_code error;
    // With the error code given, a folder that does not exist yet yields no entries instead of
    // throwing, so the result is then empty.
    for (const auto& entry : fs::recursive_directory_iterator(ServiceFolder() + "/Setup", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Setup-", 0) == 0 && entry.path().extension() == ".log") {
            files.push_back(entry.path());
        }
    }
    // Sorted by file name alone, whatever folder each log lies in; LogLines relies on this order
    // when it takes the last one.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    std::vector<std::vector<std::string>> logs;
    for (const fs::path& file : files) {
        std::vector<std::string>& lines = logs.emplace_back();
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            // "2026/12/27 01:42:05.049 - text"
            const size_t dash = line.find(" - ");
            // Cuts at the first separator only, so a text that itself contains " - " stays whole;
            // a line without one is kept as it is.
            lines.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
        }
    }
    return logs;
}

std::vector<std::string> SampleRun::LogLines() const {
    std::vector<std::vector<std::string>> logs = Logs();
    return logs.empty() ? std::vector<std::string>{} : logs.back();
}

std::vector<std::string> SampleRun::Stages() const {
    std::vector<std::string> stages;
    for (const std::string& line : LogLines()) {
        if (line.rfind(kStagePrefix, 0) == 0) {
            // sizeof also counts the terminating null: 21 for this prefix, so 20 characters are
            // cut off.
            stages.push_back(line.substr(sizeof kStagePrefix - 1));
        }
    }
    return stages;
}

// Matches a whole line without its time stamp, not a part of one.
bool SampleRun::LogHas(const std::string& wanted) const {
    const std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

void SampleRun::StopAgent() {
    std::ifstream in(ServiceFolder() + "/Agent/Agent.pid");
    pid_t agent = 0;
    // A missing or unreadable pid file sends no signal. Ids below 2 are refused because kill
    // treats 0 as the caller's own process group and -1 as every process it may signal. The call
    // does not wait for the agent to exit.
    if (in >> agent && agent > 1) {
        kill(agent, SIGTERM);
    }
}

}  // namespace KvTest
