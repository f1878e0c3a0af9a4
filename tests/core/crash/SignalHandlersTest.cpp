// The callback variant of signal handling.
#include "core/crash/SignalHandlers.h"

#include <signal.h>

#include <atomic>

#include <gtest/gtest.h>

#include "core/symbols/CollectFrames.h"

namespace {

using namespace Korvanta::Debug;

// SIGBUS and SIGSEGV share kind 3, while SIGTERM and SIGUSR1 both give 1.
TEST(SignalHandlers, KindsBySignal) {
    const struct {
        int signal;
        int32_t kind;
    } cases[] = {{SIGINT, 6},  {SIGILL, 2},  {SIGFPE, 5}, {SIGBUS, 3},
                 {SIGSEGV, 3}, {SIGTERM, 1}, {SIGUSR1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(SignalKind(c.signal), c.kind) << c.signal;
    }
}

// Atomic because Record stores them while a signal is being handled and the test reads them
// afterwards.
std::atomic<int32_t> g_kind{0};
std::atomic<int32_t> g_signal{0};
std::atomic<uint64_t> g_address{0};
std::atomic<uint32_t> g_lowRip{0};

void Record(int32_t kind, int32_t signal, uint64_t address, const SignalRecord& record) {
    g_kind = kind;
    g_signal = signal;
    g_address = address;
    g_lowRip = record.m_registers.eip;
}

TEST(SignalHandlers, CallbackGetsKindAndRegistersAndTheOldActionsComeBack) {
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    ASSERT_TRUE(InstallSignalHandlers(Record));
    EXPECT_FALSE(InstallSignalHandlers(Record));  // once
    // The signal is handled in this thread before raise returns, so the checks can follow without
    // waiting.
    raise(SIGINT);
    EXPECT_EQ(g_kind, 6);
    EXPECT_EQ(g_signal, SIGINT);
    EXPECT_NE(g_address.load(), 0u);
    // The eip field holds 32 bits, so only the low half of the address can match: 0x7f0012345678
    // would give 0x12345678.
    EXPECT_EQ(g_lowRip.load(), uint32_t(g_address.load()));
    EXPECT_EQ(System_StackCrawl::FaultingInstruction(), g_address.load());
    ASSERT_TRUE(InstallSignalHandlers(nullptr));
    // This value is shared by the process and would otherwise stay set after the test.
    System_StackCrawl::SetFaultingInstruction(0);
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // The handlers were already removed, so a second removal reports false.
    EXPECT_FALSE(InstallSignalHandlers(nullptr));
}

}  // namespace
