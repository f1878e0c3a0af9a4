// The program the crash tests copy into a bundle and run: it installs the
// crash handling as the setup does and then faults in the way its first
// argument names. Run under the name "Error Reporter" it is the fake
// reporter instead, and appends its arguments to $KV_FAKE_REPORTER_LOG.
// (Not a .cpp file, so that the test program's glob leaves it to its own target.)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/crash/FatalError.h"
#include "core/string/Copy.h"
#include "core/thread/Thread.h"
#include "platform/Clock.h"
#include "platform/PlatformTesting.h"
#include "platform/SpecialFolders.h"

namespace {

constexpr int kParkedThreads = 3;

std::atomic<int> g_started{0};
int64_t g_fixedSeconds = 0;
std::atomic<bool> g_go{false};

int RunAsReporter(int argc, char** argv) {
    const char* log = std::getenv("KV_FAKE_REPORTER_LOG");
    if (log == nullptr) {
        return 2;
    }
    std::string text = std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i) {
        text += std::string(argv[i]) + "\n";
    }
    const int descriptor = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0 || write(descriptor, text.data(), text.size()) != ssize_t(text.size())) {
        return 3;
    }
    close(descriptor);
    return 0;
}

void FixedWallClock(int64_t* seconds, int32_t* microseconds) {
    *seconds = g_fixedSeconds;
    *microseconds = 0;
}

}  // namespace

// The faults, each written in assembly so that no sanitizer check stands
// in front of them and the faulting instruction lies in a named function.
extern "C" __attribute__((noinline)) void CrashWriteTo(volatile int* address) {
    asm volatile("movl $1, (%0)" ::"r"(address) : "memory");
}

extern "C" __attribute__((noinline)) void CrashNullDereference() {
    CrashWriteTo(nullptr);
}

extern "C" __attribute__((noinline)) void CrashReadOnlyPage() {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    CrashWriteTo(static_cast<volatile int*>(page));
}

// Recurses until the stack runs out: the handler must run on the alternate stack.
extern "C" __attribute__((noinline)) int CrashStackOverflow(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    const int deeper = depth < INT32_MAX ? CrashStackOverflow(depth + 1) : 0;
    asm volatile("" ::: "memory");
    return deeper + frame[0];
}

extern "C" __attribute__((noinline)) uint32_t OverflowingThreadBody(void*) {
    return uint32_t(CrashStackOverflow(0));
}

extern "C" __attribute__((noinline)) void CrashIllegalInstruction() {
    asm volatile("ud2");
}

extern "C" __attribute__((noinline)) int CrashDivideByZero(int dividend, int divisor) {
    asm volatile("cltd\n\tidivl %[divisor]" : "+a"(dividend) : [divisor] "r"(divisor) : "rdx", "cc");
    return dividend;
}

// Waits in its own code, never in a C library call: a thread stopped inside
// a function without a frame pointer would hide its caller from the walk.
extern "C" __attribute__((noinline)) void SpinForEver() {
    for (;;) {
        asm volatile("pause" ::: "memory");
    }
}

extern "C" __attribute__((noinline)) uint32_t ParkedThreadBody(void*) {
    g_started.fetch_add(1);
    SpinForEver();
    return 0;
}

extern "C" __attribute__((noinline)) uint32_t RacingCrashBody(void*) {
    g_started.fetch_add(1);
    while (!g_go.load()) {
    }
    CrashNullDereference();
    return 0;
}

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    if (std::strcmp(slash ? slash + 1 : argv[0], "Error Reporter") == 0) {
        return RunAsReporter(argc, argv);
    }
    if (argc < 2) {
        return 2;
    }
    if (const char* root = std::getenv("KV_CRASH_FOLDER_ROOT")) {
        Korvanta::Platform::SetFolderRootForTesting(root);
    }
    static Korvanta::Platform::ClockSource clock = Korvanta::Platform::SystemClock();
    if (const char* fixed = std::getenv("KV_CRASH_FIXED_TIME")) {
        g_fixedSeconds = std::atoll(fixed);
        clock.wallClock = FixedWallClock;
        Korvanta::Platform::SetClockForTesting(&clock);
    }
    using namespace Korvanta::Debug;
    CrashReporterConfiguration config;
    ConfigureCrashReporter(&config, "Korvanta Setup", ComputeProjectNumber(15, 0), 4242);
    Korvanta::String::Copy(config.m_buildKind, "Release", sizeof(config.m_buildKind));
    InstallExceptionHandling(&config);

    const std::string mode = argv[1];
    if (mode == "null") {
        CrashNullDereference();
    } else if (mode == "readonly") {
        CrashReadOnlyPage();
    } else if (mode == "overflow") {
        return CrashStackOverflow(0);
    } else if (mode == "thread-overflow") {
        // Threads that Thread::Create starts have an alternate stack of their own.
        Korvanta::Thread::CreateDetached(OverflowingThreadBody, nullptr, "Crash Test");
        SpinForEver();
    } else if (mode == "library-thread-overflow") {
        // A thread the C++ library starts, as any library's own thread.
        std::thread([] { OverflowingThreadBody(nullptr); }).detach();
        SpinForEver();
    } else if (mode == "illegal") {
        CrashIllegalInstruction();
    } else if (mode == "divide") {
        return CrashDivideByZero(argc, argc - 2);
    } else if (mode == "parked" || mode == "racing") {
        const bool racing = mode == "racing";
        const int threads = racing ? 2 : kParkedThreads;
        for (int i = 0; i < threads; ++i) {
            Korvanta::Thread::CreateDetached(racing ? RacingCrashBody : ParkedThreadBody, nullptr,
                                             "Crash Test");
        }
        while (g_started.load() < threads) {
            sched_yield();
        }
        if (!racing) {
            CrashNullDereference();
        }
        g_go.store(true);
        SpinForEver();
    }
    return 2;
}
