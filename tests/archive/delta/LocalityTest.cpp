// The locality calls against fake streaming storage: patched files count
// their whole chain, ranges are cut and widened by the chunk MD5s they
// touch, and asynchronous fetches (of a chain level by level, or of a
// sector offset table first) complete exactly once on another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "archive/ArcFile.h"
#include "core/file/CompletionCallback.h"
#include "core/iostack/HArcFile.h"
#include "tests/archive/delta/PatchChainTestSupport.h"

namespace DeltaTest {
namespace {

using Korvanta::Streaming::CompletionCallback;
using Range = std::pair<uint64_t, uint64_t>;  // start, length

// Storage where the ranges the test names are missing until fetched;
// asynchronous fetches wait in a queue until a completer thread runs them.
class RangeStreaming final : public KvTest::LocalStreamingServices {
public:
    RangeStreaming() { Register(); }

    // The new list replaces the old one. Its ranges must not overlap, because Missing adds them up
    // one by one and would count shared bytes twice.
    void SetMissing(std::vector<Range> missing) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_missing = std::move(missing);
    }
    bool IsRangeLocal(Korvanta::File::FileHandle*, uint64_t offset, uint64_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The count lets a test prove that an answer was given without asking the storage.
        ++m_localQueries;
        return Missing(offset, length) == 0;
    }
    uint64_t GetLocalBytesInRange(Korvanta::File::FileHandle*, uint64_t offset, uint64_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return length - Missing(offset, length);
    }
    // The request is logged and fulfilled at once, whether or not anything in the range was
    // missing, so Requests shows exactly what the caller asked for. The status is optional.
    bool MakeRangeLocalSync(Korvanta::File::FileHandle*, uint64_t offset, uint64_t length,
                            Korvanta::Streaming::RangeStatus* status, int32_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.emplace_back(offset, length);
        MarkLocal(offset, length);
        if (status != nullptr) {
            status->m_outcome = Korvanta::Streaming::kRangeComplete;
        }
        return true;
    }
    // Only queues the fetch: the range stays missing until CompleteAll reaches it. The queue entry
    // takes its own reference on the callback, which must not be null, and CompleteAll gives that
    // reference back.
    bool MakeRangeLocalAsync(Korvanta::File::FileHandle*, uint64_t offset, uint64_t length,
                             CompletionCallback* callback, int32_t) override {
        callback->AddRef();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.emplace_back(offset, length);
        m_queue.push_back({offset, length, callback});
        return true;
    }
    // Runs queued fetches (and those their completions queue) until none is left.
    void CompleteAll() {
        // The queue is read afresh on each turn, because a completion may add the next fetch, such
        // as the range that follows a sector table.
        for (;;) {
            Pending next;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_queue.empty()) {
                    return;
                }
                next = m_queue.front();
                m_queue.pop_front();
                // The range becomes local before the callback is released, so a continuation that
                // asks about it already finds it there.
                MarkLocal(next.m_offset, next.m_length);
            }
            // Dropping the last reference is what completes a callback. This must happen outside
            // the lock: a completion that queues another fetch comes back into
            // MakeRangeLocalAsync, which takes the same non-recursive mutex and would deadlock.
            next.m_callback->Release();
        }
    }
    void CompleteOnAnotherThread() {
        std::thread completer([this] { CompleteAll(); });
        // After the join the queue has been drained and the completions have run, so tests can
        // check the results at once and let a callback on their stack go.
        completer.join();
    }
    std::vector<Range> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    size_t Queued() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.size();
    }
    int LocalQueries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_localQueries;
    }

private:
    struct Pending {
        uint64_t m_offset = 0;
        uint64_t m_length = 0;
        CompletionCallback* m_callback = nullptr;
    };
    // Sums the overlap of the query with each missing range: with [100, 150) missing, a query of
    // 50 bytes at 120 finds 30. The caller must hold the lock.
    uint64_t Missing(uint64_t offset, uint64_t length) const {
        uint64_t missing = 0;
        for (const Range& range : m_missing) {
            const uint64_t start = std::max(offset, range.first);
            const uint64_t end = std::min(offset + length, range.first + range.second);
            // The comparison comes before the subtraction because these are unsigned: a range that
            // does not touch the query would otherwise wrap to a huge count.
            missing += end > start ? end - start : 0;
        }
        return missing;
    }
    // Rebuilds the list from what sticks out on either side of the fetched range. With [100, 150)
    // missing, fetching 10 bytes at 110 leaves {100, 10} and {120, 30}; a range that is not
    // touched passes through whole. The caller must hold the lock.
    void MarkLocal(uint64_t offset, uint64_t length) {
        std::vector<Range> left;
        for (const Range& range : m_missing) {
            const uint64_t end = range.first + range.second;
            if (range.first < offset) {
                left.emplace_back(range.first, std::min(end, offset) - range.first);
            }
            if (end > offset + length) {
                const uint64_t start = std::max(range.first, offset + length);
                left.emplace_back(start, end - start);
            }
        }
        m_missing = std::move(left);
    }

    std::mutex m_mutex;
    std::vector<Range> m_missing;
    std::vector<Range> m_requests;
    std::deque<Pending> m_queue;
    int m_localQueries = 0;
};

// Counts the completions, so that a second one would show as 2. The fields are atomic because
// OnComplete runs on the completer thread.
class CountingCallback final : public CompletionCallback {
public:
    void OnComplete() override {
        m_runs.fetch_add(1);
        // Keeps the success flag as it stands at the moment of completion.
        m_succeeded.store(m_success.load());
    }
    std::atomic<int> m_runs{0};
    std::atomic<uint8_t> m_succeeded{0};
};

const Bytes kV1 = FilesTest::Pattern(5000, 3);
// Reads kV1 during static initialization, which runs in order of definition within a file, so kV1
// has to stay above it.
const Bytes kV2 = [] {
    Bytes v2 = kV1;
    v2[10] ^= 0x55;
    v2.resize(5200, 1);
    return v2;
}();

class LocalityTest : public PatchChainTest {
protected:
    // The stored data of the archive's one file, in the storage file.
    Range FileRange() const {
        const auto& block = m_lastLayout.m_blockTable[0];
        return {m_lastLayout.m_archiveOffset + block.m_position, block.m_storedSize};
    }
};

// No RangeStreaming is created here. Names that do not exist are then reported as local too, and
// an amount query counts the whole requested range as present.
TEST_F(LocalityTest, WithoutStreamingEverythingIsLocal) {
    EXPECT_EQ(ArcFileCheckLocal(0, "no such file"), 1);
    EXPECT_EQ(ArcFileCheckLocalByArchiveName("no such file", "no such archive"), 1);
    const ArchiveHandle archive = OpenLevel({kV1});
    uint64_t local = 0;
    uint64_t total = 0;
    GetIsLogicalLocalAmount(archive, kName, 100, 50, &local, &total);
    EXPECT_EQ(local, 50u);
    EXPECT_EQ(total, 50u);
    EXPECT_TRUE(IsLogicalLocal(archive, kName, 0, 10));
}

TEST_F(LocalityTest, APatchedFileIsLocalOnlyWithItsWholeChain) {
    RangeStreaming streaming;
    const ArchiveHandle base = OpenLevel({kV1});
    const Range baseRange = FileRange();
    const ArchiveHandle top = OpenLevel({kV2, PatchedStored(kV1, kV2)});
    EXPECT_EQ(ArcFileCheckLocal(top, kName), 1);
    EXPECT_TRUE(IsLogicalLocal(top, kName, 0, 1));

    // One missing byte deep in the base is enough. The query for the first byte of the top file
    // also turns false, because a patched file can only be produced from its whole base.
    streaming.SetMissing({{baseRange.first + 4000, 1}});
    EXPECT_EQ(ArcFileCheckLocal(top, kName), 0);
    EXPECT_FALSE(IsLogicalLocal(top, kName, 0, 1));
    EXPECT_EQ(ArcFileCheckLocal(base, kName), 0);
    // Its own bytes are all there.
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFileEx(top, kName, nullptr, 0, &file, nullptr, -1), kOpenedArchivedFile);
    // The flag chooses the scope: true looks at this file's own stored bytes, false at the chain
    // below it as well.
    EXPECT_EQ(ArcFileCheckHandleLocal(file, true), 1);
    EXPECT_EQ(ArcFileCheckHandleLocal(file, false), 0);
    HArcFile::Release(file);

    // A synchronous fetch of the chain brings the base.
    Korvanta::Streaming::RangeStatus status;
    EXPECT_TRUE(ArcFileMakeFileLocalInAnyArchive(kName, true, &status, nullptr, 0));
    EXPECT_EQ(ArcFileCheckLocal(top, kName), 1);
    // The top level is requested first and then the base, with its full range although only one
    // byte of it was missing.
    ASSERT_EQ(streaming.Requests().size(), 2u);
    EXPECT_EQ(streaming.Requests()[1], baseRange);
}

// With streaming present, -1 is a third answer beside 1 and 0: the chain cannot be resolved, so
// there is nothing whose presence could be tested. A name that is not found gives the same answer,
// and a fetch fails instead of bringing only the patch.
TEST_F(LocalityTest, APatchWithoutItsBaseIsABrokenChain) {
    RangeStreaming streaming;
    const ArchiveHandle top = OpenLevel({kV2, PatchedStored(kV1, kV2)});
    EXPECT_EQ(ArcFileCheckLocal(top, kName), -1);
    EXPECT_EQ(ArcFileCheckLocal(top, "no such file"), -1);
    Korvanta::Streaming::RangeStatus status;
    EXPECT_FALSE(ArcFileMakeFileRangeLocal(top, kName, 0, 10, true, &status, nullptr, 0));
}

TEST_F(LocalityTest, RangesOfAStoredFileAreCutAtItsEnd) {
    RangeStreaming streaming;
    const ArchiveHandle archive = OpenLevel({kV1});
    const Range file = FileRange();
    // The last 10 of the 5000 bytes are missing. The file is stored uncompressed, so logical
    // offset n lies at file.first + n.
    streaming.SetMissing({{file.first + 4990, 10}});
    const int asked = streaming.LocalQueries();
    // A range that starts at the end of the file is empty after the cut, so it is local and the
    // storage is not asked; the unchanged query count proves it.
    EXPECT_TRUE(IsLogicalLocal(archive, kName, kV1.size(), 10));
    EXPECT_EQ(streaming.LocalQueries(), asked);
    EXPECT_TRUE(IsLogicalLocal(archive, kName, 0, 4990));
    EXPECT_FALSE(IsLogicalLocal(archive, kName, 4980, 1000));
    uint64_t local = 0;
    uint64_t total = 0;
    // [4980, 5980) is cut to [4980, 5000), which gives a total of 20, and the 10 bytes before 4990
    // are local.
    GetIsLogicalLocalAmount(archive, kName, 4980, 1000, &local, &total);
    EXPECT_EQ(total, 20u);
    EXPECT_EQ(local, 10u);
}

// Chunk MD5s lie behind the stored data, one per chunk of R bytes.
TEST_F(LocalityTest, ARangeIsWidenedByTheDigestsOfTheChunksItTouches) {
    RangeStreaming streaming;
    constexpr uint32_t kChunk = 1024;
    const ArchiveHandle archive = OpenLevel({kV1, {}, 0, 3, kChunk});
    const Range file = FileRange();
    // 5000 bytes in chunks of 1024 make five chunks, the last one of 904 bytes, so the table
    // behind the data takes 5 * 16 = 80 bytes.
    const uint64_t table = file.first + file.second;
    Korvanta::Streaming::RangeStatus status;
    // [1000, 1100) touches chunks 0 and 1.
    ASSERT_TRUE(ArcFileMakeFileRangeLocal(archive, kName, 1000, 100, true, &status, nullptr, 0));
    // The digests of chunks 0 and 1 are the first 2 * 16 bytes of the table. They do not adjoin
    // the data range, so they make a request of their own, ahead of it.
    EXPECT_EQ(streaming.Requests(), (std::vector<Range>{{table, 32}, {file.first + 1000, 100}}));
    // A range to the end takes the whole table with it, in one request.
    ASSERT_TRUE(ArcFileMakeFileRangeLocal(archive, kName, 4500, 5000, true, &status, nullptr, 0));
    // The range is cut to 500 bytes and ends where the table begins, so data and table join into
    // one request of 580 bytes. The whole table is taken, although only the digest of chunk 4 is
    // needed.
    EXPECT_EQ(streaming.Requests().back(), (Range{file.first + 4500, 500 + 16 * 5}));
    // The same coverage is what the logical calls test.
    streaming.SetMissing({{table + 16, 1}});
    EXPECT_TRUE(IsLogicalLocal(archive, kName, 0, 1024));
    EXPECT_FALSE(IsLogicalLocal(archive, kName, 1023, 2));
}

TEST_F(LocalityTest, AnAsynchronousChainFetchCompletesOnceAfterEveryLevel) {
    RangeStreaming streaming;
    OpenLevel({kV1});
    const Range baseRange = FileRange();
    OpenLevel({kV2, PatchedStored(kV1, kV2)});
    const Range topRange = FileRange();
    streaming.SetMissing({baseRange, topRange});
    CountingCallback callback;
    // The test's own reference keeps the callback from completing while the call is still queuing
    // fetches. After the Release below, only references held by the pending work are left.
    callback.AddRef();
    EXPECT_TRUE(ArcFileMakeFileLocalInAnyArchive(kName, false, nullptr, &callback, 5));
    callback.Release();
    // The test's reference is gone and the call has returned, but the fetch in the queue still
    // holds the callback open.
    EXPECT_EQ(callback.m_runs.load(), 0);
    streaming.CompleteOnAnotherThread();
    EXPECT_EQ(callback.m_runs.load(), 1);
    EXPECT_EQ(callback.m_succeeded.load(), 1);
    // Each level is fetched once, from the top of the chain down to the base.
    EXPECT_EQ(streaming.Requests(), (std::vector<Range>{topRange, baseRange}));
}

// A compressed file whose sector offset table is not local: the table is
// fetched first, and the range once the continuation can map it.
TEST_F(LocalityTest, AMissingSectorTableIsFetchedBeforeTheRange) {
    RangeStreaming streaming;
    PatchedLevel level{kV1};
    level.m_extraFlags = KvTest::FixtureFlags::kCompressed;
    const ArchiveHandle archive = OpenLevel(level);
    const Range file = FileRange();
    // The whole stored file is missing, table included, so the logical range cannot yet be mapped
    // to stored bytes.
    streaming.SetMissing({file});
    HArcFile* handle = nullptr;
    ASSERT_EQ(ArcFileOpenFileEx(archive, kName, nullptr, 0, &handle, nullptr, -1), kOpenedArchivedFile);
    CountingCallback callback;
    callback.AddRef();
    EXPECT_TRUE(MakeLogicalLocal(handle, 2000, 100, false, nullptr, &callback, 0));
    // The continuation holds its own reference on the file.
    HArcFile::Release(handle);
    callback.Release();
    // (5000 / 4096) * 4 + 12 = 16 bytes, at the very start of the stored data.
    const uint64_t table = (kV1.size() / 4096) * 4 + 12;
    ASSERT_EQ(streaming.Requests(), (std::vector<Range>{{file.first, table}}));
    EXPECT_EQ(callback.m_runs.load(), 0);
    streaming.CompleteOnAnotherThread();
    EXPECT_EQ(callback.m_runs.load(), 1);
    EXPECT_EQ(callback.m_succeeded.load(), 1);
    const std::vector<Range> requests = streaming.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The sector that holds logical byte 2000: the whole first sector here.
    EXPECT_GE(requests[1].first, file.first);
    EXPECT_LE(requests[1].first + requests[1].second, file.first + file.second);
}

}  // namespace
}  // namespace DeltaTest
