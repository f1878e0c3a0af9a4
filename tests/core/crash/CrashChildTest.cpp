// Crashes of a real child program: the child is copied into a temporary
// bundle beside a fake "Error Reporter" and made to fault; the parent checks
// how it ended, the one report in the "Errors" folder and what the reporter
// was given.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/PlatformTesting.h"
#include "platform/SpecialFolders.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

// Crashes a separate program in chosen ways and judges it from outside by its wait status, its
// report files and the log of a fake reporter. SetUp lays out a small installation in a temporary
// folder, with the same binary copied in as the crashing program and as the reporter. Run starts
// the child with a prepared environment and returns when the child and the reporter it started are
// both gone. Reports and the reporter's log may be read only after that, since the reporter can
// outlive the child. CheckSingleReport then holds the checks that the ordinary crash tests share.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Puts the special folders back under "/" however the test ends.
class FolderRootGuard {
public:
    // Run gives the child the same root in its environment, so a setting stored by the parent
    // under this guard is one the child can find.
    explicit FolderRootGuard(const std::string& root) {
        Korvanta::Platform::SetFolderRootForTesting(root.c_str());
    }
    ~FolderRootGuard() { Korvanta::Platform::SetFolderRootForTesting(nullptr); }
    FolderRootGuard(const FolderRootGuard&) = delete;
    FolderRootGuard& operator=(const FolderRootGuard&) = delete;
};

// Binary mode keeps the report's "\r\n" as written. A missing file reads as an empty string, so a
// comparison with expected text fails instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CrashChildTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer holds back asynchronous signals until the thread
        // calls into the C library, so a thread spinning in its own code never
        // parks for the crawl, and it takes the faults for itself.
        GTEST_SKIP() << "crash children do not run under ThreadSanitizer";
#endif
        m_folder = m_temp.Path() / "Tovrisk";
        m_executable = m_folder / "Crash.app/Contents/MacOS/Crash";
        m_reporter =
            m_folder / "Aldermoor.app/Contents/Resources/Error Reporter.app/Contents/MacOS/Error Reporter";
        InstallCopy(m_executable);
        InstallCopy(m_reporter);
        m_reporterLog = m_temp.Path() / "reporter.log";
        m_folderRoot = m_temp.Path() / "root";
        // The child's special folders start out empty, so the settings of whoever runs the tests
        // do not reach it.
        fs::create_directories(m_folderRoot);
    }

    static void InstallCopy(const fs::path& target) {
        fs::create_directories(target.parent_path());
        fs::copy_file(KV_CRASH_CHILD_PATH, target);
        // The mode matters for the reporter: it is not started when others may write to it, as a
        // later test shows with 0777.
        fs::permissions(target, fs::perms(0755));
    }

    // Runs the child until it and every process holding its end of the pipe
    // (the reporter it starts) have ended; answers its wait status.
    int Run(const std::string& mode, const char* fixedTime = nullptr) {
        int pipe[2];
        // Both ends close on exec, so the child does not inherit the read end; the write end is
        // let through below.
        EXPECT_EQ(pipe2(pipe, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 onto itself clears close-on-exec for the child alone.
        posix_spawn_file_actions_adddup2(&actions, pipe[1], pipe[1]);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // These two are replaced further down. Leaving the old entries in would give the child
            // two values for one name. The counts 13 and 3 include the "=", so a longer name with
            // the same start is kept.
            if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*entry, "TZ=", 3) != 0) {
                environment.emplace_back(*entry);
            }
        }
        // The child's own handlers must see the faults, not AddressSanitizer's,
        // and run on the alternate stacks the child made, not on ones it gives.
        environment.emplace_back(
            "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:"
            "allow_user_segv_handler=1:use_sigaltstack=0:detect_leaks=0");
        // Report names contain the time, so a fixed zone makes them predictable.
        environment.emplace_back("TZ=UTC");
        environment.emplace_back("KV_FAKE_REPORTER_LOG=" + m_reporterLog.string());
        environment.emplace_back("KV_CRASH_FOLDER_ROOT=" + m_folderRoot.string());
        if (fixedTime != nullptr) {
            environment.emplace_back(std::string("KV_CRASH_FIXED_TIME=") + fixedTime);
        }
        // The pointers are taken when the list is complete, because a growing vector moves its
        // strings and would leave earlier pointers dangling.
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        // argv wants writable characters, so the path and the mode are copied into strings that
        // live until the spawn is done.
        std::string path = m_executable.string();
        std::string argument = mode;
        char* argv[] = {path.data(), argument.data(), nullptr};
        pid_t child = -1;
        const int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent's own write end has to go, or the loop below would never see the end of the
        // pipe.
        close(pipe[1]);
        // Stays -1 when the spawn fails. On Linux that value reads as neither an exit nor a
        // signal, so the callers' status checks fail.
        int status = -1;
        if (spawned == 0) {
            // A signal can interrupt the wait without the child having ended, so EINTR means
            // trying again.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            for (;;) {
                char byte;
                // The bytes themselves do not matter. A read of 0 means that the last holder of
                // the write end has closed it, and that may be the reporter, some time after the
                // child.
                const ssize_t n = read(pipe[0], &byte, 1);
                if (n == 0 || (n < 0 && errno != EINTR)) {
                    break;
                }
            }
        }
        close(pipe[0]);
        return status;
    }

    std::vector<fs::path> Reports() const {
        std::vector<fs::path> reports;
        const fs::path errors = m_folder / "Errors";
        // A child that wrote nothing may not have made the folder, and that counts as no reports.
        if (fs::is_directory(errors)) {
            for (const auto& entry : fs::directory_iterator(errors)) {
                if (entry.path().extension() == ".txt") {
                    reports.push_back(entry.path());
                }
            }
        }
        return reports;
    }

    // The one report; checks its header, frames and module lines.
    std::string CheckSingleReport(const std::string& description, const char* crashedFunction,
                                  bool mainListed = true) {
        const std::vector<fs::path> reports = Reports();
        EXPECT_EQ(reports.size(), 1u);
        // EXPECT_EQ does not stop the function, and reports[0] below needs an entry.
        if (reports.size() != 1) {
            return "";
        }
        struct stat info {};
        EXPECT_EQ(stat((m_folder / "Errors").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(stat(reports[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_THAT(reports[0].filename().string(), ::testing::EndsWith(" Error.txt"));
        const std::string report = ReadFile(reports[0]);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the report begins with this text.
        EXPECT_EQ(report.rfind(std::string(78, '=') + "\r\nKorvanta Setup: Release (build 4242)\r\n\r\n", 0),
                  0u);
        EXPECT_THAT(report, HasSubstr("App:      Crash.app\r\n"));
        EXPECT_THAT(report, HasSubstr("This application has encountered a critical error:\r\n\r\n"
                                      "ERROR #1 (0x13370001) Fatal Exception\r\n"));
        EXPECT_THAT(report, HasSubstr("Program:\t" + (m_folder / "Crash.app").string() + "\r\n"));
        // The description has to follow the heading directly, so callers may pass just its first
        // part.
        EXPECT_THAT(report, HasSubstr("Exception:\tshort exception\r\n\r\n" + description));
        EXPECT_THAT(report, HasSubstr("Crashed Thread:\t0x"));
        EXPECT_THAT(report,
                    HasSubstr("Project: 19150011\r\nBuild: 4242\r\nProject Name: Korvanta Setup\r\n"));
        EXPECT_THAT(report, HasSubstr("    x86 Registers\r\n"));
        EXPECT_THAT(report, HasSubstr("      rip = "));
        EXPECT_THAT(report, HasSubstr("    Stack Trace (Manual)\r\n"));
        // The space before and the plus after pin the whole symbol name; a longer name containing
        // it would not match.
        EXPECT_THAT(report, HasSubstr(std::string(" ") + crashedFunction + "+"));
        if (mainListed) {
            EXPECT_THAT(report, HasSubstr(" main+"));
        }
        EXPECT_THAT(report, HasSubstr("    Loaded Modules\r\n"));
        EXPECT_THAT(report, HasSubstr("\"" + m_executable.string() + "\" \"\" 0 {"));
        EXPECT_THAT(report, HasSubstr("Code: 16 bytes starting at (EIP = "));
        EXPECT_THAT(report, HasSubstr("Stack: 1024 bytes starting at (ESP = "));
        // The reporter got the report's path, and only that.
        EXPECT_EQ(ReadFile(m_reporterLog), "1\n" + reports[0].string() + "\n");
        return report;
    }

    // gtest makes a new fixture object for each test, so no test sees another's installation or
    // reports.
    KvTest::TempDir m_temp;
    fs::path m_folder;
    fs::path m_executable;
    fs::path m_reporter;
    fs::path m_reporterLog;
    fs::path m_folderRoot;
};

TEST_F(CrashChildTest, EachFaultEndsWithOneReportAndTheReporter) {
    struct Case {
        const char* mode;
        const char* description;  // a prefix of the exception's description
        const char* function;
        bool mainListed;  // main lies within the 50 frames listed
    };
    // In the plain overflow the recursive calls fill the 50 listed frames and main is pushed out.
    // In the two thread cases the overflow happens off the main thread, so main is still expected
    // in the report.
    const Case cases[] = {
        {"null", "EXC_BAD_ACCESS KERN_INVALID_ADDRESS 00000001 00000000", "CrashWriteTo", true},
        {"readonly", "EXC_BAD_ACCESS KERN_PROTECTION_FAILURE 00000002 ", "CrashWriteTo", true},
        {"illegal", "EXC_BAD_INSTRUCTION EXC_I386_INVOP", "CrashIllegalInstruction", true},
        {"divide", "EXC_ARITHMETIC EXC_I386_DIV", "CrashDivideByZero", true},
        {"overflow", "EXC_BAD_ACCESS ", "CrashStackOverflow", false},
        {"thread-overflow", "EXC_BAD_ACCESS ", "CrashStackOverflow", true},
        {"library-thread-overflow", "EXC_BAD_ACCESS ", "CrashStackOverflow", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The cases share one installation, so the traces of the last run must go first; otherwise
        // the second case would find two reports.
        fs::remove_all(m_folder / "Errors");
        fs::remove(m_reporterLog);
        const int status = Run(c.mode);
        // The crash handler ends the process with exit code 1, so a death by signal here means
        // that the fault got past it.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        CheckSingleReport(c.description, c.function, c.mainListed);
    }
}

TEST_F(CrashChildTest, ParkedThreadsAreListedWithTheirFrames) {
    const int status = Run("parked");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string report = CheckSingleReport("EXC_BAD_ACCESS", "CrashWriteTo");
    // The main thread and three parked ones; the handler thread lists itself out.
    EXPECT_THAT(report, HasSubstr("Showing 4/4 threads...\r\n"));
    EXPECT_THAT(report, HasSubstr("Thread 4/4 (ID: "));
    size_t parked = 0;
    // Counts one match per parked thread. Resuming one character after a match keeps the same one
    // from being counted twice.
    for (size_t at = report.find(" ParkedThreadBody+"); at != std::string::npos;
         at = report.find(" ParkedThreadBody+", at + 1)) {
        ++parked;
    }
    EXPECT_EQ(parked, 3u);
}

TEST_F(CrashChildTest, TwoThreadsCrashingAtOnceWriteOneReport) {
    const int status = Run("racing");
    // Whichever thread loses the race must not add a report of its own, nor keep the process from
    // ending normally.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string report = CheckSingleReport("EXC_BAD_ACCESS", "CrashWriteTo");
    EXPECT_THAT(report, HasSubstr(" RacingCrashBody+"));
}

TEST_F(CrashChildTest, TheDisableFlagLeavesFaultsToTheSystem) {
    {
        // The setting goes to the child's folder root. The guard's block ends before the run, so
        // the parent's own root is back by then.
        FolderRootGuard root(m_folderRoot.string());
        ASSERT_TRUE(Korvanta::Platform::SetUserDefault("DisableExceptionHandler", "YES"));
    }
    const int status = Run("null");
    // With the handler off, the fault keeps its default effect and the signal itself ends the
    // child, leaving neither report nor reporter log.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(Reports().empty());
    EXPECT_FALSE(fs::exists(m_reporterLog));
}

TEST_F(CrashChildTest, AReporterOthersCouldHaveChangedIsNotStarted) {
    // Write permission for group and others is what disqualifies the reporter. The report must
    // still be written and the exit code must not change.
    fs::permissions(m_reporter, fs::perms(0777));
    const int status = Run("null");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_FALSE(fs::exists(m_reporterLog));
}

TEST_F(CrashChildTest, WithoutAReporterBundleNothingIsStarted) {
    // Takes the reporter away together with its bundle; a crash must still leave its report.
    fs::remove_all(m_folder / "Aldermoor.app");
    const int status = Run("null");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_FALSE(fs::exists(m_reporterLog));
}

TEST_F(CrashChildTest, TwoCrashesInOneSecondKeepBothReports) {
    // The child's clock stands still at 2009-02-13 23:31:30 UTC, where an
    // earlier crash of the same second left its report.
    fs::create_directories(m_folder / "Errors");
    // The mode given to a new folder depends on the umask, so it is set to the 0700 that the other
    // tests expect of the child's own folder.
    fs::permissions(m_folder / "Errors", fs::perms(0700));
    const fs::path earlier = m_folder / "Errors" / "2009-02-13 23.31.30 Error.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // child starts.
    std::ofstream(earlier) << "earlier report";
    const int status = Run("null", "1234567890");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(Reports().size(), 2u);
    EXPECT_EQ(ReadFile(earlier), "earlier report");
    // The taken name is kept and the new report gets a " 2" before the extension; the reporter
    // must be handed this path, not the earlier one.
    const fs::path second = m_folder / "Errors" / "2009-02-13 23.31.30 Error 2.txt";
    EXPECT_THAT(ReadFile(second), HasSubstr("Time:     2009-02-13 23.31.30\r\n"));
    EXPECT_EQ(ReadFile(m_reporterLog), "1\n" + second.string() + "\n");
}

TEST_F(CrashChildTest, AReportIsNeverWrittenThroughALink) {
    fs::create_directories(m_folder / "Errors");
    const fs::path target = m_temp.Path() / "elsewhere.txt";
    std::ofstream(target) << "not a report";
    // The link occupies the very name the report would get at the fixed time. Following it would
    // overwrite the target, so the child has to treat the name as taken and move on to "Error 2".
    fs::create_symlink(target, m_folder / "Errors" / "2009-02-13 23.31.30 Error.txt");
    const int status = Run("null", "1234567890");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(ReadFile(target), "not a report");
    EXPECT_TRUE(fs::exists(m_folder / "Errors" / "2009-02-13 23.31.30 Error 2.txt"));
}

}  // namespace
