// The working directory's volume size: the walk up to the nearest existing
// folder on a fake machine, and a removed working directory on this one.
#include "core/sys/Volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/core/sys/FakeMachine.h"
#include "tests/support/TempDir.h"

namespace Korvanta::Sys {
namespace {

using KvTest::FakeMachine;

// Checks GetVolumeTotalBytes from two sides. A table of made-up machines fixes both the size
// returned and the exact list of paths looked up, and a run on real directories requires the size
// to stay the same once the working directory has been deleted under the process. The second test
// changes process-wide state, so a guard puts the working directory back.
TEST(SysVolume, WalksUpWhileThePathIsMissing) {
    struct Case {
        const char* what;
        std::optional<std::string> cwd;
        std::map<std::string, uint64_t> volumes;
        std::set<std::string> failing;
        uint64_t expected;
        std::vector<std::string> lookups;
    };
    // A missing path moves the lookup on to its parent, while a failing one ends it with 0: with
    // /a/b failing, the 100 bytes of / are not reached. "relative" has no parent to try, so it is
    // looked up once.
    const Case cases[] = {
        {"existing", "/srv/games", {{"/srv/games", 500}}, {}, 500, {"/srv/games"}},
        {"two levels gone",
         "/srv/games/gone/deeper",
         {{"/srv/games", 500}, {"/", 100}},
         {},
         500,
         {"/srv/games/gone/deeper", "/srv/games/gone", "/srv/games"}},
        {"up to the root", "/gone", {{"/", 100}}, {}, 100, {"/gone", "/"}},
        {"nothing exists", "/a/b", {}, {}, 0, {"/a/b", "/a", "/"}},
        {"other failure", "/a/b", {{"/", 100}}, {"/a/b"}, 0, {"/a/b"}},
        {"other failure on the way up", "/a/b/c", {{"/", 100}}, {"/a/b"}, 0, {"/a/b/c", "/a/b"}},
        {"no separator", "relative", {{"/", 100}}, {}, 0, {"relative"}},
        {"no working directory", std::nullopt, {{"/", 100}}, {}, 0, {}},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.Data().m_workingDirectory = c.cwd;
        machine.Data().m_volumes = c.volumes;
        machine.Data().m_failingPaths = c.failing;
        EXPECT_EQ(GetVolumeTotalBytes(), c.expected) << c.what;
        EXPECT_EQ(machine.VolumeLookups(), c.lookups) << c.what;
    }
}

// Restores the working directory the test started in.
class WorkingDirectoryGuard {
public:
    WorkingDirectoryGuard() : m_saved(std::filesystem::current_path()) {}
    ~WorkingDirectoryGuard() { std::filesystem::current_path(m_saved); }

private:
    std::filesystem::path m_saved;
};

TEST(SysVolume, RemovedWorkingDirectoryWalksUpToAnExistingFolder) {
    KvTest::TempDir temp;
    // Declared after temp and so destroyed before it: the process has left the temporary directory
    // by the time TempDir goes.
    WorkingDirectoryGuard guard;
    ASSERT_EQ(chdir(temp.Path().c_str()), 0);
    const uint64_t expected = GetVolumeTotalBytes();
    ASSERT_GT(expected, 0u);

    std::filesystem::create_directories(temp.Path() / "gone" / "deeper");
    ASSERT_EQ(chdir((temp.Path() / "gone" / "deeper").c_str()), 0);
    // The process still stands in gone/deeper. Its nearest existing ancestor is now the temporary
    // directory, which gave the expected size.
    std::filesystem::remove_all(temp.Path() / "gone");
    EXPECT_EQ(GetVolumeTotalBytes(), expected);
}

}  // namespace
}  // namespace Korvanta::Sys
