// The locking layer: one record's operations run one at a time, and an
// operation may re-enter its own record on the same thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/iolayers/CoreLayers.h"
#include "core/iostack/FileRecord.h"
#include "core/lock/Mutex.h"
#include "tests/core/iostack/IOStackTestSupport.h"

using namespace System_Vessa;

namespace {

// Checks that operations on one record do not overlap between threads. The stub layer's handler
// counts the threads inside it, keeps the highest count seen and the total number of calls, and
// lets a read call back into the same record. The tests put the locking layer above that stub and
// judge the lock by these shared counters, so a test sets a counter to zero before relying on it.
std::atomic<int> g_inside{0};
std::atomic<int> g_mostInside{0};
std::atomic<int> g_calls{0};

// Nesting level of the handler on this thread: only the outermost call counts the thread in and
// out, so a re-entry is not mistaken for a second thread.
thread_local int t_depth = 0;

// Notes how many threads are inside at once; Read re-enters the record.
bool Busy(const IOLayer*, IORequest* request) {
    if (t_depth++ == 0) {
        int now = g_inside.fetch_add(1) + 1;
        int most = g_mostInside.load();
        // Raises the maximum without a lock: a failed exchange loads the current value into most,
        // so the loop ends once now no longer exceeds it.
        while (now > most && !g_mostInside.compare_exchange_weak(most, now)) {
        }
    }
    g_calls.fetch_add(1);
    if (request->m_code == kIORead) {
        IORequest size{};
        size.m_code = kIOGetSize;
        size.m_record = request->m_record;
        FileRecord::Run(request->m_record, &size);
    } else {
        // Yielding while counted inside gives another thread the chance to overlap, which would
        // show as a count of 2.
        std::this_thread::yield();
    }
    if (--t_depth == 0) {
        g_inside.fetch_sub(1);
    }
    return true;
}

bool Opened(const IOLayer*, IORequest*) {
    return true;
}
bool Refused(const IOLayer*, IORequest*) {
    return false;
}

// clang-format off
const IOLayer kBusyLayer = MakeIOLayer(0x1, {
    {kIOOpen, Opened},
    {kIOClose, Opened},
    {kIORead, Busy},
    {kIOWrite, Busy},
    {kIOGetSize, Busy},
    {kIOGetPhysicalAddressSpan, Opened},
});
// clang-format on
const IOLayer kRefusingLayer = MakeIOLayer(0x1, {{kIOOpen, Refused}});

TEST(LockingLayer, OpenMakesTheMutexAndCloseDestroysIt) {
    KvTest::StackedRecord record({&kBusyLayer, &LockingLayer::kTemplate});
    ASSERT_TRUE(record.Opened());
    EXPECT_NE(record.Record()->m_lock, nullptr);
    EXPECT_TRUE(record.Close());
    EXPECT_EQ(record.Record()->m_lock, nullptr);

    // The layer beneath refuses the open, so no mutex may be left on the record.
    KvTest::StackedRecord refused({&kRefusingLayer, &LockingLayer::kTemplate});
    EXPECT_FALSE(refused.Opened());
    EXPECT_EQ(refused.Record()->m_lock, nullptr);
}

TEST(LockingLayer, ARecordOpenedAgainKeepsItsOneMutex) {
    KvTest::StackedRecord record({&kBusyLayer, &LockingLayer::kTemplate});
    ASSERT_TRUE(record.Opened());
    Korvanta::Lock::Mutex* first = record.Record()->m_lock;
    ASSERT_NE(first, nullptr);
    IORequest again{};
    EXPECT_TRUE(record.Run(kIOOpen, &again));
    EXPECT_EQ(record.Record()->m_lock, first);
    EXPECT_TRUE(record.Close());
    EXPECT_EQ(record.Record()->m_lock, nullptr);
}

TEST(LockingLayer, AnOperationThatReentersItsRecordDoesNotBlock) {
    KvTest::StackedRecord record({&kBusyLayer, &LockingLayer::kTemplate});
    ASSERT_TRUE(record.Opened());
    g_calls = 0;
    std::vector<uint8_t> got;
    // One read makes two calls, the read itself and the size request it issues; a lock that did
    // not admit its own thread again would hang here.
    EXPECT_TRUE(record.Read(0, 1, &got));
    EXPECT_EQ(g_calls.load(), 2);
}

TEST(LockingLayer, ThreadsOnOneRecordRunOneAtATime) {
    KvTest::StackedRecord record({&kBusyLayer, &LockingLayer::kTemplate});
    ASSERT_TRUE(record.Opened());
    g_mostInside = 0;
    g_calls = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&record, t] {
            uint8_t byte = static_cast<uint8_t>(t);
            for (int i = 0; i < 200; ++i) {
                IORequest request{};
                // Even i reads and odd i writes, so each thread makes 100 of each.
                request.m_code = i % 2 ? kIOWrite : kIORead;
                request.m_record = record.Record();
                request.m_buffer = &byte;
                request.m_count = 1;
                FileRecord::Run(record.Record(), &request);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(g_mostInside.load(), 1);
    EXPECT_EQ(g_calls.load(), 4 * 200 + 4 * 100);  // each read re-entered once
    // The span is not locked: it runs while another thread holds the record.
    Korvanta::Lock::MutexEnter(record.Record()->m_lock);
    std::atomic<bool> spanned{false};
    std::thread other([&] {
        IORequest span{};
        span.m_code = kIOGetPhysicalAddressSpan;
        span.m_record = record.Record();
        spanned = FileRecord::Run(record.Record(), &span);
    });
    // This thread holds the mutex during the join, so a span that waited for it would hang the
    // test.
    other.join();
    Korvanta::Lock::MutexLeave(record.Record()->m_lock);
    EXPECT_TRUE(spanned.load());
}

}  // namespace
