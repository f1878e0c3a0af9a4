// The demangler child on its pseudo terminal: names demangled a line at a time,
// unsuitable names left alone, a killed child reaped and replaced; and the
// terminal's line exchange itself with other programs.
#include "core/symbols/Demangler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "core/symbols/PseudoTerminal.h"
#include "core/symbols/SymbolLookup.h"
#include "tests/support/TempDir.h"

namespace KvSymbolsTest {

// The external linkage and the namespace give the function the mangled name that the lookup below
// falls back to.
__attribute__((noinline)) int DemangledTarget(int value) {
    return value * 17 + 1;
}

}  // namespace KvSymbolsTest

namespace System_StackCrawl {
namespace {

void RequireDemangler() {
    if (access(kDemanglerPath, X_OK) != 0) {
        GTEST_SKIP() << kDemanglerPath << " is not installed";
    }
}

// A child already waited for is unknown to waitpid, which then fails with ECHILD. WNOHANG makes a
// child that still runs give 0, and so false, instead of blocking. A child that has ended but was
// not reaped also gives false, because this call is then the one that reaps it.
bool Reaped(int child) {
    errno = 0;
    return waitpid(child, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(Demangler, DemanglesOneNamePerLine) {
    RequireDemangler();
    char out[256];
    ASSERT_TRUE(Demangle("_ZN3foo3barEi", out, sizeof(out)));
    EXPECT_STREQ(out, "foo::bar(int)");
    ASSERT_TRUE(Demangle("_ZNK3Foo6lengthEv", out, sizeof(out)));
    EXPECT_STREQ(out, "Foo::length() const");
    ASSERT_TRUE(Demangle("plain_c_name", out, sizeof(out)));
    EXPECT_STREQ(out, "plain_c_name");
    // A cut result still counts as success: 8 bytes hold "foo::ba" and the terminator.
    ASSERT_TRUE(Demangle("_ZN3foo3barEi", out, 8));
    EXPECT_STREQ(out, "foo::ba");
    const int child = DemanglerProcessId();
    EXPECT_GT(child, 0);

    // Names that would not stay one line on the terminal keep their form
    // and leave the child alone.
    const std::string tooLong = "_Z" + std::string(4100, 'a');
    // The literal with \x03 is split because the "c" behind it would otherwise be read as another
    // hex digit.
    for (const std::string& name :
         {std::string("two words"), std::string("line\nbreak"), std::string("tab\there"),
          std::string("ctrl\x03"
                      "c"),
          std::string("\xc3\xa9t\xc3\xa9"), tooLong, std::string()}) {
        EXPECT_FALSE(Demangle(name.c_str(), out, sizeof(out)));
        // A refused name is still copied to the output, cut to 255 characters here.
        EXPECT_EQ(std::string(out), name.substr(0, sizeof(out) - 1));
    }
    EXPECT_FALSE(Demangle(nullptr, out, sizeof(out)));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(DemanglerProcessId(), child);
    // A refused name that had reached the child would leave an answer waiting, and this lookup
    // would read that one instead of its own.
    ASSERT_TRUE(Demangle("_ZN3foo3barEi", out, sizeof(out)));
    EXPECT_STREQ(out, "foo::bar(int)");
    StopDemangler();
    EXPECT_EQ(DemanglerProcessId(), -1);
    EXPECT_TRUE(Reaped(child));
}

TEST(Demangler, AKilledChildCostsOneLookupAndIsReaped) {
    RequireDemangler();
    const auto address = reinterpret_cast<uint64_t>(&KvSymbolsTest::DemangledTarget);
    char symbol[256];
    SymbolicateAddress(address, symbol, sizeof(symbol), nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(symbol, "KvSymbolsTest::DemangledTarget(int)");
    const int first = DemanglerProcessId();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);

    // This lookup meets the dead child, so it falls back to the mangled name and drops the child.
    // The next lookup starts a new one.
    SymbolicateAddress(address, symbol, sizeof(symbol), nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(symbol, "_ZN13KvSymbolsTest15DemangledTargetEi");
    EXPECT_EQ(DemanglerProcessId(), -1);
    // The killed child would stay a zombie until somebody waits for it, so the failed lookup has
    // to reap it.
    EXPECT_TRUE(Reaped(first));

    SymbolicateAddress(address, symbol, sizeof(symbol), nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(symbol, "KvSymbolsTest::DemangledTarget(int)");
    const int second = DemanglerProcessId();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    StopDemangler();
    EXPECT_TRUE(Reaped(second));
}

// Waits until the child ends and reaps it, so its id must not be used afterwards. A child ended by
// a signal gives -1.
int ExitStatus(int child) {
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PseudoTerminal, RunsAProgramWithoutEchoOrNewlineTranslation) {
    int child = -1;
    const int master = CreatePseudoTTY("/bin/cat", nullptr, nullptr, nullptr, nullptr, &child);
    ASSERT_GE(master, 0);
    // The flag keeps the master side from being inherited by programs started later.
    EXPECT_TRUE(fcntl(master, F_GETFD) & FD_CLOEXEC);
    ASSERT_TRUE(WriteLine(master, "first\n"));
    // Both lines are sent before the first is read, so a ReadLine that took more than one line
    // would lose the second.
    ASSERT_TRUE(WriteLine(master, "second\n"));
    char line[64];
    bool complete = false;
    ASSERT_TRUE(ReadLine(master, line, sizeof(line), &complete));
    EXPECT_STREQ(line, "first\n");  // neither echoed nor "\r\n"
    EXPECT_TRUE(complete);
    ASSERT_TRUE(ReadLine(master, line, sizeof(line)));
    EXPECT_STREQ(line, "second\n");
    ClosePseudoTTY(master, child);
    EXPECT_TRUE(Reaped(child));

    // Up to four arguments; a null one ends the list.
    const int echo = CreatePseudoTTY("/bin/echo", "a", "b", nullptr, "d", &child);
    ASSERT_GE(echo, 0);
    ASSERT_TRUE(ReadLine(echo, line, sizeof(line)));
    EXPECT_STREQ(line, "a b\n");
    EXPECT_EQ(ExitStatus(child), 0);
    // ExitStatus has already reaped the child, so -1 is passed in place of its id.
    ClosePseudoTTY(echo, -1);

    // A line longer than size - 2 characters is cut and said to be so.
    const int longer = CreatePseudoTTY("/bin/echo", "0123456789abcdef", nullptr, nullptr, nullptr, &child);
    ASSERT_GE(longer, 0);
    // Of the 12 bytes, 10 take characters and the last two the newline and the terminator, so even
    // a cut line ends in a newline.
    ASSERT_TRUE(ReadLine(longer, line, 12, &complete));
    EXPECT_STREQ(line, "0123456789\n");
    EXPECT_FALSE(complete);
    ClosePseudoTTY(longer, child);
}

TEST(PseudoTerminal, RefusesWhatItCannotRun) {
    EXPECT_EQ(CreatePseudoTTY("/nonexistent/program", nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(CreatePseudoTTY("/tmp", nullptr, nullptr, nullptr, nullptr), -1);  // not a regular file
    EXPECT_EQ(CreatePseudoTTY(nullptr, nullptr, nullptr, nullptr, nullptr), -1);

    // A regular file that cannot be executed: the child ends with 127 and
    // the line exchange fails.
    KvTest::TempDir dir;
    const std::string path = dir / "not-a-program";
    std::ofstream(path) << "just text\n";
    // Without any execute bit the exec fails for every user, root included.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    int child = -1;
    const int master = CreatePseudoTTY(path.c_str(), nullptr, nullptr, nullptr, nullptr, &child);
    // The exec fails in the child, after the terminal was made, so the caller still gets a
    // descriptor and learns of the failure later.
    ASSERT_GE(master, 0);
    EXPECT_EQ(ExitStatus(child), 127);
    char line[16] = "x";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadLine(master, line, sizeof(line)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "System_StackCrawl::ReadLine: *** unable to read from file descriptor\n");
    // A failed read leaves a bare newline, so the old "x" cannot be taken for an answer.
    EXPECT_STREQ(line, "\n");
    ClosePseudoTTY(master, -1);
}

TEST(PseudoTerminal, ReadLineAndWriteLineReportBrokenExchanges) {
    int pipes[2];
    ASSERT_EQ(pipe2(pipes, O_CLOEXEC), 0);
    // The 7 bytes include the zero byte in the middle and leave out the literal's own terminator.
    ASSERT_EQ(write(pipes[1], "ok\nab\0c", 7), 7);
    char line[16];
    ASSERT_TRUE(ReadLine(pipes[0], line, sizeof(line)));
    EXPECT_STREQ(line, "ok\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadLine(pipes[0], line, sizeof(line)));  // a zero byte
    EXPECT_STREQ(line, "\n");
    // With the write end closed the next read meets the end of the data; otherwise it would wait
    // for more after "c".
    close(pipes[1]);
    EXPECT_FALSE(ReadLine(pipes[0], line, sizeof(line)));  // "c", then the end
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unable to read"), std::string::npos);
    close(pipes[0]);

    // A descriptor opened for reading makes the write fail at once.
    const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteLine(readOnly, "text\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "System_StackCrawl::WriteLine: *** unable to write to file descriptor\n");
    close(readOnly);
}

}  // namespace
}  // namespace System_StackCrawl
