// Mutexes, events and semaphores with real threads.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/lock/Event.h"
#include "core/lock/Mutex.h"
#include "core/time/Time.h"

using namespace Korvanta;

// The tests drive the mutex, event and semaphore directly and bring in helper threads where
// ownership, racing or waking matters. A timed wait of 0 serves as a probe: it answers at once
// whether a signal or post is pending and, when one is, uses it up, so the order of the probes is
// part of each check. Semaphore names are checked by listing /dev/shm through SemaphoreNames.
TEST(MutexTest, RecursiveAndTimedAgainstAnotherThread) {
    Lock::Mutex m;
    Lock::MutexCreate(&m);
    Lock::MutexEnter(&m);
    EXPECT_EQ(Lock::MutexEnterTimed(0, &m), &m);  // recursive
    Lock::MutexLeave(&m);
    // Two enters and one leave keep this thread the owner, so the other thread must time out.
    // Starting at true means the check below passes only if that thread really stored a failure.
    std::atomic<bool> gotIt{true};
    uint32_t elapsed = 0;
    std::thread other([&] {
        uint32_t start = Time::GetTickCount();
        gotIt = Lock::MutexEnterTimed(30, &m) != nullptr;
        elapsed = Time::GetTickCount() - start;
        EXPECT_EQ(Lock::MutexTryEnter(&m), nullptr);
    });
    other.join();
    EXPECT_FALSE(gotIt);
    EXPECT_GE(elapsed, 30u);
    Lock::MutexLeave(&m);
    Lock::MutexDestroy(&m);
}

TEST(EventTest, SignalsDoNotAccumulate) {
    Lock::Event e;
    ASSERT_TRUE(e.Create());
    EXPECT_FALSE(e.WaitTimed(0));
    e.Signal();
    // The second signal finds one already pending and adds nothing: the first wait below takes it
    // and the next finds none.
    e.Signal();
    EXPECT_TRUE(e.WaitTimed(0));
    EXPECT_FALSE(e.WaitTimed(0));
}

TEST(EventTest, RacingSignalsLeaveOnePending) {
    Lock::Event e;
    ASSERT_TRUE(e.Create());
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                while (!go) {
                }
                e.Signal();
            });
        }
        // The four threads spin until now so that their signals overlap. All are joined before the
        // probes, since a signal arriving late could satisfy the second wait.
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        ASSERT_TRUE(e.WaitTimed(0));
        ASSERT_FALSE(e.WaitTimed(0)) << "round " << round;
    }
}

// A waiter may free its event as soon as it wakes, while the signaller is
// still on its way out of Signal.
TEST(EventTest, AWaiterMayFreeTheEventItWasWokenBy) {
    for (int round = 0; round < 300; ++round) {
        auto* event = new Korvanta::Lock::Event();
        ASSERT_TRUE(event->Create());
        std::thread signaller([event] { event->Signal(); });
        EXPECT_TRUE(event->Wait());
        // Deleting before the join is the point of the test, as Signal may not have returned yet.
        // The thread captured the pointer by value, so it needs nothing else from this scope.
        delete event;
        signaller.join();
    }
}

TEST(EventTest, TimedWaitTimesOutAndWakesOnSignal) {
    Lock::Event e;
    ASSERT_TRUE(e.Create());
    uint32_t start = Time::GetTickCount();
    EXPECT_FALSE(e.WaitTimed(50));
    // Unsigned subtraction gives the right elapsed time even if the tick count wraps between the
    // two readings.
    EXPECT_GE(Time::GetTickCount() - start, 50u);
    std::thread signaller([&] {
        Time::Sleep(5);
        e.Signal();
    });
    EXPECT_TRUE(e.Wait());
    signaller.join();
}

TEST(EventTest, UncreatedEventFailsInsteadOfPretending) {
    Lock::Event e;
    EXPECT_FALSE(e.IsValid());
    EXPECT_FALSE(e.Wait());
    EXPECT_FALSE(e.WaitTimed(0));
    EXPECT_FALSE(e.WaitTimed(5));
    e.Signal();  // does nothing, does not crash
}

namespace {
std::set<std::string> SemaphoreNames(const char* prefix) {
    std::set<std::string> names;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* entry = readdir(d)) {
            std::string n = entry->d_name;
            // Matches anywhere in the entry, because the C library puts its own prefix before a
            // semaphore's name in this directory.
            if (n.find(prefix) != std::string::npos) {
                names.insert(n);
            }
        }
        closedir(d);
    }
    return names;
}
}  // namespace

TEST(EventTest, ManyEventsGetDistinctNumbersAndLeaveNoNames) {
    std::vector<Lock::Event> events(64);
    std::set<uint32_t> numbers;
    for (auto& e : events) {
        ASSERT_TRUE(e.Create());
        numbers.insert(e.Number());
    }
    EXPECT_EQ(numbers.size(), events.size());
    // Other tests running at the same time may hold a name for an instant;
    // only ours must be gone.
    for (uint32_t number : numbers) {
        char name[64];
        std::snprintf(name, sizeof name, "com.korvanta.event-%08x", number);
        EXPECT_TRUE(SemaphoreNames(name).empty()) << name;
    }
}

TEST(SemaphoreTest, CountsPostsAndKeepsItsNameUntilDestroy) {
    Lock::Semaphore s;
    ASSERT_TRUE(s.Create());
    char name[64];
    std::snprintf(name, sizeof name, "com.korvanta.sem-%08x", s.Number());
    EXPECT_EQ(SemaphoreNames(name).size(), 1u);
    Lock::Semaphore other;
    ASSERT_TRUE(other.Open(name));
    other.Post();
    s.Post();
    // The posts through both handles reach one shared count of 2, so two waits succeed and the
    // third fails.
    EXPECT_TRUE(s.WaitTimed(0));
    EXPECT_TRUE(s.WaitTimed(0));
    EXPECT_FALSE(s.WaitTimed(0));
    // The name must go although the second handle is still open.
    s.Destroy();
    EXPECT_TRUE(SemaphoreNames(name).empty());
}
