// What the process tests share: the test child's path, a bundle made around
// a copy of it, a fake elevator, and bounded waits for what a child leaves.
#pragma once

#include "core/process/Process.h"
#include "platform/Elevation.h"
#include "platform/PlatformTesting.h"
#include "platform/TaskLaunch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace KvTest {

inline const char* TestChildPath() {
    return KV_TEST_CHILD;
}

// "<folder>/<Name>.app/Contents/MacOS/<Name>", a copy of the test child.
inline std::string MakeChildBundle(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path bundle = folder / (name + ".app");
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::filesystem::copy_file(TestChildPath(), bundle / "Contents" / "MacOS" / name);
    chmod((bundle / "Contents" / "MacOS" / name).c_str(), 0755);
    return bundle.string();
}

// Plain application-launch options for a bundled test child that sleeps
// until it is killed.
inline Korvanta::Process::LaunchOptions SleepingApplication() {
    Korvanta::Process::LaunchOptions options;
    options.m_elevationMode = Korvanta::Process::kNeverElevate;
    options.m_arguments = {"--sleep-ms", "600000"};
    return options;
}

// The arguments the child wrote, once it has written them (the child renames
// the file into place whole); empty after about ten seconds without it.
inline std::vector<std::string> WaitForArguments(const std::string& path) {
    for (int i = 0; i < 1000 && access(path.c_str(), F_OK) != 0; ++i) usleep(10000);
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// Waits (bounded) until the process is gone, zombie included.
inline bool WaitUntilGone(int32_t pid) {
    for (int i = 0; i < 1000; ++i) {
        if (!Korvanta::Process::Exists(pid))
            return true;
        usleep(10000);
    }
    return false;
}

// Records what it was asked; answers as told, and when it starts the program
// it does so directly, as the system's elevator does for root.
class FakeElevator : public Korvanta::Platform::Elevator {
public:
    FakeElevator() : m_previous(Korvanta::Platform::SetElevatorForTesting(this)) {}
    ~FakeElevator() override { Korvanta::Platform::SetElevatorForTesting(m_previous); }

    Outcome Launch(const std::string& executable, const std::vector<std::string>& arguments,
                   bool captureOutput, pid_t* outPid, int* outOutput) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_calls;
        m_executable = executable;
        m_arguments = arguments;
        m_captured = captureOutput;
        if (m_answer != Outcome::Started)
            return m_answer;
        Korvanta::Platform::SpawnRequest request;
        request.m_executable = executable;
        request.m_arguments = arguments;
        request.m_captureOutput = captureOutput;
        pid_t pid = Korvanta::Platform::SpawnTask(request, outOutput);
        if (pid < 0)
            return Outcome::Failed;
        *outPid = pid;
        m_pid = pid;
        return Outcome::Started;
    }

    std::mutex m_mutex;
    Outcome m_answer = Outcome::Started;
    int m_calls = 0;
    std::string m_executable;
    std::vector<std::string> m_arguments;
    bool m_captured = false;
    pid_t m_pid = -1;

private:
    Korvanta::Platform::Elevator* m_previous;
};

}  // namespace KvTest
