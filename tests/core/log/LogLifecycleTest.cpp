// The log's lifecycle: concurrent first use builds one state and one flush
// thread; after the module's cleanup every call does nothing and starts no
// thread, also when the process exits afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreTesting.h"
#include "core/log/Log.h"
#include "core/module/CoreModules.h"
#include "core/module/Using.h"
#include "tests/core/log/LogTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Korvanta;
using KvTest::OptionValue;
using KvTest::ReadWholeFile;

TEST(LogLifecycle, ConcurrentFirstUseMakesOneFlushThreadAndLosesNoLine) {
    Log::ResetForTesting();
    KvTest::TempDir dir;
    const std::string base = dir.Path().string() + "/";
    constexpr int kWriters = 6;
    constexpr int kLines = 200;
    const int threadsBefore = KvTest::CountThreadRecords();
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::vector<std::string> directories;
    for (int i = 0; i < kWriters; ++i) {
        directories.push_back(base + "w" + std::to_string(i) + "/");
    }
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) {
            }
            int32_t channel = 20 + i;
            Log::SetChannelOption(channel, Log::kOptionDirectory, OptionValue(directories[i].c_str()));
            // Slots are found by the name alone, so each writer has its own.
            const std::string name = "t" + std::to_string(i) + ".log";
            for (int line = 0; line < kLines; ++line) {
                Log::Printf(channel, name.c_str(), "line %d\n", line);
            }
        });
    }
    // Readers of the table and a writer of channel 0's directory meanwhile.
    threads.emplace_back([&] {
        ready.fetch_add(1);
        while (!go.load()) {
        }
        char buffer[1024];
        for (int round = 0; round < 2000; ++round) {
            const std::string& directory = directories[round % kWriters];
            Log::SetChannelOption(0, Log::kOptionDirectory, OptionValue(directory.c_str()));
            Log::GetChannelDirectory(round % 40, buffer, sizeof buffer);
            (void)Log::IsChannelEnabled(round % 40);
            (void)Log::GetMaxOpenTime(round % 40);
        }
    });
    while (ready.load() < kWriters + 1) {
        std::this_thread::yield();
    }
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(KvTest::CountThreadRecords(), threadsBefore + 1);
    Log::CloseAll();
    for (int i = 0; i < kWriters; ++i) {
        std::string text = ReadWholeFile(directories[i] + "t" + std::to_string(i) + ".log");
        int count = 0;
        for (size_t at = text.find(" line "); at != std::string::npos; at = text.find(" line ", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, kLines) << i;
    }
    Log::ResetForTesting();
    EXPECT_EQ(KvTest::CountThreadRecords(), threadsBefore);
}

// Child steps; each failing check ends the child with its own number.
int AfterCleanupChild(const std::string& base) {
    Log::SetChannelOption(0, Log::kOptionDirectory, OptionValue(base.c_str()));
    const int threadsBefore = KvTest::CountThreadRecords();
    Log::Printf(6, "a.log", "one\n");
    if (KvTest::CountThreadRecords() != threadsBefore) {
        return 1;
    }
    // The module registry's cleanup of "Korvanta::Log", as exit runs it.
    const Using::ModuleRecord* record = Using::Registry::Global().Lookup(Using::kLogModule);
    if (!record || !record->m_cleanup) {
        return 2;
    }
    record->m_cleanup();
    if (KvTest::CountThreadRecords() != threadsBefore - 1) {
        return 3;
    }
    const std::string written = ReadWholeFile(base + "a.log");
    if (written.find("one\n") == std::string::npos) {
        return 4;
    }
    Log::Printf(6, "a.log", "two\n");
    Log::Write(6, "a.log", "raw", 3);
    Log::RepairLog("three\n");
    Log::SetChannelOption(9, Log::kOptionDirectory, OptionValue(base.c_str()));
    Log::CloseAll();
    Log::CloseExpired();
    char directory[64];
    if (Log::EnsureChannels() != 0 || Log::IsChannelEnabled(0) || Log::GetMaxIdleTime(0) != 0 ||
        Log::GetChannelDirectory(0, directory, sizeof directory) || Log::MakeDailyHeader(0) != nullptr) {
        return 5;
    }
    if (KvTest::CountThreadRecords() != threadsBefore - 1) {
        return 6;
    }
    if (ReadWholeFile(base + "a.log") != written || KvTest::PathExists(base + "Logs")) {
        return 7;
    }
    Log::Cleanup();
    return 0;
}

TEST(LogLifecycle, AfterTheModuleCleanupCallsDoNothing) {
    // No flush thread may hold the log's lock across the fork.
    Log::ResetForTesting();
    KvTest::TempDir dir;
    const std::string base = dir.Path().string() + "/";
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = AfterCleanupChild(base);
        if (code != 0) {
            _exit(code);
        }
        std::exit(0);  // the exit-time cleanup runs once more
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
