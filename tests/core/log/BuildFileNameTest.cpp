// Log file paths: base directories per channel, the name's own directory
// part, "%T"/"%Y" expansion from the log's start time, and the limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/log/LogState.h"
#include "tests/core/log/LogTestSupport.h"

namespace {

using namespace Korvanta;
using KvTest::OptionValue;

std::string Build(int32_t channel, const std::string& name, size_t size = Log::kPathSize,
                  bool create = false) {
    std::vector<char> buffer(size, 'x');
    EXPECT_TRUE(Log::Lock(channel));
    EXPECT_TRUE(Log::BuildFileName(channel, name.c_str(), buffer.data(), buffer.size(), create));
    Log::Unlock();
    return buffer.data();
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class BuildFileNameTest : public KvTest::LogTest {
protected:
    BuildFileNameTest() {
        Log::SetChannelOption(6, Log::kOptionDirectory, OptionValue("rel\\sub/"));
        m_other = m_base + "other/";
        Log::SetChannelOption(8, Log::kOptionDirectory, OptionValue(m_other.c_str()));
    }
    std::string m_other;
};

TEST_F(BuildFileNameTest, BaseDirectoryNamePartsAndExpansion) {
    struct Case {
        int32_t channel;
        std::string name;      // "@" stands for the test folder
        std::string expected;  // below the test folder
        std::string createdDirectory;
    };
    const std::vector<Case> cases = {
        {0, "a.log", "a.log", ""},
        {0, "Logs\\x\\a.log", "Logs/x/a.log", "Logs/x"},
        {0, "Logs/repair-on-demand.log", "Logs/repair-on-demand.log", "Logs"},
        {0, "%T.log", "090304-050607.log", ""},
        {0, "day-%Y.log", "day-090304.log", ""},
        {0, "k%%-%q-%z.log%", "k%--.log", ""},
        {0, "%", "", ""},
        {0, "dir/", "dir/", "dir"},
        // Channel 7 has no directory of its own: channel 0's.
        {7, "a.log", "a.log", ""},
        // A relative channel directory goes below channel 0's absolute one.
        {6, "a.log", "rel/sub/a.log", "rel/sub"},
        {6, "in/%Y/a.log", "rel/sub/in/%Y/a.log", "rel/sub/in/%Y"},
        {8, "a.log", "other/a.log", "other"},
        // An absolute directory part ignores every configured directory.
        {6, "@abs\\a.log", "abs/a.log", "abs"},
        {8, "@abs/%T", "abs/090304-050607", "abs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + " " + c.name);
        std::string name = c.name;
        if (!name.empty() && name[0] == '@') {
            name = Base() + name.substr(1);
        }
        EXPECT_EQ(Build(c.channel, name, Log::kPathSize, true), Base() + c.expected);
        if (!c.createdDirectory.empty()) {
            EXPECT_TRUE(IsDirectory(Base() + c.createdDirectory));
        }
    }
}

TEST_F(BuildFileNameTest, WithoutDirectoriesNamesStayRelative) {
    Log::SetChannelOption(0, Log::kOptionDirectory, 0);
    char buffer[64];
    EXPECT_FALSE(Log::GetChannelDirectory(9, buffer, sizeof buffer));
    EXPECT_EQ(Build(9, "a.log"), "a.log");
    EXPECT_EQ(Build(0, "x\\a.log"), "x/a.log");
    // A relative channel directory is used as it is when channel 0 has none.
    EXPECT_EQ(Build(6, "a.log"), "rel/sub/a.log");
    EXPECT_EQ(Build(8, "a.log"), m_other + "a.log");
}

TEST_F(BuildFileNameTest, LimitsOfBaseDirectoryAndExpansion) {
    std::string longDirectory = "/" + std::string(600, 'd') + "/";
    Log::SetChannelOption(8, Log::kOptionDirectory, OptionValue(longDirectory.c_str()));
    EXPECT_EQ(Build(8, "a.log"), longDirectory.substr(0, 511) + "a.log");

    // Expansion stops once fewer than 21 bytes are left.
    Log::SetChannelOption(0, Log::kOptionDirectory, 0);
    EXPECT_EQ(Build(9, "%T%T%T%T", 40), "090304-050607090304-050607");
    EXPECT_EQ(Build(9, "abcdefghijklmnopqrstuvwxyz", 30), "abcdefghij");

    // A name longer than the path buffer is cut, never overrun.
    std::string longName(3000, 'n');
    EXPECT_EQ(Build(9, longName).size(), Log::kPathSize - 20);
}

}  // namespace
