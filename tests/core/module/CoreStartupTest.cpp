// The core modules as the core static initialiser leaves them, and the order
// of their cleanups when a child process exits. Both look at what start-up
// alone leaves, so each runs in a fresh process of its own.
#include "core/module/CoreModules.h"
#include "core/module/Using.h"
#include "core/thread/ThreadModule.h"
#include "core/time/RateMeter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FreshProcess.h"

namespace {

using namespace Korvanta::Using;

// An edge stores only the index of the module it points to, so the name is found by looking up
// each core module and comparing indices. A module outside this list shows as "?". The result
// keeps the order of the edge list, and the test compares that order too.
std::vector<std::string> UsesOf(const ModuleRecord& record) {
    std::vector<std::string> uses;
    for (const ModuleEdge* edge = record.m_uses; edge != nullptr; edge = edge->m_next) {
        const ModuleRecord* used = nullptr;
        for (const char* name : {kVessaModule, kInodeModule, kFileModule, kLogModule, kMemoryModule, kThreadModule,
                                 kThreadLocalStorageModule, kIOStackManagerModule, kGlobalUseModule, kTimeModule}) {
            const ModuleRecord* candidate = Registry::Global().Lookup(name);
            if (candidate != nullptr && candidate->m_index == edge->m_module) {
                used = candidate;
            }
        }
        uses.push_back(used != nullptr ? used->m_name : "?");
    }
    return uses;
}

struct Expected {
    const char* name;
    int16_t useCount;
    std::vector<std::string> uses;
};

TEST(CoreStartup, RegistersTheCoreModulesWithTheirUsesAndCounts) {
    // In the ordinary test process this only starts the test again in a new process and checks its
    // exit status. The real checks run there, where no other test has changed the registry.
    if (!KvTest::InFreshProcess()) {
        EXPECT_EQ(KvTest::RerunInFreshProcess(), 0);
        return;
    }
    // A count covers the modules that list this one plus holders outside the table. Memory is
    // listed by six modules and has 7, while Time is listed by Log alone and has 1.
    const std::vector<Expected> expected = {
        {kVessaModule, 1, {kMemoryModule, kFileModule, kThreadLocalStorageModule, kIOStackManagerModule}},
        // Two plain holders, the registered one, Vessa and GlobalUse.
        {kFileModule, 5, {kInodeModule, kMemoryModule, kThreadLocalStorageModule}},
        {kInodeModule, 2, {kMemoryModule}},
        {kLogModule, 1, {kTimeModule}},
        {kTimeModule, 1, {}},
        {kMemoryModule, 7, {}},
        {kThreadModule, 2, {kMemoryModule}},
        {kThreadLocalStorageModule, 3, {kMemoryModule, kThreadModule}},
        {kIOStackManagerModule, 1, {}},
        {kGlobalUseModule, 1, {kFileModule, kMemoryModule}},
    };
    for (const Expected& module : expected) {
        SCOPED_TRACE(module.name);
        const ModuleRecord* record = Registry::Global().Lookup(module.name);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->m_useCount, module.useCount);
        EXPECT_EQ(UsesOf(*record), module.uses);
        EXPECT_EQ(record->m_dependencyCount, static_cast<int16_t>(module.uses.size()));
    }
    EXPECT_EQ(Registry::Global().Lookup(kThreadModule)->m_cleanup, &Korvanta::Thread::CleanupModule);
    EXPECT_EQ(Registry::Global().Lookup(kThreadLocalStorageModule)->m_cleanup,
              &Korvanta::ThreadLocalStorage::CleanupModule);
    // Repeated calls give the same object, and start-up leaves it switched off.
    EXPECT_EQ(&Korvanta::Time::RateMeter::Global(), &Korvanta::Time::RateMeter::Global());
    EXPECT_FALSE(Korvanta::Time::RateMeter::Global().IsEnabled());
}

TEST(CoreStartup, InodeMutexIsRecursiveAndLive) {
    Korvanta::Lock::Mutex* mutex = InodeMutex();
    // The second entry by the same thread succeeds only on a recursive mutex. Trying, instead of
    // waiting, makes a failure show up as null and not as a hang. Two entries need two leaves.
    ASSERT_NE(Korvanta::Lock::MutexTryEnter(mutex), nullptr);
    ASSERT_NE(Korvanta::Lock::MutexTryEnter(mutex), nullptr);
    Korvanta::Lock::MutexLeave(mutex);
    Korvanta::Lock::MutexLeave(mutex);
}

// Cleanups that the child installs on the real core modules: each writes one
// line naming its module to standard error.
void Announce(const char* name, const char* note) {
    // The line is built first and sent with one unbuffered write, so it does not depend on stdio
    // still working this late in the exit.
    std::string line = std::string("cleanup ") + name + note + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
}
// A cleanup takes no arguments, so the module's name is built in as a template argument, giving
// one function per module.
template <const char* Name>
void AnnounceCleanup() {
    Announce(Name, "");
}
// The registry of the path identifiers still needs the mutex here.
void AnnounceInodeCleanup() {
    bool usable = Korvanta::Lock::MutexTryEnter(InodeMutex()) != nullptr;
    if (usable) {
        Korvanta::Lock::MutexLeave(InodeMutex());
    }
    Announce(kInodeModule, usable ? " (mutex usable)" : " (mutex gone)");
}

// Called in the forked child only, so the parent's registry keeps its real cleanups. Each replaces
// the one registered before, so the child reports the order without doing the modules' real work.
void InstallAnnouncingCleanups() {
    SetCleanup(kVessaModule, AnnounceCleanup<kVessaModule>);
    SetCleanup(kInodeModule, AnnounceInodeCleanup);
    SetCleanup(kFileModule, AnnounceCleanup<kFileModule>);
    SetCleanup(kLogModule, AnnounceCleanup<kLogModule>);
    SetCleanup(kMemoryModule, AnnounceCleanup<kMemoryModule>);
    SetCleanup(kThreadModule, AnnounceCleanup<kThreadModule>);
    SetCleanup(kThreadLocalStorageModule, AnnounceCleanup<kThreadLocalStorageModule>);
    SetCleanup(kIOStackManagerModule, AnnounceCleanup<kIOStackManagerModule>);
    SetCleanup(kGlobalUseModule, AnnounceCleanup<kGlobalUseModule>);
    SetCleanup(kTimeModule, AnnounceCleanup<kTimeModule>);
}

// Runs `child` in a forked process that then exits normally; answers what
// it wrote to standard error and its exit status.
std::string RunChildToExit(void (*child)(), int* status) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    // The child gets a copy of the stdio buffers and flushes them in std::exit. Without this,
    // output pending before the fork would appear twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[1]);
        child();
        // The normal exit runs the static destructors and exit handlers, which is where the module
        // cleanups happen. _exit would skip them.
        std::exit(0);
    }
    // While the parent keeps its own write end open, the read loop never sees the end of the
    // stream and would wait forever.
    close(pipeFds[1]);
    std::string output;
    char buffer[512];
    ssize_t got;
    // Reads to the end before waiting for the child. In the other order a child that filled the
    // pipe would block, and both would wait for each other.
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    waitpid(pid, status, 0);
    return output;
}

std::vector<std::string> CleanupLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // Takes only lines that begin with the 8 characters of "cleanup " and drops that part, so
        // other messages on standard error do not disturb the order. A note after the name is
        // kept.
        if (line.rfind("cleanup ", 0) == 0) {
            lines.push_back(line.substr(8));
        }
    }
    return lines;
}

TEST(CoreStartup, ExitCleansUpDependentsFirstAndMemoryLast) {
    if (!KvTest::InFreshProcess()) {
        EXPECT_EQ(KvTest::RerunInFreshProcess(), 0);
        return;
    }
    int status = 0;
    std::string output = RunChildToExit(InstallAnnouncingCleanups, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    std::vector<std::string> order = CleanupLines(output);
    // Gives a module's position in the order and checks that it was cleaned up exactly once. A
    // missing name yields the list's size, a position behind all others, in addition to the
    // failure.
    auto at = [&](const std::string& name) {
        auto found = std::find(order.begin(), order.end(), name);
        EXPECT_NE(found, order.end()) << name << " never cleaned up:\n" << output;
        EXPECT_EQ(std::count(order.begin(), order.end(), name), 1) << output;
        return found - order.begin();
    };
    // The note is part of the name looked for, so the test also fails if the mutex was already
    // gone when this cleanup ran.
    const std::string inode = std::string(kInodeModule) + " (mutex usable)";
    ASSERT_EQ(order.size(), 10u) << output;
    // No other core module lists GlobalUse, so it can go first. The comparisons that follow check
    // that a user goes before what it uses, for example Log before Time.
    EXPECT_EQ(at(kGlobalUseModule), 0) << output;
    EXPECT_LT(at(kLogModule), at(kTimeModule)) << output;
    EXPECT_LT(at(kVessaModule), at(kIOStackManagerModule)) << output;
    EXPECT_LT(at(kVessaModule), at(kFileModule)) << output;
    EXPECT_LT(at(kFileModule), at(inode)) << output;
    EXPECT_LT(at(kFileModule), at(kThreadLocalStorageModule)) << output;
    EXPECT_LT(at(kThreadLocalStorageModule), at(kThreadModule)) << output;
    // Six of the other modules use Memory, so it has to be the last of the ten, at position 9.
    EXPECT_EQ(at(kMemoryModule), 9) << output;
}

}  // namespace
