// The frame-pointer walk over a known chain of calls, its stops, and the
// crossing of a signal frame back into the interrupted code.
#include "platform/FrameWalk.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstring>

namespace Korvanta::Platform {

// External and not inlined, so each keeps a frame of its own.
std::atomic<uint64_t> g_walkInnerFp{0}, g_walkIntoMiddle{0}, g_walkIntoOuter{0};
FrameRecord g_walk[32];
size_t g_walkCount = 0;

__attribute__((noinline)) void WalkInner() {
    g_walkInnerFp = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
    g_walkIntoMiddle = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    g_walkCount = WalkCurrentThreadFrames(g_walk, 32, kWalkSignalFrames);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void WalkMiddle() {
    g_walkIntoOuter = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    WalkInner();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void WalkOuter() {
    WalkMiddle();
    asm volatile("" ::: "memory");
}

namespace {

TEST(FrameWalk, FollowsAKnownChainOfCalls) {
    WalkOuter();
    ASSERT_GE(g_walkCount, 3u);
    EXPECT_EQ(g_walk[0].m_fp, g_walkInnerFp.load());
    EXPECT_EQ(g_walk[1].m_pc, g_walkIntoMiddle.load());
    EXPECT_EQ(g_walk[2].m_pc, g_walkIntoOuter.load());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_walk[i].m_flags, 0u) << i;
        if (i > 0) {
            EXPECT_GT(g_walk[i].m_fp, g_walk[i - 1].m_fp);
        }
    }
    FrameRecord few[2];
    EXPECT_EQ(WalkCurrentThreadFrames(few, 2, 0), 2u);
}

TEST(FrameWalk, StopsAtBadPcsAndFramePointers) {
    FrameRecord frames[8];
    // A pc that cannot be code is recorded as bad and ends the walk.
    ASSERT_EQ(WalkFrames(16, 0, frames, 8, 0), 1u);
    EXPECT_EQ(frames[0].m_flags, kFrameBad);

    const auto pc = reinterpret_cast<uint64_t>(&WalkOuter);
    // A frame whose saved frame pointer points downwards, or is misaligned,
    // ends the walk after the frame it names.
    alignas(16) uint64_t stack[8] = {};
    const auto base = reinterpret_cast<uint64_t>(stack);
    stack[2] = base;  // saved frame pointer below the frame at stack + 2
    stack[3] = pc;
    EXPECT_EQ(WalkFrames(pc, base + 16, frames, 8, 0), 2u);
    stack[2] = base + 33;  // misaligned
    EXPECT_EQ(WalkFrames(pc, base + 16, frames, 8, 0), 2u);
    EXPECT_EQ(WalkFrames(pc, 0, frames, 8, 0), 1u);          // no frame pointer at all
    EXPECT_EQ(WalkFrames(pc, 1 << 20, frames, 8, 0), 1u);    // unreadable frame
    EXPECT_EQ(WalkFrames(pc, base + 16, frames, 0, 0), 0u);  // no room
}

#if !defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs handlers from its own frames, so there the handler's
// return address is not the trampoline.

std::atomic<uint64_t> g_faultPc{0}, g_faultFp{0}, g_handlerFp{0}, g_intoFaultCaller{0};
FrameRecord g_plain[32];
size_t g_plainCount = 0;

void OnIllegalInstruction(int, siginfo_t*, void* context) {
    g_handlerFp = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
    auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
    g_faultPc = uint64_t(machine->gregs[REG_RIP]);
    g_faultFp = uint64_t(machine->gregs[REG_RBP]);
    g_walkCount = WalkCurrentThreadFrames(g_walk, 32, kWalkSignalFrames);
    g_plainCount = WalkCurrentThreadFrames(g_plain, 32, 0);
    machine->gregs[REG_RIP] += 2;  // go on after the ud2
}

__attribute__((noinline)) void FaultHere() {
    g_intoFaultCaller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    asm volatile("ud2" ::: "memory");
}

__attribute__((noinline)) void CallFault() {
    FaultHere();
    asm volatile("" ::: "memory");
}

TEST(FrameWalk, CrossesASignalFrameIntoTheInterruptedCode) {
    struct sigaction action, previous;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnIllegalInstruction;
    action.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGILL, &action, &previous), 0);
    CallFault();
    sigaction(SIGILL, &previous, nullptr);

    size_t boundary = 0;
    while (boundary < g_walkCount && !(g_walk[boundary].m_flags & kFrameBeforeSignal)) {
        ++boundary;
    }
    ASSERT_LT(boundary + 2, g_walkCount);
    EXPECT_EQ(g_walk[boundary].m_fp, g_handlerFp.load());
    const FrameRecord& interrupted = g_walk[boundary + 1];
    EXPECT_EQ(interrupted.m_flags, kFrameSignalHandler);
    EXPECT_EQ(interrupted.m_pc, g_faultPc.load());
    EXPECT_EQ(interrupted.m_fp, g_faultFp.load());
    EXPECT_EQ(g_walk[boundary + 2].m_pc, g_intoFaultCaller.load());
    EXPECT_EQ(g_walk[boundary + 2].m_flags, 0u);

    // The plain walk does not look for the trampoline.
    for (size_t i = 0; i < g_plainCount; ++i) {
        EXPECT_EQ(g_plain[i].m_flags & (kFrameBeforeSignal | kFrameSignalHandler), 0u);
    }
}
#endif

}  // namespace
}  // namespace Korvanta::Platform
