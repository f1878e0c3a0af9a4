// The log tests' fixture: a fresh log whose channels 0 to 4 write below the
// test's own folder, on a fake clock that stands still until the test moves
// it (wall time 2009-03-04 05:06:07 UTC), and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/log/Log.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

namespace KvTest {

constexpr int64_t kLogWallSeconds = 1236143167;  // 2009-03-04 05:06:07 UTC

inline uintptr_t OptionValue(const char* text) {
    return reinterpret_cast<uintptr_t>(text);
}

// The whole file; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);
bool PathExists(const std::string& path);
// The descriptor of this process that has the file open; -1 when none.
int OpenDescriptorOf(const std::string& path);
// The threads started through Korvanta::Thread (the flush thread among
// them), and the main thread.
int CountThreadRecords();

// The headers as the log writes them for this machine.
std::string ExpectedStartHeader(const char* stamp /* "2009-03-04 05:06:07.0000" */);
std::string ExpectedDailyHeader(const char* date /* "2009-03-04" */);

class LogTest : public ::testing::Test {
protected:
    explicit LogTest(uint64_t startMs = 1000);
    ~LogTest() override;

    // The test folder with a trailing '/', where channels 0 to 4 write.
    const std::string& Base() const { return m_base; }
    std::string PathOf(const std::string& name) const { return m_base + name; }
    bool IsOpen(const std::string& name) const { return OpenDescriptorOf(PathOf(name)) >= 0; }

    TempDir m_dir;
    FakeClock m_clock;
    std::string m_base;
};

}  // namespace KvTest
