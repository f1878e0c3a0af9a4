// Suspending another thread: it stops where it is, its registers lead a walk
// through its known chain of calls, suspensions nest, and it runs on after
// the last resume.
#include "platform/ThreadSuspension.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/FrameWalk.h"

namespace Korvanta::Platform {

std::atomic<bool> g_spinStop{false};
std::atomic<uint64_t> g_spinCount{0};
std::atomic<ThreadId> g_spinThread{0};
std::atomic<uint64_t> g_intoSpinCaller{0}, g_intoMiddleCaller{0};

__attribute__((noinline)) void SpinUntilStopped() {
    g_intoSpinCaller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    g_spinThread = CurrentThreadId();
    while (!g_spinStop.load(std::memory_order_relaxed)) {
        g_spinCount.fetch_add(1, std::memory_order_relaxed);
#if defined(__SANITIZE_THREAD__)
        usleep(50);  // ThreadSanitizer hands signals over in its interceptors
#endif
    }
}

__attribute__((noinline)) void SpinMiddle() {
    g_intoMiddleCaller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    SpinUntilStopped();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void SpinOuter() {
    SpinMiddle();
    asm volatile("" ::: "memory");
}

namespace {

// Waits, within a generous bound, for the spinner to count on.
bool Advances() {
    const uint64_t before = g_spinCount.load();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_spinCount.load() == before) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// True while the thread runs the parking handler: the kernel blocks the
// handler's signal (and here every other) until the handler returns.
bool IsInParkingHandler(ThreadId thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
            return (blocked >> (SuspendSignal() - 1) & 1) != 0;
        }
    }
    return false;
}

TEST(ThreadSuspension, ParksAThreadWhoseRegistersLeadThroughItsCalls) {
    g_spinStop = false;
    g_spinThread = 0;
    std::thread spinner(SpinOuter);
    while (g_spinThread.load() == 0) {
        std::this_thread::yield();
    }
    const ThreadId id = g_spinThread.load();
    ThreadId ids[256];
    const size_t listed = ListThreads(ids, 256);
    EXPECT_NE(std::find(ids, ids + listed, id), ids + listed);
    EXPECT_NE(std::find(ids, ids + listed, CurrentThreadId()), ids + listed);

    ThreadRegisters registers{};
    ASSERT_TRUE(SuspendThread(id, &registers));
    const uint64_t stopped = g_spinCount.load();
    EXPECT_TRUE(IsInParkingHandler(id));
    EXPECT_EQ(g_spinCount.load(), stopped);
    EXPECT_NE(registers.m_sp, 0u);

#if !defined(__SANITIZE_THREAD__)
    // (ThreadSanitizer stops the thread inside the C library, whose code
    // keeps no frame pointer to walk from.)
    FrameRecord frames[64];
    const size_t count = WalkFrames(registers.m_pc, registers.m_fp, frames, 64, kWalkSignalFrames);
    const auto* intoMiddle = std::find_if(
        frames, frames + count, [](const FrameRecord& f) { return f.m_pc == g_intoSpinCaller.load(); });
    ASSERT_NE(intoMiddle, frames + count);
    ASSERT_LT(intoMiddle + 1, frames + count);
    EXPECT_EQ(intoMiddle[1].m_pc, g_intoMiddleCaller.load());
#endif

    // Nested: the registers of the first suspension, and parked until the
    // last resume.
    ThreadRegisters again{};
    ASSERT_TRUE(SuspendThread(id, &again));
    EXPECT_EQ(again.m_pc, registers.m_pc);
    EXPECT_TRUE(ResumeThread(id));
    EXPECT_TRUE(IsInParkingHandler(id));
    EXPECT_EQ(g_spinCount.load(), stopped);
    EXPECT_TRUE(ResumeThread(id));
    EXPECT_TRUE(Advances());
    EXPECT_FALSE(IsInParkingHandler(id));
    EXPECT_FALSE(ResumeThread(id));

    g_spinStop = true;
    spinner.join();
}

TEST(ThreadSuspension, RefusesItselfAndThreadsThatDoNotExist) {
    ThreadRegisters registers{};
    EXPECT_FALSE(SuspendThread(CurrentThreadId(), &registers));
    EXPECT_FALSE(SuspendThread(0, &registers));
    EXPECT_FALSE(SuspendThread(-5, &registers));
    ThreadId gone = 0;
    std::thread([&] { gone = CurrentThreadId(); }).join();
    EXPECT_FALSE(SuspendThread(gone, &registers));
    EXPECT_FALSE(ResumeThread(gone));
    EXPECT_FALSE(ResumeThread(CurrentThreadId()));
}

}  // namespace
}  // namespace Korvanta::Platform
