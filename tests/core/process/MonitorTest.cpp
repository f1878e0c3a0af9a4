// The monitor of a started child: its time-out in milliseconds on an
// injected clock, a stop that returns at once, and children reaped whoever
// stops watching them.
#include "core/process/Process.h"
#include "tests/core/process/ProcessTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

using namespace Korvanta;
using namespace KvTest;

namespace {

void CountCall(void* context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

bool WaitForError(const Process::LaunchResult& result, int32_t error) {
    for (int i = 0; i < 1000 && result.m_error != error; ++i) usleep(10000);
    return result.m_error == error;
}

Process::LaunchOptions SleepingTask(uint32_t timeoutMs, std::atomic<int>* ended) {
    Process::LaunchOptions options;
    options.m_elevationMode = Process::kNeverElevate;
    options.m_optionBits = Process::kLaunchAsTask;
    options.m_arguments = {"--sleep-ms\n600000"};
    options.m_timeoutMs = timeoutMs;
    options.m_exitFunction = CountCall;
    options.m_exitContext = ended;
    return options;
}

}  // namespace

TEST(ProcessMonitor, TimesOutAfterItsMillisecondsWithoutCallingTheExitFunction) {
    FakeClock clock;
    std::atomic<int> ended{0};
    // Longer than a 32-bit count of nanoseconds could hold.
    Process::LaunchOptions options = SleepingTask(5000, &ended);
    Process::LaunchResult result;
    ASSERT_TRUE(Process::Launch(TestChildPath(), options, &result));
    int32_t pid = result.m_processId;
    clock.AdvanceMs(4999);
    for (int i = 0; i < 5; ++i) usleep(20000);
    EXPECT_EQ(result.m_error, Process::kErrorNone);
    clock.AdvanceMs(1);
    EXPECT_TRUE(WaitForError(result, Process::kErrorTimedOut));
    Process::StopMonitor(&result);
    EXPECT_EQ(result.m_state, Process::kStateRunning);
    EXPECT_EQ(ended, 0);
    kill(pid, SIGKILL);
    EXPECT_TRUE(WaitUntilGone(pid));
}

TEST(ProcessMonitor, StopEndsTheMonitorAndTheChildIsReapedLater) {
    std::atomic<int> ended{0};
    Process::LaunchOptions options = SleepingTask(0, &ended);
    Process::LaunchResult result;
    ASSERT_TRUE(Process::Launch(TestChildPath(), options, &result));
    int32_t pid = result.m_processId;
    ASSERT_GT(pid, 0);
    Process::StopMonitor(&result);
    EXPECT_EQ(result.m_error, Process::kErrorStopped);
    EXPECT_EQ(result.m_state, Process::kStateRunning);
    EXPECT_EQ(result.m_monitor, nullptr);
    EXPECT_EQ(ended, 0);
    // Nobody watches the child now; once it ends it must not stay a zombie.
    EXPECT_TRUE(Process::Exists(pid));
    kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntilGone(pid));
}

TEST(ProcessMonitor, AnEndedChildReportsItsStatusAndCallsTheExitFunctionOnce) {
    std::atomic<int> ended{0};
    Process::LaunchOptions options = SleepingTask(0, &ended);
    options.m_arguments = {"--exit\n9"};
    Process::LaunchResult result;
    ASSERT_TRUE(Process::Launch(TestChildPath(), options, &result));
    EXPECT_TRUE(WaitForError(result, Process::kErrorNone));
    for (int i = 0; i < 1000 && result.m_state != Process::kStateEnded; ++i) usleep(10000);
    Process::StopMonitor(&result);
    EXPECT_EQ(result.m_state, Process::kStateEnded);
    EXPECT_EQ(result.m_error, Process::kErrorNone);
    EXPECT_EQ(result.m_exitStatus, 9);
    EXPECT_EQ(ended, 1);
    // Without a result record nothing is watched, and still nothing is left over.
    EXPECT_TRUE(Process::Launch(TestChildPath(), options, nullptr));
}
