// The platform pieces of crash handling: bundle executables, trusted program
// launch, alternate signal stacks and the debugger trap.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/AlternateStack.h"
#include "platform/BundleExecutable.h"
#include "platform/Debugger.h"
#include "platform/TrustedLaunch.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvanta;

TEST(BundleExecutable, NamedAfterTheBundle) {
    const struct {
        const char* bundle;
        const char* expected;  // null: refused
    } cases[] = {
        {"/a/Error Reporter.app", "/a/Error Reporter.app/Contents/MacOS/Error Reporter"},
        {"/a/Setup.app/", "/a/Setup.app/Contents/MacOS/Setup"},
        {"Rel.app", "Rel.app/Contents/MacOS/Rel"},
        {"/a/.app", nullptr},
        {"/a/Setup", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        char path[128];
        EXPECT_EQ(Platform::BundleExecutablePath(c.bundle, path, sizeof(path)), c.expected != nullptr)
            << c.bundle;
        if (c.expected != nullptr) {
            EXPECT_STREQ(path, c.expected);
        }
    }
    char tiny[8];
    EXPECT_FALSE(Platform::BundleExecutablePath("/a/Setup.app", tiny, sizeof(tiny)));
}

// Waits for the child and answers its exit status, -1 when it did not exit.
int ExitStatus(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TrustedLaunch, OnlyPrivateRegularFilesOfRootOrTheUserRun) {
    KvTest::TempDir temp;
    const fs::path program = temp.Path() / "report";
    const fs::path output = temp.Path() / "out";
    std::ofstream(program) << "#!/bin/sh\necho \"$0|$1|$2\" > '" << output.string() << "'\n";
    fs::permissions(program, fs::perms(0755));
    // A script runs through its interpreter, with the one argument.
    pid_t child = Platform::LaunchTrustedProgram(program.c_str(), "/x/report one.txt");
    ASSERT_GT(child, 0);
    EXPECT_EQ(ExitStatus(child), 0);
    std::string line;
    std::getline(std::ifstream(output), line);
    // $0 names the descriptor the script was read through, never the path.
    EXPECT_TRUE(line.ends_with("|/x/report one.txt|")) << line;
    EXPECT_EQ(line.find(program.string()), std::string::npos) << line;

    const struct {
        fs::perms mode;
        bool trusted;
    } cases[] = {
        {fs::perms(0755), true}, {fs::perms(0700), true}, {fs::perms(0775), false}, {fs::perms(0757), false}};
    for (const auto& c : cases) {
        fs::permissions(program, c.mode);
        const int descriptor = open(program.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        EXPECT_EQ(Platform::IsTrustedProgramFile(descriptor), c.trusted) << int(c.mode);
        close(descriptor);
    }
    EXPECT_EQ(Platform::LaunchTrustedProgram(program.c_str(), "x"), -1);  // 0757 from the last case
    const int folder = open(temp.Path().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(Platform::IsTrustedProgramFile(folder));
    close(folder);
    EXPECT_EQ(Platform::LaunchTrustedProgram((temp.Path() / "missing").c_str(), "x"), -1);
    EXPECT_EQ(Platform::LaunchTrustedProgram("", "x"), -1);

    // A binary runs with exactly the one argument.
    child = Platform::LaunchTrustedProgram("/bin/sh", "-c");
    ASSERT_GT(child, 0);
    EXPECT_EQ(ExitStatus(child), 2);  // "-c" without a command
}

TEST(AlternateStack, EachThreadGetsItsOwnAndGivesItBack) {
    std::thread worker([] {
        stack_t before{};
        sigaltstack(nullptr, &before);
        const bool hadOne = !(before.ss_flags & SS_DISABLE);
        {
            Platform::AlternateStackScope scope;
            stack_t during{};
            sigaltstack(nullptr, &during);
            EXPECT_FALSE(during.ss_flags & SS_DISABLE);
            EXPECT_GE(during.ss_size, size_t(MINSIGSTKSZ));
        }
        stack_t after{};
        sigaltstack(nullptr, &after);
        EXPECT_EQ(!(after.ss_flags & SS_DISABLE), hadOne);
        if (hadOne) {
            EXPECT_EQ(after.ss_sp, before.ss_sp);  // another's stack is left alone
        }
    });
    worker.join();
}

TEST(Debugger, NoTracerUnderTest) {
    EXPECT_FALSE(Platform::IsDebuggerAttached());
    Platform::Debugger();  // does nothing without a debugger
}

}  // namespace
