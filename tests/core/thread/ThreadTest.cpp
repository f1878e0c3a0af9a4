// Thread records and threads: creation, suspension, joining and releasing,
// cooperative cancellation, names, the current record and the thread set.
#include "core/thread/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/thread/ThreadLocalStorage.h"
#include "core/thread/ThreadModule.h"
#include "tests/core/thread/ThreadTestSupport.h"

namespace Korvanta::Thread {
namespace {

using KvTest::Gate;
using KvTest::WaitUntil;

// Follows a ThreadRecord through its life: Create starts a thread and hands its creator a
// reference, with which state, result and name can be read until Release gives it up. Bodies that
// wait at a Gate or poll for cancellation hold a thread in a known phase while the test looks at
// it. CountNamed searches the thread set, so a test can give its thread a name of its own and see
// the record appear or vanish. The main thread gets its record from InitializeModule in SetUp;
// other threads not made through Create have none.
class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeModule(); }
};

uint32_t ReturnSeven(void*) { return 7; }

uint32_t CountAndReturn(void* argument) {
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
    return 11;
}

uint32_t WaitAtGate(void* argument) {
    static_cast<Gate*>(argument)->Wait();
    return 3;
}

// Counts the records of the thread set that carry a name.
int CountNamed(const char* name) {
    struct Search {
        const char* name;
        int found;
    } search{name, 0};
    // The records are used only inside the visit, where ForEachThread keeps them alive, so no
    // reference is taken.
    ForEachThread(
        [](ThreadRecord* record, void* userData) {
            auto* s = static_cast<Search*>(userData);
            if (std::string(GetName(record)) == s->name) {
                ++s->found;
            }
        },
        &search);
    return search.found;
}

TEST_F(ThreadTest, RecordOutlivesItsThreadUntilTheCreatorReleasesIt) {
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(ReturnSeven, nullptr, &record, "Outliving Thread", 0, 0));
    ASSERT_NE(record, nullptr);
    // Waits on the state and not with Join, so that the checks below read a record whose thread
    // has ended but has not been joined.
    ASSERT_TRUE(WaitUntil([&] { return GetState(record) == kStateFinished; }));
    EXPECT_FALSE(IsRunning(record));
    EXPECT_EQ(GetResult(record), 7u);
    EXPECT_STREQ(GetName(record), "Outliving Thread");
    EXPECT_TRUE(Join(record));
    EXPECT_TRUE(Release(record));
    // The release above was the last reference, so the record must be out of the set at once;
    // nothing is waited for here.
    EXPECT_EQ(CountNamed("Outliving Thread"), 0);
}

TEST_F(ThreadTest, JoinOfNullOrFinishedRecordAnswersAtOnce) {
    EXPECT_TRUE(Join(nullptr));
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(ReturnSeven, nullptr, &record, "Finished", 0, 0));
    EXPECT_TRUE(Join(record));
    EXPECT_EQ(GetState(record), kStateFinished);
    EXPECT_TRUE(Join(record));
    Release(record);
}

TEST_F(ThreadTest, SuspendedThreadRunsOnlyAfterResumeAndJoinWaitsForIt) {
    std::atomic<int> runs{0};
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(CountAndReturn, &runs, &record, "Suspended", kStartSuspended, 0));
    EXPECT_EQ(GetState(record), kStateSuspended);

    // The joiner can only see the count its Join waited for: the body
    // cannot run before the Resume below.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        EXPECT_TRUE(Join(record));
        EXPECT_EQ(runs.load(), 1);
        joined = true;
    });
    // A joiner may already be waiting by now. Join does not resume a suspended thread, so the
    // state stays as it was.
    EXPECT_EQ(GetState(record), kStateSuspended);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(joined.load());

    EXPECT_TRUE(Resume(record));
    joiner.join();
    EXPECT_TRUE(joined.load());
    EXPECT_EQ(GetResult(record), 11u);
    Release(record);
}

TEST_F(ThreadTest, DetachedThreadRecordIsFreedWhenTheThreadEnds) {
    Gate gate;
    ASSERT_TRUE(CreateDetached(WaitAtGate, &gate, "Detached Worker"));
    // The thread cannot pass the gate yet, so its record is sure to be in the set when it is
    // counted.
    EXPECT_EQ(CountNamed("Detached Worker"), 1);
    gate.Open();
    // There is no record to join, so the test polls until the name is gone from the set.
    EXPECT_TRUE(WaitUntil([] { return CountNamed("Detached Worker") == 0; }));
}

// A joined thread's id may already name a new thread; releasing the old
// record must leave that new thread joinable.
TEST_F(ThreadTest, ReleaseAfterJoinDoesNotDetachAnotherThread) {
    // Whether an id is used again is up to the system, so the sequence is tried several times.
    for (int round = 0; round < 20; ++round) {
        ThreadRecord* first = nullptr;
        ASSERT_TRUE(Create(ReturnSeven, nullptr, &first, "First", 0, 0));
        ASSERT_TRUE(JoinNative(first));

        Gate gate;
        ThreadRecord* second = nullptr;
        ASSERT_TRUE(Create(WaitAtGate, &gate, &second, "Second", 0, 0));
        // Released while the second thread is still held at its gate. Had this detached a thread
        // by the old id, the second one could be hit and its JoinNative would fail.
        Release(first);
        gate.Open();
        EXPECT_TRUE(JoinNative(second)) << "round " << round;
        Release(second);
    }
}

TEST_F(ThreadTest, SecondJoinerReturnsOnceTheThreadHasFinished) {
    Gate gate;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(WaitAtGate, &gate, &record, "Joined Twice", 0, 0));
    std::atomic<int> returned{0};
    // Each joiner notes the state right after its own Join, so the checks show what that joiner
    // found and not the state after both had ended.
    std::atomic<bool> finishedBeforeReturn[2] = {};
    std::thread a([&] {
        EXPECT_TRUE(Join(record));
        finishedBeforeReturn[0] = GetState(record) == kStateFinished;
        ++returned;
    });
    std::thread b([&] {
        EXPECT_TRUE(Join(record));
        finishedBeforeReturn[1] = GetState(record) == kStateFinished;
        ++returned;
    });
    // The thread is held at the gate, so neither Join may have returned.
    EXPECT_EQ(returned.load(), 0);
    gate.Open();
    a.join();
    b.join();
    EXPECT_EQ(returned.load(), 2);
    EXPECT_TRUE(finishedBeforeReturn[0].load());
    EXPECT_TRUE(finishedBeforeReturn[1].load());
    Release(record);
}

// The counter tells the test that the loop has been entered. IsCancelRequested with null asks
// about the calling thread, and 42 is returned only once a cancel has been seen.
uint32_t SpinUntilCancelled(void* argument) {
    auto* polls = static_cast<std::atomic<int>*>(argument);
    while (!IsCancelRequested(nullptr)) {
        ++*polls;
        Time::Sleep(1);
    }
    return 42;
}

TEST_F(ThreadTest, CancelAsksTheThreadToStopAndItEndsNormally) {
    std::atomic<int> polls{0};
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(SpinUntilCancelled, &polls, &record, "Cancellable", 0, 0));
    // Once a poll has been counted the body is running, so the cancel cannot meet a thread that
    // has not begun.
    ASSERT_TRUE(WaitUntil([&] { return polls.load() > 0; }));
    // Join accepts a null record and answers true; Cancel answers false for it.
    EXPECT_FALSE(Cancel(nullptr));
    EXPECT_TRUE(Cancel(record));
    // Still running until it has seen the request; Join waits for the end.
    EXPECT_TRUE(Join(record));
    EXPECT_EQ(GetState(record), kStateFinished);
    EXPECT_EQ(GetResult(record), 42u);
    Release(record);
}

TEST_F(ThreadTest, CancelledSuspendedThreadEndsWithoutRunning) {
    std::atomic<int> runs{0};
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(CountAndReturn, &runs, &record, "Never Runs", kStartSuspended, 0));
    EXPECT_TRUE(Cancel(record));
    // No Resume comes before this. The cancel has to wake the suspended thread, which then ends
    // with its body skipped and the result 0, not the 11 the body would return.
    EXPECT_TRUE(JoinNative(record));
    EXPECT_EQ(GetState(record), kStateFinished);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(GetResult(record), 0u);
    Release(record);
}

// What a thread sees of itself, during its run and in the destructor of its thread-local value.
// isMain and inDestructor start with values that the checks reject, true and a non-null marker, so
// a write that never happened cannot pass. name is a plain string and may be read only after the
// Join.
struct Sighting {
    std::atomic<ThreadRecord*> inside{nullptr};
    std::atomic<bool> isMain{true};
    std::string name;
    std::atomic<bool> destructorRan{false};
    std::atomic<ThreadRecord*> inDestructor{reinterpret_cast<ThreadRecord*>(1)};
};

ThreadLocalStorage::Slot g_sightingSlot;

void RecordCurrentAtExit(void* value) {
    auto* sighting = static_cast<Sighting*>(value);
    sighting->inDestructor = GetCurrentRecord();
    // Stored last, because the test reads inDestructor as soon as it sees this flag.
    sighting->destructorRan = true;
}

uint32_t LookAtSelf(void* argument) {
    auto* sighting = static_cast<Sighting*>(argument);
    sighting->inside = GetCurrentRecord();
    sighting->isMain = IsMainThread();
    sighting->name = GetName(nullptr);
    // The factory returns its argument, so the slot holds the test's own Sighting.
    // RecordCurrentAtExit is then called with it when the thread ends, and frees nothing.
    ThreadLocalStorage::GetValue(
        &g_sightingSlot, [](void* a) { return a; }, sighting, RecordCurrentAtExit);
    return 0;
}

// The value destructors run after the thread's record may have gone; by then
// the thread must no longer find it under its key.
TEST_F(ThreadTest, ThreadSeesItsOwnRecordAndNotAfterItsEnd) {
    Sighting sighting;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(LookAtSelf, &sighting, &record, "Self Aware", 0, 0));
    ASSERT_TRUE(Join(record));
    EXPECT_EQ(sighting.inside.load(), record);
    EXPECT_FALSE(sighting.isMain.load());
    EXPECT_EQ(sighting.name, "Self Aware");
    Release(record);
    // Join may return before the thread-local destructors have run. The wait also keeps sighting
    // alive until the destructor has made its last write to it.
    ASSERT_TRUE(WaitUntil([&] { return sighting.destructorRan.load(); }));
    EXPECT_EQ(sighting.inDestructor.load(), nullptr);
}

TEST_F(ThreadTest, MainThreadHasTheMainRecordAndForeignThreadsHaveNone) {
    EXPECT_TRUE(IsMainThread());
    ASSERT_NE(GetCurrentRecord(), nullptr);
    // The main record carries an empty name. A thread without a record, like the one below, gets
    // an empty string as well and not null.
    EXPECT_STREQ(GetName(nullptr), "");
    std::thread foreign([] {
        EXPECT_EQ(GetCurrentRecord(), nullptr);
        EXPECT_STREQ(GetName(nullptr), "");
        EXPECT_FALSE(IsMainThread());
    });
    foreign.join();
}

struct NameCase {
    const char* given;
    const char* kernel;
};

uint32_t ReadKernelName(void* argument) {
    auto* out = static_cast<std::string*>(argument);
    // Linux keeps a thread name in 16 bytes with its terminator, so this buffer cannot be what
    // shortens the name.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    *out = name;
    return 0;
}

TEST_F(ThreadTest, KernelNameIsTheNameCutToFifteenWholeCharacters) {
    // "Korvanta Thread" and "Process Monitor" are 15 characters each, so the cut falls right after
    // them. In the last case 14 bytes come first and the two-byte character would take bytes 15
    // and 16; it is dropped whole, which leaves 14.
    const NameCase cases[] = {
        {"Short", "Short"},
        {"Korvanta Thread Pool Worker", "Korvanta Thread"},
        {"Process Monitor Thread (PID: 12)", "Process Monitor"},
        {"fourteen chars\xC3\xA9x", "fourteen chars"},  // a two-byte character across the limit
    };
    for (const NameCase& c : cases) {
        std::string seen;
        ThreadRecord* record = nullptr;
        ASSERT_TRUE(Create(ReadKernelName, &seen, &record, c.given, 0, 0));
        ASSERT_TRUE(JoinNative(record));
        EXPECT_EQ(seen, c.kernel) << c.given;
        // Only the kernel's copy is cut; the record keeps the full name.
        EXPECT_STREQ(GetName(record), c.given);
        Release(record);
    }
}

TEST_F(ThreadTest, StackSizeIsHonouredAndAnImpossibleOneFailsCleanly) {
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(ReturnSeven, nullptr, &record, "Big Stack", 0, 4 * 1024 * 1024));
    EXPECT_TRUE(Join(record));
    Release(record);

    // A non-null marker, so that the null check below proves the failed Create wrote to the
    // pointer. A stack of 16 bytes is far below the minimum pthreads accepts, and the failure must
    // leave no record in the set.
    record = reinterpret_cast<ThreadRecord*>(1);
    EXPECT_FALSE(Create(ReturnSeven, nullptr, &record, "Tiny Stack", 0, 16));
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(CountNamed("Tiny Stack"), 0);
}

// The visitor lets go of the creator's reference and lets the thread end;
// the record it was handed must stay valid for the rest of the call.
TEST_F(ThreadTest, ForEachThreadKeepsEachRecordAliveDuringTheCall) {
    Gate gate;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(WaitAtGate, &gate, &record, "Visited", 0, 0));
    struct Visit {
        ThreadRecord* target;
        Gate* gate;
        bool seen;
        int32_t refsAfterEnd;
        std::string nameAfterEnd;
    } visit{record, &gate, false, 0, ""};
    ForEachThread(
        [](ThreadRecord* r, void* userData) {
            auto* v = static_cast<Visit*>(userData);
            // The walk also meets the main record and perhaps others; only the target's reference
            // may be released here.
            if (r != v->target) {
                return;
            }
            v->seen = true;
            Release(r);  // the creator's reference
            v->gate->Open();
            // Once the thread has dropped its own reference, the visit's is
            // the only one left to keep the record.
            WaitUntil([&] { return GetState(r) == kStateFinished && r->m_refCount.load() == 1; });
            // Copied out during the visit: once the visit's reference goes, the record may be
            // freed, so the checks after the walk read these copies and not the record.
            v->refsAfterEnd = r->m_refCount.load();
            v->nameAfterEnd = GetName(r);
        },
        &visit);
    EXPECT_TRUE(visit.seen);
    EXPECT_EQ(visit.refsAfterEnd, 1);
    EXPECT_EQ(visit.nameAfterEnd, "Visited");
    EXPECT_TRUE(WaitUntil([] { return CountNamed("Visited") == 0; }));
}

// Releases each record without joining it, so its thread may still be starting, running or ending
// while another thread walks the set. A failed Create is simply tried again, as no particular
// number of threads is needed.
uint32_t CreateAndRelease(void* argument) {
    auto* stop = static_cast<std::atomic<bool>*>(argument);
    while (!stop->load()) {
        ThreadRecord* record = nullptr;
        if (Create(ReturnSeven, nullptr, &record, "Churn", 0, 0)) {
            Release(record);
        }
    }
    return 0;
}

TEST_F(ThreadTest, ForEachThreadIsSafeWhileThreadsComeAndGo) {
    std::atomic<bool> stop{false};
    ThreadRecord* churn = nullptr;
    ASSERT_TRUE(Create(CreateAndRelease, &stop, &churn, "Churner", 0, 0));
    // Each visit reads the name and state of records that the churner has already let go of, so
    // these reads rely on the walk's own reference.
    for (int i = 0; i < 200; ++i) {
        ForEachThread(
            [](ThreadRecord* r, void*) {
                (void)GetName(r);
                (void)GetState(r);
            },
            nullptr);
    }
    // The churner reads this flag through a pointer to the test's stack, so it has to be joined
    // before the test returns.
    stop = true;
    EXPECT_TRUE(Join(churn));
    Release(churn);
}

}  // namespace
}  // namespace Korvanta::Thread
