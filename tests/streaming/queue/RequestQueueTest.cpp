// The request queue over a fake source: completion exactly once with the
// right success flag, rounds shortened by the pool, back-off and give-up,
// stop and pause, and queued writes not fetched again.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "streaming/queue/BasicQueue.h"
#include "streaming/sources/BlockPool.h"
#include "streaming/storage/PartialFile.h"
#include "tests/streaming/queue/QueueTestSupport.h"

using namespace Korvanta;
using namespace KvQueueTest;

namespace {

// Offsets and lengths below are given in blocks. The fixture's file of 300 * 16384 + 100 = 4915300
// bytes ends in a short block of 100 bytes, so its size is no multiple of the block.
constexpr int64_t kBlock = 16384;

// Settings with no real waits in them, restored afterwards.
class QueueSettingsGuard {
public:
    // The old settings are copied in the initializer, before the body replaces them. The new ones
    // start from the defaults of QueueSettings, not from the current values, so a test does not
    // depend on what ran before it.
    explicit QueueSettingsGuard(int32_t maxRounds = 4) : m_saved(Streaming::GetQueueSettings()) {
        Streaming::QueueSettings settings;
        settings.m_backoffFirstMs = 0;
        settings.m_backoffMaxMs = 0;
        settings.m_maxFailedRounds = maxRounds;
        settings.m_pendingWaitMs = 1;
        Streaming::SetQueueSettings(settings);
    }
    ~QueueSettingsGuard() { Streaming::SetQueueSettings(m_saved); }

private:
    Streaming::QueueSettings m_saved;
};

class RequestQueueTest : public ::testing::Test {
protected:
    // Declared before m_file, so the settings are in force before the entry exists and are
    // restored only after it has been torn down.
    QueueSettingsGuard m_settings;
    StreamedEntry m_file{41, 300 * kBlock + 100};
};

// Runs a request to its end through a started queue and answers its status.
// The callback runs at its last release, which may be the queue thread's,
// a moment after the request's status was published.
bool WaitForRun(const CountingCallback& callback) {
    // Gives up after 20000 sleeps of a millisecond. A callback that never ran and one that ran
    // twice by the time of the check both answer false.
    for (int32_t i = 0; i < 20000 && callback.m_runs.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return callback.m_runs.load() == 1;
}

// Takes the route that fits the request's status at creation: a missing range is queued and waited
// for, a local one is completed directly, and anything else is rejected. The callback, which may
// be null, is attached before any of these, so that no route can finish the request without it.
int32_t RunRequest(Streaming::IQueue& queue, uint32_t id, int64_t offset, int64_t length,
                   CountingCallback* callback) {
    Streaming::StreamingRequest* request = Streaming::StreamingRequest::Create(id, offset, length);
    if (callback != nullptr) {
        request->SetCompletionCallback(callback);
    }
    const int32_t initial = request->Status();
    if (initial == Streaming::kRequestMissing) {
        queue.Enqueue(request);
        EXPECT_TRUE(request->WaitFinished(20000));
    } else if (initial == Streaming::kRequestComplete) {
        queue.Complete(request);
    } else {
        queue.Reject(request);
    }
    // Read before the release below, after which the request may be gone.
    const int32_t status = request->Status();
    request->Release();
    return status;
}

// The request starts half a block in: bytes 8192 to 57344 touch blocks 0 to 3. The checks expect
// these four blocks whole, 65536 bytes from offset 0, so the fetch has to widen the range to block
// bounds.
TEST_F(RequestQueueTest, MissingRangeIsFetchedWrittenAndCompletedOnce) {
    Streaming::BasicQueue queue;
    ASSERT_TRUE(queue.Start(false));
    CountingCallback callback;
    callback.AddRef();
    EXPECT_EQ(RunRequest(queue, m_file.Id(), kBlock / 2, 3 * kBlock, &callback), Streaming::kRequestComplete);
    EXPECT_EQ(callback.m_runs.load(), 0);  // the test's own reference still holds it
    callback.Release();
    EXPECT_TRUE(WaitForRun(callback));
    EXPECT_EQ(callback.m_lastSuccess.load(), 1);
    // A complete request may still have blocks waiting to be written, so the store is looked at
    // only after the drain.
    ASSERT_TRUE(m_file.WaitDrained());
    EXPECT_TRUE(m_file.Entry()->m_backingStore->IsRangeLocal(0, 4 * kBlock));
    std::vector<uint8_t> data(4 * kBlock);
    ASSERT_TRUE(m_file.Entry()->m_backingStore->Read(data.data(), 0, 4 * kBlock));
    EXPECT_EQ(data, m_file.Expected(0, 4 * kBlock));

    // Local now: completes at once without a fetch.
    const size_t reads = m_file.Script().Reads().size();
    CountingCallback again;
    again.AddRef();
    EXPECT_EQ(RunRequest(queue, m_file.Id(), 0, 4 * kBlock, &again), Streaming::kRequestComplete);
    again.Release();
    EXPECT_TRUE(WaitForRun(again));
    EXPECT_EQ(again.m_lastSuccess.load(), 1);
    EXPECT_EQ(m_file.Script().Reads().size(), reads);
    queue.Stop();
}

TEST_F(RequestQueueTest, RangesOutsideTheFileOrWithoutEntryAreRefused) {
    Streaming::BasicQueue queue;
    ASSERT_TRUE(queue.Start(false));
    const int64_t size = m_file.Entry()->m_dataSize;
    // The first case ends one byte past the file. INT64_MAX with length 2 has an end that does not
    // fit in int64_t, so a bounds check that simply adds offset and length would go wrong on it.
    // Id 9999 has no entry at all.
    struct Case {
        uint32_t id;
        int64_t offset;
        int64_t length;
    } cases[] = {{m_file.Id(), size - 10, 11},
                 {m_file.Id(), -1, 5},
                 {m_file.Id(), 0, -1},
                 {m_file.Id(), INT64_MAX, 2},
                 {9999, 0, 10}};
    for (const Case& c : cases) {
        CountingCallback callback;
        callback.AddRef();
        // A refused range still owes its callback one run, with the success flag at 0. Each case
        // has a callback of its own, so the counts do not mix.
        EXPECT_EQ(RunRequest(queue, c.id, c.offset, c.length, &callback), Streaming::kRequestFailed);
        callback.Release();
        EXPECT_TRUE(WaitForRun(callback));
        EXPECT_EQ(callback.m_lastSuccess.load(), 0);
    }
    EXPECT_TRUE(m_file.Script().Reads().empty());
}

// The whole file is asked for in one request, longer than one run of pool slots, so the queue has
// to serve it in several rounds.
TEST_F(RequestQueueTest, LongRangeIsServedInRunsThePoolCanHold) {
    Streaming::BasicQueue queue;
    ASSERT_TRUE(queue.Start(false));
    EXPECT_EQ(RunRequest(queue, m_file.Id(), 0, 300 * kBlock + 100, nullptr), Streaming::kRequestComplete);
    const auto reads = m_file.Script().Reads();
    ASSERT_GE(reads.size(), 3u);
    int64_t next = 0;
    // Each read must start where the one before it ended, which rules out gaps, overlaps and
    // repeats. The last must end at 4915300 exactly: the short final block is not rounded up past
    // the end of the file.
    for (const auto& [offset, length] : reads) {
        EXPECT_EQ(offset, next);
        EXPECT_LE(length, static_cast<int64_t>(Storage::kPoolMaxRun) * kBlock);
        next = offset + length;
    }
    EXPECT_EQ(next, 300 * kBlock + 100);
    ASSERT_TRUE(m_file.WaitDrained());
    EXPECT_TRUE(m_file.Entry()->m_backingStore->IsFullyLocal());
    queue.Stop();
}

// The fixture allows four failed rounds. Two scripted failures stay below that, so the third read
// succeeds and the request completes. With m_failAlways the request is read four times and then
// fails, which brings the record to 3 + 4 = 7 reads.
TEST_F(RequestQueueTest, FailedRoundsBackOffAndEndInSuccessOrGiveUp) {
    Streaming::BasicQueue queue;
    ASSERT_TRUE(queue.Start(false));
    m_file.Script().m_failNext = 2;
    CountingCallback recovered;
    recovered.AddRef();
    EXPECT_EQ(RunRequest(queue, m_file.Id(), 0, kBlock, &recovered), Streaming::kRequestComplete);
    recovered.Release();
    EXPECT_TRUE(WaitForRun(recovered));
    EXPECT_EQ(recovered.m_lastSuccess.load(), 1);
    EXPECT_EQ(m_file.Script().Reads().size(), 3u);

    m_file.Script().m_failAlways = true;
    CountingCallback failed;
    failed.AddRef();
    // Block 10 was not touched by the first request. A range that is already local would complete
    // without a read and never meet the failure.
    EXPECT_EQ(RunRequest(queue, m_file.Id(), 10 * kBlock, kBlock, &failed), Streaming::kRequestFailed);
    failed.Release();
    EXPECT_TRUE(WaitForRun(failed));
    EXPECT_EQ(failed.m_lastSuccess.load(), 0);
    EXPECT_EQ(m_file.Script().Reads().size(), 3u + 4u);  // bounded rounds
    queue.Stop();
}

TEST_F(RequestQueueTest, FailingRequestGoesToTheTailSoOthersAreServed) {
    Streaming::BasicQueue queue;
    // Started paused, so that both requests are in the queue before the first is served. Otherwise
    // the first could fail and be retried before the second arrives, and the order of reads
    // checked below would be left to chance.
    ASSERT_TRUE(queue.Start(true));
    m_file.Script().m_failNext = 1;
    Streaming::StreamingRequest* first = Streaming::StreamingRequest::Create(m_file.Id(), 0, kBlock);
    Streaming::StreamingRequest* second =
        Streaming::StreamingRequest::Create(m_file.Id(), 5 * kBlock, kBlock);
    queue.Enqueue(first);
    queue.Enqueue(second);
    queue.Resume();
    ASSERT_TRUE(first->WaitFinished(20000));
    ASSERT_TRUE(second->WaitFinished(20000));
    EXPECT_EQ(first->Status(), Streaming::kRequestComplete);
    EXPECT_EQ(second->Status(), Streaming::kRequestComplete);
    const auto reads = m_file.Script().Reads();
    // Three reads in all: one failure and one success for the first request, one success for the
    // second. The back-off is zero here, so it is the place in the queue and not a delay that puts
    // the second request ahead of the retry.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].first, 0);           // failed
    EXPECT_EQ(reads[1].first, 5 * kBlock);  // the other request's turn
    EXPECT_EQ(reads[2].first, 0);
    first->Release();
    second->Release();
    queue.Stop();
}

TEST_F(RequestQueueTest, StopWakesWaitersAndReleasesQueuedRequests) {
    Streaming::BasicQueue queue;
    ASSERT_TRUE(queue.Start(true));  // paused: nothing is served
    CountingCallback callback;
    callback.AddRef();
    Streaming::StreamingRequest* request = Streaming::StreamingRequest::Create(m_file.Id(), 0, kBlock);
    request->SetCompletionCallback(&callback);
    queue.Enqueue(request);
    EXPECT_EQ(queue.QueuedCount(), 1u);
    // Stop runs on a second thread so that this one can wait on the request meanwhile. The wait
    // has to end through Stop, since a paused queue never serves the request.
    std::thread stopper([&queue] { queue.Stop(); });
    EXPECT_TRUE(request->WaitFinished(20000));
    stopper.join();
    // Abandoned is a status of its own, apart from failed, but the callback sees the same flag for
    // both, 0.
    EXPECT_EQ(request->Status(), Streaming::kRequestAbandoned);
    EXPECT_EQ(queue.QueuedCount(), 0u);
    request->Release();
    callback.Release();
    EXPECT_TRUE(WaitForRun(callback));
    EXPECT_EQ(callback.m_lastSuccess.load(), 0);
    EXPECT_TRUE(m_file.Script().Reads().empty());
}

TEST_F(RequestQueueTest, PausedQueueServesOnlyAfterResume) {
    Streaming::BasicQueue queue;
    ASSERT_TRUE(queue.Start(true));
    Streaming::StreamingRequest* request = Streaming::StreamingRequest::Create(m_file.Id(), 0, kBlock);
    queue.Enqueue(request);
    // The wait is expected to time out after 50 ms. The empty read record shows that the request
    // was not even begun, rather than just unfinished.
    EXPECT_FALSE(request->WaitFinished(50));
    EXPECT_TRUE(m_file.Script().Reads().empty());
    queue.Resume();
    EXPECT_TRUE(request->WaitFinished(20000));
    EXPECT_EQ(request->Status(), Streaming::kRequestComplete);
    request->Release();
    queue.Stop();
}

// The queue stays paused throughout, so the work is done by ProcessAll itself. The queue must be
// empty as soon as it returns, which is why the count is checked before any wait.
TEST_F(RequestQueueTest, ProcessAllServesOnTheCallingThread) {
    Streaming::BasicQueue queue;
    ASSERT_TRUE(queue.Start(true));
    Streaming::StreamingRequest* request = Streaming::StreamingRequest::Create(m_file.Id(), 0, 2 * kBlock);
    queue.Enqueue(request);
    queue.ProcessAll();
    EXPECT_EQ(queue.QueuedCount(), 0u);
    EXPECT_TRUE(request->WaitFinished(20000));
    EXPECT_EQ(request->Status(), Streaming::kRequestComplete);
    request->Release();
    queue.Stop();
}

// Walks FetchMissing through three of its answers for one request over blocks 0 to 7: 1 when it
// fetched something and the request must go on, 3 when whatever is missing already waits to be
// written, and 0 when the range is local.
TEST_F(RequestQueueTest, QueuedWritesAreNotFetchedAgain) {
    Storage::StorageEntry* entry = m_file.Entry();
    Streaming::StreamingRequest* request = Streaming::StreamingRequest::Create(m_file.Id(), 0, 8 * kBlock);
    {
        // Holding the storage mutex keeps the storage thread from writing.
        std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
        // Four slots for blocks 0 to 3; a handle of 0 means the pool had no room. The slots are
        // not filled, as the bytes of these blocks are never compared.
        const Storage::PoolHandle handle = Storage::BlockPool::Instance().AllocateBest(4);
        ASSERT_NE(handle, 0u);
        Storage::StorageEntry::QueueWrite(entry, nullptr, 0, 4 * kBlock, handle);
        // The test gives up its own hold at once. The queued write has to keep the slots until the
        // storage thread has written them.
        Storage::BlockPool::Instance().Release(handle);
        // Only blocks 4 to 7 are fetched, and the request is not done yet.
        EXPECT_EQ(Storage::StorageEntry::FetchMissing(entry, request), 1);
        const auto reads = m_file.Script().Reads();
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0], std::make_pair(4 * kBlock, 4 * kBlock));
        // Everything missing is queued now.
        EXPECT_EQ(Storage::StorageEntry::FetchMissing(entry, request), 3);
    }
    // The lock above must have ended by now. The mutex is recursive, so WaitDrained would still
    // get it on this thread, but the storage thread would stay shut out and the wait would run to
    // its limit.
    ASSERT_TRUE(m_file.WaitDrained());
    EXPECT_EQ(Storage::StorageEntry::FetchMissing(entry, request), 0);
    request->AddRef();  // the reference the queue would give the fetch step
    // CompleteStep uses up the reference added above; the Release below gives back the one from
    // Create. Without the AddRef the request could be destroyed before IsFinished is asked.
    request->CompleteStep(false);
    EXPECT_TRUE(request->IsFinished());
    request->Release();
}

TEST_F(RequestQueueTest, CallbacksRunWithoutTheStorageMutex) {
    class LockProbe : public Streaming::CompletionCallback {
    public:
        // The try has to come from a new thread: the mutex is recursive, so try_lock on the thread
        // that runs the callback would succeed even if that thread held it.
        void OnComplete() override {
            // Another thread can take the mutex only when no one holds it here.
            std::thread probe([this] {
                if (Storage::StorageMutex().try_lock()) {
                    m_free = true;
                    Storage::StorageMutex().unlock();
                }
            });
            // Joined before m_runs is raised, so once the test sees a run, m_free has its final
            // value and the probe thread no longer uses this object.
            probe.join();
            m_runs.fetch_add(1);
        }
        std::atomic<bool> m_free{false};
        std::atomic<int32_t> m_runs{0};
    };
    Streaming::BasicQueue queue;
    ASSERT_TRUE(queue.Start(false));
    LockProbe probe;
    probe.AddRef();
    Streaming::StreamingRequest* request =
        Streaming::StreamingRequest::Create(m_file.Id(), 20 * kBlock, kBlock);
    request->SetCompletionCallback(&probe);
    probe.Release();  // the request holds the last reference
    queue.Enqueue(request);
    // The test lets go without waiting, which leaves the last release to the queue, the very place
    // where the mutex might still be held. The request must not be touched from here on, so the
    // loop below watches the probe instead.
    request->Release();
    for (int32_t i = 0; i < 20000 && probe.m_runs.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(probe.m_runs.load(), 1);
    EXPECT_TRUE(probe.m_free.load());
    queue.Stop();
}

// One request is followed through its states: missing at first, complete once its block is written
// straight to the entry, and missing again when the block is marked remote. UpdateStatus must
// therefore be able to take back a complete status.
TEST_F(RequestQueueTest, UpdateStatusFollowsTheEntryAndItsStore) {
    Storage::StorageEntry* entry = m_file.Entry();
    Streaming::StreamingRequest* request = Streaming::StreamingRequest::Create(m_file.Id(), kBlock, kBlock);
    EXPECT_EQ(request->Status(), Streaming::kRequestMissing);
    const std::vector<uint8_t> block = m_file.Expected(kBlock, kBlock);
    ASSERT_TRUE(entry->WriteBlocks(block.data(), kBlock, kBlock));
    EXPECT_EQ(request->UpdateStatus().Status(), Streaming::kRequestComplete);
    ASSERT_TRUE(entry->MarkRemote(kBlock, 1));
    EXPECT_EQ(request->UpdateStatus().Status(), Streaming::kRequestMissing);
    request->Release();

    // No entry for the id counts as failed, while the entry without a store further down counts as
    // missing. The range of 10 bytes lies within that entry's size of 100, so it is not refused
    // for its bounds.
    Streaming::StreamingRequest* orphan = Streaming::StreamingRequest::Create(9999, 0, 10);
    EXPECT_EQ(orphan->UpdateStatus().Status(), Streaming::kRequestFailed);
    orphan->Release();

    Storage::StorageRef bare;
    bare.Acquire(42, false);
    bare.Entry()->SetBackingStore(nullptr, 100);
    Streaming::StreamingRequest* storeless = Streaming::StreamingRequest::Create(42, 0, 10);
    EXPECT_EQ(storeless->UpdateStatus().Status(), Streaming::kRequestMissing);
    storeless->Release();
}

TEST_F(RequestQueueTest, ReplacedBackingStoreIsClosedAndTheSameOneKept) {
    KvTest::TempDir dir;
    Storage::StorageEntry* entry = m_file.Entry();
    Storage::BackingStore* first = entry->m_backingStore.get();
    // Setting the store it already has must change the size alone. If the entry closed its old
    // store here as it does on a real replacement, it would be left with a dangling pointer.
    entry->SetBackingStore(first, 1000);
    EXPECT_EQ(entry->m_backingStore.get(), first);
    EXPECT_EQ(entry->m_dataSize, 1000);

    const std::string path = dir / "other.bin";
    Storage::BackingStore* second = Storage::PartialFile::OpenWithDefaultStack(path.c_str(), 500, 1, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(std::filesystem::exists(path + ".lock"));
    // The entry takes over the raw pointer, so the test never deletes it. The fixture's own store
    // is closed by this call, and first must not be used afterwards.
    entry->SetBackingStore(second, 500);
    EXPECT_EQ(entry->m_backingStore.get(), second);
    EXPECT_EQ(entry->m_dataSize, 500);
    // The replaced store was closed, its lock let go.
    entry->SetBackingStore(nullptr, 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    // With no store, even the first byte is not local; the question must not reach for the missing
    // store.
    EXPECT_FALSE(entry->IsRangeLocal(0, 1));
}

TEST_F(RequestQueueTest, StorageTotalsAddEveryStoredEntry) {
    const std::vector<uint8_t> blocks = m_file.Expected(0, 2 * kBlock);
    ASSERT_TRUE(m_file.Entry()->WriteBlocks(blocks.data(), 0, 2 * kBlock));
    Storage::StorageRef storeless;
    storeless.Acquire(43, false);
    // This entry has a size of 777 but no store, and neither total may include it.
    storeless.Entry()->SetBackingStore(nullptr, 777);
    EXPECT_TRUE(Storage::HasStorageEntry(43));
    EXPECT_FALSE(Storage::HasStorageEntry(44));

    // The odd starting values show that the totals are added to what the caller passes in, not
    // assigned. Two written blocks give 5 + 32768 = 32773 local bytes, and the fixture's file
    // gives 7 + 4915300 = 4915307 bytes of data.
    int64_t local = 5;
    int64_t data = 7;
    Storage::GetStorageTotals(&local, &data);
    EXPECT_EQ(local, 5 + 2 * kBlock);
    EXPECT_EQ(data, 7 + m_file.Entry()->m_dataSize);
}

TEST_F(RequestQueueTest, CounterReachingZeroWakesTheStorageThread) {
    Storage::BlockPool& pool = Storage::BlockPool::Instance();
    const Storage::PoolHandle handle = pool.AllocateBest(1);
    ASSERT_NE(handle, 0u);
    const std::vector<uint8_t> block = m_file.Expected(0, kBlock);
    // The slot gets the right bytes before the write is queued, since the storage thread may pick
    // it up as soon as the lock below ends.
    std::memcpy(pool.GetSlotAddress(handle), block.data(), block.size());
    {
        // Queued without the signal QueueWrite gives; the write owns the slot.
        std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
        // Pushed straight into the list, the write takes over the test's hold on the slot, so no
        // Release follows as it does after QueueWrite.
        m_file.Entry()->m_pending.push_back({nullptr, handle, 0, static_cast<uint32_t>(kBlock)});
    }
    // False raises the counter and true lowers it, so it goes 1, 2, 1, 0. Reaching 0 is what has
    // to wake the storage thread for the write that was queued in silence.
    int32_t counter = 1;
    Storage::AdjustStorageCounter(&counter, false);
    EXPECT_EQ(counter, 2);
    Storage::AdjustStorageCounter(&counter, true);
    Storage::AdjustStorageCounter(&counter, true);
    EXPECT_EQ(counter, 0);
    ASSERT_TRUE(m_file.WaitDrained());
    EXPECT_TRUE(m_file.Entry()->IsRangeLocal(0, kBlock));
}

}  // namespace
