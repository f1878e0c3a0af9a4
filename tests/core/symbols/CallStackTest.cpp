// Stack capture from known chains of calls: the plain frame-pointer capture,
// the frame collectors for the calling thread (both walks) and for another
// thread, and the faulting instruction put in place of a signal frame's pc.
#include "core/symbols/CallStack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/symbols/CollectFrames.h"
#include "core/symbols/SymbolLookup.h"

namespace KvSymbolsTest {

// External and not inlined, so each keeps a frame of its own; the empty asm
// after each call keeps it from becoming a tail call.
std::atomic<uint64_t> g_intoMiddle{0}, g_intoOuter{0};
uintptr_t g_addresses[64];
uint32_t g_count = 0;
bool g_result = false;

enum class Capture { kCallStack, kCollect, kCollectPlain };
Capture g_capture = Capture::kCallStack;
uint32_t g_skip = 0;

__attribute__((noinline)) void CaptureInner() {
    g_intoMiddle = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    switch (g_capture) {
        case Capture::kCallStack:
            g_result = Korvanta::Debug::CaptureCallStack(g_addresses, &g_count, g_skip);
            break;
        case Capture::kCollect:
            g_result = System_StackCrawl::CollectOwnFrames(0, g_addresses, &g_count, g_skip);
            break;
        case Capture::kCollectPlain:
            g_result = System_StackCrawl::CollectOwnFrames(System_StackCrawl::kCollectPlainWalk, g_addresses,
                                                           &g_count, g_skip);
            break;
    }
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void CaptureMiddle() {
    g_intoOuter = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    CaptureInner();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void CaptureOuter() {
    CaptureMiddle();
    asm volatile("" ::: "memory");
}

}  // namespace KvSymbolsTest

namespace System_StackCrawl {
namespace {

using namespace KvSymbolsTest;

std::string MangledNameAt(uintptr_t address) {
    char text[512];
    if (!LookupSymbol(address, text, sizeof(text))) {
        char symbol[512];
        SymbolicateAddress(address, symbol, sizeof(symbol), nullptr, nullptr, 0,
                           nullptr);  // loads the segment
        if (!LookupSymbol(address, text, sizeof(text))) {
            return "";
        }
    }
    return text;
}

void RunChain(Capture capture, uint32_t count, uint32_t skip) {
    g_capture = capture;
    g_count = count;
    g_skip = skip;
    std::fill(std::begin(g_addresses), std::end(g_addresses), 0);
    CaptureOuter();
}

TEST(CaptureCallStack, StoresTheReturnAddressesOfAKnownChain) {
    RunChain(Capture::kCallStack, 16, 0);
    ASSERT_TRUE(g_result);
    ASSERT_GE(g_count, 3u);
    EXPECT_LE(g_count, 16u);
    EXPECT_NE(MangledNameAt(g_addresses[0]).find("CaptureInner"), std::string::npos);
    EXPECT_EQ(g_addresses[1], g_intoMiddle.load());
    EXPECT_EQ(g_addresses[2], g_intoOuter.load());

    // Count 16 and skip 1: the first is the caller's caller.
    RunChain(Capture::kCallStack, 16, 1);
    ASSERT_TRUE(g_result);
    EXPECT_LE(g_count, 16u);
    EXPECT_EQ(g_addresses[0], g_intoMiddle.load());
    EXPECT_EQ(g_addresses[1], g_intoOuter.load());

    RunChain(Capture::kCallStack, 2, 0);
    EXPECT_EQ(g_count, 2u);
    EXPECT_EQ(g_addresses[2], 0u);
    RunChain(Capture::kCallStack, 0, 0);
    EXPECT_EQ(g_count, 0u);
    RunChain(Capture::kCallStack, 16, 1000);
    EXPECT_TRUE(g_result);
    EXPECT_EQ(g_count, 0u);

    uint32_t count = 4;
    EXPECT_FALSE(Korvanta::Debug::CaptureCallStack(nullptr, &count, 0));
    EXPECT_FALSE(Korvanta::Debug::CaptureCallStack(g_addresses, nullptr, 0));
}

TEST(CollectFrames, CollectsTheCallingThreadWithoutItsOwnFrames) {
    for (const Capture capture : {Capture::kCollect, Capture::kCollectPlain}) {
        RunChain(capture, 16, 0);
        ASSERT_TRUE(g_result);
        ASSERT_GE(g_count, 3u);
        EXPECT_NE(MangledNameAt(g_addresses[0]).find("CaptureInner"), std::string::npos);
        EXPECT_EQ(g_addresses[1], g_intoMiddle.load());
        EXPECT_EQ(g_addresses[2], g_intoOuter.load());
        RunChain(capture, 1, 1);
        EXPECT_EQ(g_count, 1u);
        EXPECT_EQ(g_addresses[0], g_intoMiddle.load());
    }

    Korvanta::Platform::FrameRecord frames[8];
    uint32_t count = 0;
    WalkOwnFrames(frames, 8, &count);
    ASSERT_GE(count, 2u);
    EXPECT_EQ(frames[1].m_fp, reinterpret_cast<uint64_t>(__builtin_frame_address(0)));
}

std::atomic<bool> g_stop{false};
std::atomic<Korvanta::Platform::ThreadId> g_spinner{0};
std::atomic<uint64_t> g_intoSpinMiddle{0};

__attribute__((noinline)) void CollectSpin() {
    g_intoSpinMiddle = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    g_spinner = Korvanta::Platform::CurrentThreadId();
    while (!g_stop.load(std::memory_order_relaxed)) {
#if defined(__SANITIZE_THREAD__)
        usleep(50);  // ThreadSanitizer hands signals over in its interceptors
#endif
    }
}

__attribute__((noinline)) void CollectSpinMiddle() {
    CollectSpin();
    asm volatile("" ::: "memory");
}

TEST(CollectFrames, CollectsAnotherThreadWhileItIsSuspended) {
    g_stop = false;
    std::thread spinner(CollectSpinMiddle);
    while (g_spinner.load() == 0) {
        std::this_thread::yield();
    }
    uintptr_t addresses[32];
    uint32_t count = 32;
    ASSERT_TRUE(CollectFrames(0, addresses, &count, g_spinner.load(), 0));
    EXPECT_GE(count, 1u);
#if !defined(__SANITIZE_THREAD__)
    // (ThreadSanitizer stops the thread inside the C library, whose code
    // keeps no frame pointer to walk from.)
    EXPECT_NE(std::find(addresses, addresses + count, g_intoSpinMiddle.load()), addresses + count);
#endif
    g_stop = true;
    spinner.join();

    count = 32;
    EXPECT_FALSE(CollectFrames(0, addresses, &count, g_spinner.load(), 0));  // it has ended
    EXPECT_EQ(count, 0u);
}

#if !defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs handlers from its own frames, so there the signal
// frame is not found.

uintptr_t g_signalAddresses[64];
uint32_t g_signalCount = 0;
uint32_t g_signalOptions = 0;
std::atomic<uint64_t> g_interruptedPc{0}, g_intoFaultCaller{0};

void OnIllegalInstruction(int, siginfo_t*, void* context) {
    auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
    g_interruptedPc = uint64_t(machine->gregs[REG_RIP]);
    g_signalCount = 64;
    CollectOwnFrames(g_signalOptions, g_signalAddresses, &g_signalCount, 0);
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

std::vector<uintptr_t> CollectInSignalHandler(uint32_t options) {
    struct sigaction action, previous;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnIllegalInstruction;
    action.sa_flags = SA_SIGINFO;
    EXPECT_EQ(sigaction(SIGILL, &action, &previous), 0);
    g_signalOptions = options;
    CallFault();
    sigaction(SIGILL, &previous, nullptr);
    return std::vector<uintptr_t>(g_signalAddresses, g_signalAddresses + g_signalCount);
}

TEST(CollectFrames, PutsTheFaultingInstructionInPlaceOfTheSignalFrame) {
    // Without a recorded fault the interrupted pc itself appears, followed by
    // the interrupted function's caller.
    SetFaultingInstruction(0);
    std::vector<uintptr_t> plain = CollectInSignalHandler(0);
    auto at = std::find(plain.begin(), plain.end(), g_interruptedPc.load());
    ASSERT_NE(at, plain.end());
    ASSERT_NE(at + 1, plain.end());
    EXPECT_EQ(at[1], g_intoFaultCaller.load());

    SetFaultingInstruction32(0x12345678);
    EXPECT_EQ(FaultingInstruction(), 0x12345678u);
    std::vector<uintptr_t> faulted = CollectInSignalHandler(0);
    ASSERT_EQ(faulted.size(), plain.size());
    const size_t index = size_t(at - plain.begin());
    EXPECT_EQ(faulted[index], 0x12345678u);
    EXPECT_EQ(faulted[index + 1], g_intoFaultCaller.load());

    // The plain walk knows no signal frames and takes no fault address.
    std::vector<uintptr_t> walked = CollectInSignalHandler(kCollectPlainWalk);
    EXPECT_EQ(std::find(walked.begin(), walked.end(), 0x12345678u), walked.end());
    SetFaultingInstruction(0);
}
#endif

}  // namespace
}  // namespace System_StackCrawl
