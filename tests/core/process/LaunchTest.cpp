// Launching the test child as a task, as an application bundle and
// elevated through a fake elevator: arguments arrive as a vector, errors
// land in the result record, and every child is reaped.
#include "core/process/Process.h"
#include "tests/core/process/ProcessTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

using namespace Korvanta;
using namespace KvTest;

namespace {

// The context must be an atomic counter that outlives the launch; being atomic, it can be raised
// from another thread than the one that reads it.
void CountCall(void* context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// A launch that must fail before anything runs, leaving this error.
void ExpectNotStarted(const std::string& path, const Process::LaunchOptions& options, int32_t error) {
    Process::LaunchResult result;
    // A value that none of the expected errors should equal, so a launch that leaves the field
    // untouched fails the check below.
    result.m_error = 42;
    EXPECT_FALSE(Process::Launch(path.c_str(), options, &result)) << path;
    EXPECT_EQ(result.m_state, Process::kStateNotStarted);
    EXPECT_EQ(result.m_error, error);
    // Without a monitor there is nothing to stop, so this helper ends without StopMonitor.
    EXPECT_EQ(result.m_monitor, nullptr);
}

}  // namespace

TEST(ProcessSplitArguments, CutsAtRunsOfNewlinesAndDropsEmptyPieces) {
    struct Case {
        std::vector<std::string> strings;
        // The end of a string cuts as well as a newline does, so {"a\n\nb", "c"} gives three
        // pieces. Blanks do not cut. Input with nothing but newlines gives no pieces and is still
        // a success.
        std::vector<std::string> pieces;
    } cases[] = {
        {{"a\n\nb", "c"}, {"a", "b", "c"}},
        {{"\n\n", ""}, {}},
        {{"one piece with blanks"}, {"one piece with blanks"}},
        {{"\nlead", "trail\n"}, {"lead", "trail"}},
    };
    for (const Case& c : cases) {
        Process::LaunchOptions options;
        options.m_arguments = c.strings;
        std::vector<std::string> pieces;
        EXPECT_TRUE(Process::SplitArguments(options, &pieces));
        EXPECT_EQ(pieces, c.pieces);
    }
}

TEST(ProcessLaunch, TaskGetsTheSplitArgumentsAsAVectorInItsWorkingFolder) {
    TempDir dir;
    Process::LaunchOptions options;
    options.m_optionBits = Process::kLaunchAsTask;
    // Keeps the launch direct, so the test takes the same path whether or not it runs as root.
    options.m_elevationMode = Process::kNeverElevate;
    options.m_currentDirectory = dir.Path().string();
    // A relative name lands in the working folder; shell syntax stays text.
    options.m_arguments = {"--args-file\nargs.bin", "two words;$(touch pwned)", "--exit\n3"};
    // Launch returns only after the child has ended, so the state, the exit status and the
    // callback count can be checked at once.
    options.m_wait = true;
    std::atomic<int> ended{0};
    options.m_exitFunction = CountCall;
    options.m_exitContext = &ended;
    Process::LaunchResult result;
    ASSERT_TRUE(Process::Launch(TestChildPath(), options, &result));
    EXPECT_EQ(result.m_state, Process::kStateEnded);
    EXPECT_EQ(result.m_error, Process::kErrorNone);
    EXPECT_GT(result.m_processId, 0);
    EXPECT_EQ(result.m_exitStatus, 3);
    EXPECT_EQ(ended, 1);
    Process::StopMonitor(&result);
    // Three strings become five arguments: the first and the last are cut at their newline, while
    // the middle one keeps its blank and its shell signs.
    EXPECT_EQ(
        WaitForArguments(dir / "args.bin"),
        (std::vector<std::string>{"--args-file", "args.bin", "two words;$(touch pwned)", "--exit", "3"}));
    // Had a shell run the text, touch would have left this file in the working folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ProcessLaunch, ABundleStartsItsExecutableWithEachStringWhole) {
    TempDir dir;
    std::string bundle = MakeChildBundle(dir.Path(), "Fixture");
    Process::LaunchOptions options;
    options.m_elevationMode = Process::kNeverElevate;
    // Unlike the task above, a bundle gets its strings uncut: "kept\nwhole" must arrive as one
    // argument with the newline in it.
    options.m_arguments = {"--args-file", dir / "args.bin", "kept\nwhole"};
    options.m_wait = true;
    Process::LaunchResult result;
    ASSERT_TRUE(Process::Launch(bundle.c_str(), options, &result));
    EXPECT_EQ(result.m_state, Process::kStateEnded);
    Process::StopMonitor(&result);
    EXPECT_EQ(WaitForArguments(dir / "args.bin"),
              (std::vector<std::string>{"--args-file", dir / "args.bin", "kept\nwhole"}));
}

TEST(ProcessLaunch, WhatIsNoProgramStartsNothing) {
    TempDir dir;
    // Has the folders of a bundle but no executable inside.
    std::filesystem::create_directories(dir.Path() / "Empty.app" / "Contents" / "MacOS");
    std::string tooLong = "/" + std::string(1100, 'x');
    // A missing file, a bundle without a program, a path of 1101 characters and an empty path all
    // have to end in the same error.
    for (const std::string& path : {dir / "missing", dir / "Empty.app", tooLong, std::string()}) {
        Process::LaunchOptions options;
        options.m_elevationMode = Process::kNeverElevate;
        ExpectNotStarted(path, options, Process::kErrorNoProgram);
    }
}

TEST(ProcessLaunch, ElevatedLaunchesGoThroughTheElevatorWithAVector) {
    FakeElevator elevator;
    Process::LaunchOptions options;
    options.m_elevationMode = Process::kElevate;
    std::string many;
    // Each piece ends with a newline, and the one after the last piece adds no empty piece, so a
    // single string gives 49 arguments.
    for (int i = 0; i < 49; ++i) many += "--piece" + std::to_string(i) + "\n";
    options.m_arguments = {many};
    Process::LaunchResult result;
    ASSERT_TRUE(Process::Launch(TestChildPath(), options, &result));
    // This launch does not wait, so the child may still be running or may have ended already; both
    // are right.
    EXPECT_EQ(
        result.m_state.load() == Process::kStateRunning || result.m_state.load() == Process::kStateEnded,
        true);
    // The helper's process is not the program's: no id is reported.
    EXPECT_EQ(result.m_processId, -1);
    Process::StopMonitor(&result);
    EXPECT_EQ(elevator.m_calls, 1);
    EXPECT_EQ(elevator.m_executable, std::filesystem::canonical(TestChildPath()).string());
    EXPECT_EQ(elevator.m_arguments.size(), 49u);

    // One piece more is refused before anything runs.
    options.m_arguments.push_back("--one-too-many");
    ExpectNotStarted(TestChildPath(), options, Process::kErrorArguments);
    // The count is still 1, so the fiftieth argument was refused without asking the elevator.
    EXPECT_EQ(elevator.m_calls, 1);

    struct Refusal {
        Platform::Elevator::Outcome answer;
        int32_t error;
    } refusals[] = {{Platform::Elevator::Outcome::Denied, Process::kErrorDenied},
                    {Platform::Elevator::Outcome::Failed, Process::kErrorAuthorization}};
    // Back to two arguments, so that the failures below come from the elevator's answer and not
    // from the number of arguments.
    options.m_arguments = {"--exit\n0"};
    for (const Refusal& refusal : refusals) {
        elevator.m_answer = refusal.answer;
        ExpectNotStarted(TestChildPath(), options, refusal.error);
    }
}

TEST(ProcessLaunch, WaitingOnAnElevatedChildReadsItsOutputToTheEnd) {
    FakeElevator elevator;
    Process::LaunchOptions options;
    options.m_elevationMode = Process::kElevate;
    // More output than a pipe holds: the monitor must keep draining it.
    options.m_arguments = {"--print\n20000"};
    options.m_wait = true;
    std::atomic<int> ended{0};
    options.m_exitFunction = CountCall;
    options.m_exitContext = &ended;
    Process::LaunchResult result;
    ASSERT_TRUE(Process::Launch(TestChildPath(), options, &result));
    // A launch that waits has the elevator capture the child's output, which is what the monitor
    // reads.
    EXPECT_TRUE(elevator.m_captured);
    EXPECT_EQ(result.m_state, Process::kStateEnded);
    EXPECT_EQ(ended, 1);
    Process::StopMonitor(&result);
    // The process the elevator started must be gone too, not just reported as ended.
    EXPECT_TRUE(WaitUntilGone(elevator.m_pid));
}

TEST(ProcessLaunch, RootElevatesInModeZeroAndTheWrappersSplitTheirText) {
    FakeElevator elevator;
    TempDir dir;
    std::string text = "--args-file\n" + (dir / "args.bin") + "\n\n--exit\n0";
    // A value that neither outcome gives, so the call has to overwrite it: with -1 through the
    // elevator, or with the child's own id.
    int32_t pid = 12345;
    std::atomic<int> ended{0};
    ASSERT_TRUE(
        Process::LaunchWithArgumentText(TestChildPath(), text.c_str(), CountCall, &ended, false, &pid, true));
    // The callback has run by the time the call returns, so this launch waited for the child.
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(WaitForArguments(dir / "args.bin"),
              (std::vector<std::string>{"--args-file", dir / "args.bin", "--exit", "0"}));
    // The same call takes a different path for root, so the expected result depends on the user
    // who runs the tests.
    if (Process::IsRoot()) {
        EXPECT_EQ(elevator.m_calls, 1);
        EXPECT_EQ(pid, -1);
    } else {
        EXPECT_EQ(elevator.m_calls, 0);
        EXPECT_GT(pid, 0);
    }
    // A missing program is reported as a failure here too, with neither arguments nor callback
    // given.
    EXPECT_FALSE(Process::LaunchSimple((dir / "missing").c_str(), nullptr, nullptr, false, &pid));
}

TEST(ProcessLaunch, ForkExecStartsAHelperOnlyWhenItCanRun) {
    TempDir dir;
    // The caller itself learns that the program is missing. The success below tells only that the
    // helper was started, not how it ended.
    EXPECT_FALSE(Process::ForkExec((dir / "missing").c_str(), "x"));
    EXPECT_TRUE(Process::ForkExec(TestChildPath(), "--exit"));
}
