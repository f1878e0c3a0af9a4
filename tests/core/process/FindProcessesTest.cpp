// Finding the test child by the bundle it runs from, the program's own
// argument list, and the facts /proc gives about a process.
#include "core/process/Process.h"
#include "tests/core/process/ProcessTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>

using namespace Korvanta;
using namespace KvTest;

namespace {

// The two lists run in parallel: the same index in both belongs to the same process, as Collect
// adds to them together.
struct Found {
    std::vector<int32_t> pids;
    std::vector<std::string> bundles;
};

// The context has to be a Found and the bundle a valid string, as neither is checked. The text is
// copied, so the list does not depend on the caller's pointer.
void Collect(int32_t pid, const char* bundle, void* context) {
    auto* found = static_cast<Found*>(context);
    found->pids.push_back(pid);
    found->bundles.push_back(bundle);
}

}  // namespace

TEST(ProcessFind, ABundleIsFoundByItsWholeNameWithoutRegardToCase) {
    TempDir dir;
    std::string bundle = MakeChildBundle(dir.Path(), "Fixture");
    Process::LaunchOptions options;
    options.m_elevationMode = Process::kNeverElevate;
    // Ten minutes of sleep keep the child running through all the lookups; the test kills it at
    // the end.
    options.m_arguments = {"--sleep-ms", "600000"};
    Process::LaunchResult result;
    ASSERT_TRUE(Process::Launch(bundle.c_str(), options, &result));
    int32_t pid = result.m_processId;

    struct Case {
        const char* name;
        bool found;
    } cases[] = {{"Fixture.app", true},
                 {"fixture.APP", true},
                 {"Fixture.ap", false},
                 {"Fixture.app.old", false},
                 {"Fixture", false}};
    for (const Case& c : cases) {
        Found found;
        // The call succeeds even if nothing matches, so the result is judged by looking for the
        // child's id in the list. Other processes in the list do no harm to that search.
        EXPECT_TRUE(Process::EnumerateByBundleName(c.name, Collect, &found));
        bool hit = std::find(found.pids.begin(), found.pids.end(), pid) != found.pids.end();
        EXPECT_EQ(hit, c.found) << c.name;
        if (hit) {
            EXPECT_EQ(found.bundles[0], bundle);
        }
    }
    // Collect would write through the null context, so a missing name must be refused before any
    // callback is made.
    EXPECT_FALSE(Process::EnumerateByBundleName(nullptr, Collect, nullptr));
    EXPECT_FALSE(Process::EnumerateByBundleName("Fixture.app", nullptr, nullptr));

    // With false the text is a path: the bundle or a folder inside it matches, but a longer
    // sibling name or a bare name does not. With true it is a bundle name, compared whole and
    // without regard to case.
    EXPECT_TRUE(Process::IsRunningByBundlePath(bundle.c_str(), false));
    EXPECT_TRUE(Process::IsRunningByBundlePath((bundle + "/Contents/MacOS").c_str(), false));
    EXPECT_FALSE(Process::IsRunningByBundlePath((bundle + ".old").c_str(), false));
    EXPECT_FALSE(Process::IsRunningByBundlePath("Fixture.app", false));
    EXPECT_TRUE(Process::IsRunningByBundlePath("FIXTURE.app", true));
    EXPECT_FALSE(Process::IsRunningByBundlePath("Fixt", true));
    EXPECT_FALSE(Process::IsRunningByBundlePath(nullptr, true));

    // The child must be gone from the process table, not just signalled, before the last lookup
    // can be expected to fail.
    kill(pid, SIGKILL);
    Process::StopMonitor(&result);
    EXPECT_TRUE(WaitUntilGone(pid));
    EXPECT_FALSE(Process::IsRunningByBundlePath(bundle.c_str(), false));
}

TEST(ProcessFind, TheRunningProgramFindsItself) {
    // Outside a bundle, a program is found by its executable's name; the
    // folder it lies in is no bundle.
    std::string own = std::filesystem::canonical("/proc/self/exe").string();
    Found found;
    // The upper-case name matches without regard to case. It is tied to the test program's file
    // name, kv_core_tests.
    ASSERT_TRUE(Process::EnumerateByBundleName("KV_CORE_TESTS", Collect, &found));
    EXPECT_NE(std::find(found.pids.begin(), found.pids.end(), Process::GetId()), found.pids.end());
    EXPECT_TRUE(Process::IsRunningByBundlePath(own.c_str(), false));
    // Another name in the program's own folder must not match, so sharing the folder is not
    // enough.
    std::string folder = own.substr(0, own.find_last_of('/'));
    EXPECT_FALSE(Process::IsRunningByBundlePath((folder + "/Other.app").c_str(), false));
}

TEST(ProcessArguments, TheOwnListSkipsTheLaunchersSerialNumber) {
    Process::ArgumentList list({"/opt/Setup.app/Contents/MacOS/Setup", "-psn_0_1234567", "--elevated", ""});
    // Four arguments go in and three remain: the -psn_ one is dropped, the empty one at the end is
    // kept.
    ASSERT_EQ(list.Count(), 3);
    EXPECT_STREQ(list[0], "/opt/Setup.app/Contents/MacOS/Setup");
    EXPECT_STREQ(list[1], "--elevated");
    EXPECT_STREQ(list[2], "");
    EXPECT_STREQ(list.Arguments()[1], "--elevated");

    // Without a given list, the arguments are those this test program was started with.
    Process::ArgumentList own;
    ASSERT_GE(own.Count(), 1);
    EXPECT_NE(strstr(own[0], "kv_core_tests"), nullptr);
}

TEST(ProcessFacts, IdNameAndStartTimeComeFromTheProcessTable) {
    EXPECT_EQ(Process::GetId(), getpid());
    EXPECT_EQ(Process::IsRoot(), geteuid() == 0);
    Time::Timestamp started = Process::GetStartTime(Process::GetId());
    EXPECT_GT(started, 0);
    EXPECT_LE(started, Time::Now());
    EXPECT_TRUE(Process::Exists(Process::GetId()));

    char name[64];
    ASSERT_TRUE(Process::GetName(Process::GetId(), name, sizeof(name)));
    EXPECT_STREQ(name, "kv_core_tests");
    // Three characters and the terminator fit, so the name is cut and the call still succeeds. No
    // buffer at all is accepted too.
    char small[4];
    ASSERT_TRUE(Process::GetName(Process::GetId(), small, sizeof(small)));
    EXPECT_STREQ(small, "kv_");
    EXPECT_TRUE(Process::GetName(Process::GetId(), nullptr, 0));

    // This is 1073741808, far above the highest process id Linux hands out (4194304), so no
    // process can have it. The start time 0 then stands for an unknown process.
    const int32_t unknown = 0x3ffffff0;
    EXPECT_FALSE(Process::Exists(unknown));
    EXPECT_EQ(Process::GetStartTime(unknown), 0);
    EXPECT_FALSE(Process::GetName(unknown, name, sizeof(name)));
    EXPECT_FALSE(Process::Exists(-1));
}
