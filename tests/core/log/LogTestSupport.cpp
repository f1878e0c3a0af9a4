// The log tests' fixture and file helpers.
#include "tests/core/log/LogTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/CoreTesting.h"
#include "core/sys/Names.h"
#include "core/thread/Thread.h"

namespace KvTest {

// Shows only what has reached the file, not text that a stream in this process still buffers.
// Tests use this to tell flushed lines from pending ones.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Because of lstat, a dangling link counts as existing.
bool PathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Each entry in /proc/self/fd is a link, named after the descriptor number, to the file it has
// open. The kernel gives resolved paths there, so the wanted path is made canonical before
// comparing. Pipes and sockets have link texts that match no real path and are passed over.
int OpenDescriptorOf(const std::string& path) {
    std::error_code error;
    std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target == wanted) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

int CountThreadRecords() {
    int count = 0;
    // The lambda captures nothing, so it can be passed as a plain function pointer. The count
    // travels through the void pointer instead.
    Korvanta::Thread::ForEachThread(
        [](Korvanta::Thread::ThreadRecord*, void* counter) { ++*static_cast<int*>(counter); }, &count);
    return count;
}

namespace {

const char kDashes[] = "#-----------------------------------------------------------\n";

std::string MachineName() {
    char name[Korvanta::Sys::kHostNameSize];
    return Korvanta::Sys::GetMachineName(name, sizeof name);
}

}  // namespace

std::string ExpectedStartHeader(const char* stamp) {
    return std::string("\n") + kDashes + "# System started at " + stamp + "\n# system: " + MachineName() +
           "\n" + kDashes;
}

std::string ExpectedDailyHeader(const char* date) {
    return std::string("\n") + kDashes + "# " + date + "\n# system: " + MachineName() + "\n" + kDashes;
}

// The log is reset before the options are set, so each test starts from the same channel state.
// Base keeps its trailing slash because PathOf appends names to it directly.
LogTest::LogTest(uint64_t startMs) : m_clock(startMs, kLogWallSeconds, FakeClock::Sleeping::StandsStill) {
    Korvanta::Log::ResetForTesting();
    m_base = m_dir.Path().string() + "/";
    // Channels above 4 get no folder here. They take channel 0's, which is why tests can write to
    // channels 6 and 7 and find the files below Base.
    for (int32_t channel = 0; channel <= 4; ++channel) {
        Korvanta::Log::SetChannelOption(channel, Korvanta::Log::kOptionDirectory,
                                        OptionValue(m_base.c_str()));
    }
}

// Stops the flush thread before the fake clock goes and closes every file
// before the folder is removed.
LogTest::~LogTest() {
    Korvanta::Log::ResetForTesting();
}

}  // namespace KvTest
