// Thread stack texts: the exact block of one thread, and the crawl of every
// thread with and without suspending the others.
#include "core/symbols/ThreadStacks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/memory/Memory.h"
#include "core/symbols/Demangler.h"
#include "platform/ThreadSuspension.h"

namespace KvSymbolsTest {

// Starts a thread with a known call chain, CrawlSpinCaller into CrawlSpin, so that a crawl from
// the test thread has a named frame to find. The spinner publishes its id, the test waits for it,
// crawls, and then raises the stop flag so that the thread can be joined. Take copies and frees
// each returned text, and BlockOf cuts out the part of one thread, so that a check on one cannot
// be met by the frames of another. The formatter is checked separately with fixed addresses.
std::atomic<bool> g_crawlStop{false};
std::atomic<Korvanta::Platform::ThreadId> g_crawlThread{0};

__attribute__((noinline)) void CrawlSpin() {
    // Stored from inside CrawlSpin, so once the test sees the id, the caller's frame is already on
    // the stack.
    g_crawlThread = Korvanta::Platform::CurrentThreadId();
    // Relaxed order is enough because the flag guards no other data.
    while (!g_crawlStop.load(std::memory_order_relaxed)) {
#if defined(__SANITIZE_THREAD__)
        usleep(50);  // ThreadSanitizer hands signals over in its interceptors
#endif
    }
}

__attribute__((noinline)) void CrawlSpinCaller() {
    CrawlSpin();
    // Keeps work after the call; otherwise the compiler could turn the call into a jump, and this
    // function's frame would be missing from the stack.
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) int FormattedTarget(int value) {
    return value * 19 + 7;
}

}  // namespace KvSymbolsTest

namespace System_StackCrawl {
namespace {

// Takes ownership of the text. A null becomes "<null>", so a comparison fails with something
// readable.
std::string Take(char* text) {
    std::string copy = text == nullptr ? "<null>" : text;
    Korvanta::Memory::Free(text);
    return copy;
}

TEST(FormatThreadStack, ListsAddressesWithTheirSymbols) {
    const uintptr_t unnamed[] = {0x10, 0x20};
    EXPECT_EQ(Take(FormatThreadStack(unnamed, 2, 3, "worker")),
              "Thread 3 worker\n  0 0x00000010\n  1 0x00000020\n\n\n\n");
    // No frames and a null name leave just the header with its trailing space. The last line's own
    // newline and three more close a block, which is the run of four that BlockOf looks for.
    EXPECT_EQ(Take(FormatThreadStack(unnamed, 0, 0, nullptr)), "Thread 0 \n\n\n\n");

    const uintptr_t named[] = {reinterpret_cast<uintptr_t>(&KvSymbolsTest::FormattedTarget) + 5};
    const std::string name = access(kDemanglerPath, X_OK) == 0 ? "KvSymbolsTest::FormattedTarget(int)"
                                                               : "_ZN13KvSymbolsTest15FormattedTargetEi";
    char address[32];
    // The width of 8 is a minimum, so a longer 64-bit address is printed in full.
    snprintf(address, sizeof(address), "0x%08llx", static_cast<unsigned long long>(named[0]));
    EXPECT_EQ(Take(FormatThreadStack(named, 1, 1, "x")),
              "Thread 1 x\n  0 " + std::string(address) + " " + name + "+5\n\n\n\n");
    StopDemangler();
}

// The result starts at the thread's id and ends before the blank lines; an id that is not listed
// gives an empty string.
std::string BlockOf(const std::string& text, Korvanta::Platform::ThreadId thread) {
    char name[32];
    snprintf(name, sizeof(name), " 0x%08x", unsigned(thread));
    const size_t start = text.find(name);
    if (start == std::string::npos) {
        return "";
    }
    const size_t end = text.find("\n\n\n\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(CrawlAllThreads, ListsEveryThreadAndTheFramesOfSuspendedOnes) {
    KvSymbolsTest::g_crawlStop = false;
    std::thread spinner(KvSymbolsTest::CrawlSpinCaller);
    while (KvSymbolsTest::g_crawlThread.load() == 0) {
        std::this_thread::yield();
    }
    const auto other = KvSymbolsTest::g_crawlThread.load();
    const auto self = Korvanta::Platform::CurrentThreadId();

    const std::string suspended =
        Take(Korvanta::Debug::CrawlAllThreads(Korvanta::Debug::kCrawlSuspendThreads, 0, 0));
    const std::string mine = BlockOf(suspended, self);
    EXPECT_NE(mine.find(" (Current)\n"), std::string::npos) << suspended;
    EXPECT_NE(mine.find("\n  0 0x"), std::string::npos);
    // First and last occurrence coincide, so exactly one thread is marked as current.
    EXPECT_EQ(suspended.find(" (Current)"), suspended.rfind(" (Current)"));
    const std::string theirs = BlockOf(suspended, other);
    EXPECT_NE(theirs.find("\n  0 0x"), std::string::npos) << suspended;
#if !defined(__SANITIZE_THREAD__)
    // (ThreadSanitizer stops the thread inside the C library, whose code
    // keeps no frame pointer to walk from.)
    EXPECT_NE(theirs.find("CrawlSpinCaller"), std::string::npos) << suspended;
#endif

    // Without suspending, the others are listed without frames.
    const std::string listed = Take(Korvanta::Debug::CrawlAllThreads(0, 2, 0));
    // Without a newline the block is the header line alone.
    EXPECT_EQ(BlockOf(listed, other).find('\n'), std::string::npos) << listed;
    const std::string cut = BlockOf(listed, self);
    EXPECT_NE(cut.find("\n  1 0x"), std::string::npos) << listed;
    // The limit of 2 leaves frames 0 and 1.
    EXPECT_EQ(cut.find("\n  2 0x"), std::string::npos) << listed;

    // Must come before the join, which would otherwise wait forever.
    KvSymbolsTest::g_crawlStop = true;
    spinner.join();
    StopDemangler();
}

}  // namespace
}  // namespace System_StackCrawl
