// Assertions: the line on stderr and in "Errors/Assert.log", the abort, one
// check at a time, and source-root prefixes.
#include "core/crash/Assert.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/CoreTesting.h"
#include "platform/Bundle.h"
#include "platform/PlatformTesting.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvanta::Debug;

// Checks failed assertions from both sides of the abort. The death tests let a child process fail
// a check, then the parent reads the log that the child left in a temporary folder. The
// concurrency test cannot abort, so it swaps in a handler that returns, and this guard puts the
// previous one back when the test ends. That handler and its test talk through the global atomics,
// which fix the order in which two threads reach their checks. The last test covers the shortening
// of source paths by registered roots.
class HandlerGuard {
public:
    explicit HandlerGuard(AssertHandler handler) : m_previous(SetAssertHandler(handler)) {}
    ~HandlerGuard() { SetAssertHandler(m_previous); }
    HandlerGuard(const HandlerGuard&) = delete;
    HandlerGuard& operator=(const HandlerGuard&) = delete;

private:
    AssertHandler m_previous;
};

TEST(AssertDeathTest, FailedCheckIsLoggedAndAborts) {
    KvTest::TempDir temp;
    // Nothing is created at this path; it serves to place "Errors" beside Setup.app, in the
    // temporary folder.
    const fs::path executable = temp.Path() / "Setup.app/Contents/MacOS/Setup";
    EXPECT_DEATH(
        {
            Korvanta::Platform::SetExecutablePathForTesting(executable.c_str());
            Assert("count > 0", "no items", "core\\items\\List.cpp", 42);
        },
        "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  core/items/List.cpp\\(42\\) : "
        "Assertion failed: count > 0  \"no items\"\n");
    const fs::path log = temp.Path() / "Errors/Assert.log";
    struct stat info {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits too, so the log must be exactly readable and
    // writable by its owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((temp.Path() / "Errors").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // The time stamp varies, so the comparison starts after it. The backslashes given to Assert
    // must have become slashes.
    EXPECT_THAT(text.str(), ::testing::EndsWith(
                                "  core/items/List.cpp(42) : Assertion failed: count > 0  \"no items\"\n"));

    // A second failure appends.
    EXPECT_DEATH(
        {
            Korvanta::Platform::SetExecutablePathForTesting(executable.c_str());
            AssertNoMessage("ready", "b.cpp", 7);
        },
        "b.cpp\\(7\\) : Assertion failed: ready  \"\"");
    std::ifstream again(log);
    std::stringstream both;
    both << again.rdbuf();
    // The first line must still be there, which shows that the log was not truncated.
    EXPECT_THAT(both.str(), ::testing::HasSubstr("List.cpp(42)"));
    EXPECT_THAT(both.str(), ::testing::HasSubstr("b.cpp(7)"));
}

TEST(AssertDeathTest, ALinkedErrorsFolderIsNotWrittenThrough) {
    KvTest::TempDir temp;
    const fs::path executable = temp.Path() / "Setup.app/Contents/MacOS/Setup";
    const fs::path elsewhere = temp.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, temp.Path() / "Errors");
    EXPECT_DEATH(
        {
            Korvanta::Platform::SetExecutablePathForTesting(executable.c_str());
            Assert("linked", "", "c.cpp", 3);
        },
        "c.cpp\\(3\\) : Assertion failed: linked");
    // Neither may the line land in the link's target, nor may the link be replaced by a real
    // folder.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(temp.Path() / "Errors"));
    // Like a crash report, the line goes into the bundle's folder instead.
    std::ifstream in(temp.Path() / "Assert.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THAT(text.str(), ::testing::HasSubstr("c.cpp(3) : Assertion failed: linked"));
}

TEST(AssertDeathTest, FatalPrintsAndAborts) {
    EXPECT_DEATH(Fatal("stopping here\n"), "stopping here");
}

std::atomic<int> g_calls{0};
std::atomic<bool> g_inHandler{false};
std::atomic<bool> g_release{false};
std::atomic<int> g_nestedCalls{0};

// The first call reports that it is inside and stays there until released, which keeps the first
// check open for as long as the test needs. Later calls return at once.
void SlowHandler(const char*, const char* message, const char*, int32_t) {
    const int call = ++g_calls;
    if (call == 1) {
        g_inHandler = true;
        while (!g_release) {
            std::this_thread::yield();
        }
        // A check failing inside the handler on its own thread is dropped.
        Assert("nested", "", "n.cpp", 1);
    }
    if (std::string(message) == "nested") {
        ++g_nestedCalls;
    }
}

TEST(AssertConcurrency, ASecondThreadWaitsForTheFirstCheck) {
    // Without a handler that returns, the first Assert would abort the test program.
    HandlerGuard guard(SlowHandler);
    g_calls = 0;
    g_inHandler = false;
    g_release = false;
    std::thread first([] { Assert("a", "first", "a.cpp", 1); });
    // The second thread may start only when the first is inside the handler, or it could win the
    // race and become the first.
    while (!g_inHandler) {
        std::this_thread::yield();
    }
    std::atomic<bool> secondDone{false};
    std::thread second([&] {
        Assert("b", "second", "b.cpp", 2);
        secondDone = true;
    });
    // Waiting for the count proves that the second thread has reached its check; otherwise
    // secondDone could be false merely because the thread had not run yet.
    while (WaitingAssertions() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(secondDone);
    EXPECT_EQ(g_calls, 1);
    // Must precede the joins, as the first thread spins until it sees this.
    g_release = true;
    first.join();
    second.join();
    EXPECT_TRUE(secondDone);
    // One call for "a" and one for "b"; a nested check that got through would make it three.
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(g_nestedCalls, 0);
    EXPECT_EQ(WaitingAssertions(), 0u);
}

TEST(AssertSourceRoots, PrefixesAreLeftOut) {
    struct Clear {
        // Registered roots outlive the test body, so they are cleared on the way out, also after a
        // failed check.
        ~Clear() { ClearSourceRootsForTesting(); }
    } clear;
    char out[256];
    ShortenSourcePath("C:\\build\\src\\core\\a.cpp", out, sizeof(out));
    EXPECT_STREQ(out, "C:/build/src/core/a.cpp");  // nothing registered
    AddSourceRoot("src\\core", "/Work/Tree/src/core");
    AddSourceRoot("other", "/Work/Tree/src/core");  // the path does not end with it
    // The case differs from the registered root, and it must still match: "/work/tree/" goes and
    // "src/core" stays.
    ShortenSourcePath("/work/tree/src/core/a.cpp", out, sizeof(out));
    EXPECT_STREQ(out, "src/core/a.cpp");
    ShortenSourcePath("/elsewhere/a.cpp", out, sizeof(out));
    EXPECT_STREQ(out, "/elsewhere/a.cpp");
    // The pool takes no prefix that does not fit in what is left of it.
    ClearSourceRootsForTesting();
    // The root is 203 characters long, so six of them ask for 1218. Whatever no longer fits must
    // leave the earlier entries usable.
    const std::string longRoot = "/" + std::string(200, 'r') + "/s";
    for (int i = 0; i < 6; ++i) {
        AddSourceRoot("s", longRoot.c_str());
    }
    ShortenSourcePath((longRoot + "/x.cpp").c_str(), out, sizeof(out));
    EXPECT_STREQ(out, "s/x.cpp");
}

}  // namespace
