// Streamed reads split into pieces over a fake source, the block pool's
// slot bookkeeping, and the server choice and local-file reads of sources.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "core/error/ErrorState.h"
#include "streaming/Streaming.h"
#include "streaming/manifests/ManifestInfo.h"
#include "streaming/sources/BlockPool.h"
#include "streaming/sources/FetchData.h"
#include "streaming/sources/ServerChoice.h"
#include "streaming/sources/StorageSources.h"
#include "streaming/storage/PartialFile.h"
#include "tests/streaming/queue/QueueTestSupport.h"

using namespace Korvanta;
using namespace KvQueueTest;

namespace {

// 64 bits wide, so products such as 20 * kBlock and the pairs compared with recorded reads have
// the type of file offsets.
constexpr int64_t kBlock = 16384;

// GoogleTest builds a new fixture for each test, so the entry, its local blocks and the recorded
// source reads start fresh every time.
class FetchDataTest : public ::testing::Test {
protected:
    // The size is 20 * 16384 + 300 = 327980 bytes, so the last block holds only 300. Reads near
    // the end therefore meet a block that isn't full.
    StreamedEntry m_file{52, 20 * kBlock + 300};

    // The count goes in as the wanted length and comes back as the delivered one. The result is
    // cut to it, so a short read shows up as a mismatch with the expected bytes. EXPECT is used
    // because ASSERT can't return from a function with a result.
    std::vector<uint8_t> Fetch(int64_t offset, int64_t length) {
        std::vector<uint8_t> out(static_cast<size_t>(length));
        int64_t count = length;
        EXPECT_TRUE(Storage::FetchData(m_file.Entry(), offset, &count, out.data()));
        out.resize(static_cast<size_t>(count));
        return out;
    }
};

TEST_F(FetchDataTest, ReadInsideOneMissingBlockFetchesThatBlockOnce) {
    // The 100 bytes start at 16394, inside block 1. The source must still be asked for the whole
    // block, 16384 bytes from offset 16384, because blocks are fetched whole.
    EXPECT_EQ(Fetch(kBlock + 10, 100), m_file.Expected(kBlock + 10, 100));
    const auto reads = m_file.Script().Reads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], std::make_pair(kBlock, kBlock));
    // The fetched block reaches the store through a queued write, so the queue has to drain before
    // the backing store is asked directly.
    ASSERT_TRUE(m_file.WaitDrained());
    EXPECT_TRUE(m_file.Entry()->m_backingStore->IsRangeLocal(kBlock, kBlock));
    // Now local: no further fetch.
    EXPECT_EQ(Fetch(kBlock, kBlock), m_file.Expected(kBlock, kBlock));
    EXPECT_EQ(m_file.Script().Reads().size(), 1u);
}

TEST_F(FetchDataTest, UnalignedHeadAlignedMiddleAndLocalTail) {
    // Blocks 6 and 7 present beforehand.
    std::vector<uint8_t> present = m_file.Expected(6 * kBlock, 2 * kBlock);
    ASSERT_TRUE(m_file.Entry()->m_backingStore->WriteBlocks(present.data(), 6 * kBlock, 2 * kBlock));
    // The read starts at 32773, 5 bytes into block 2, and runs for 98299 bytes to the end of block
    // 7. It has three parts: a partial head in block 2, the missing blocks 3 to 5, and blocks 6
    // and 7 from the store.
    const int64_t offset = 2 * kBlock + 5;
    const int64_t length = 8 * kBlock - offset;
    EXPECT_EQ(Fetch(offset, length), m_file.Expected(offset, length));
    const auto reads = m_file.Script().Reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], std::make_pair(2 * kBlock, kBlock));      // the head's block
    EXPECT_EQ(reads[1], std::make_pair(3 * kBlock, 3 * kBlock));  // the whole missing middle at once
}

TEST_F(FetchDataTest, ReadPastTheEndIsCutToTheDataSize) {
    const int64_t size = m_file.Entry()->m_dataSize;
    std::vector<uint8_t> out(5000);
    int64_t count = 5000;
    // Of the 5000 bytes wanted only 300 are left, so the read succeeds and count says 300.
    ASSERT_TRUE(Storage::FetchData(m_file.Entry(), size - 300, &count, out.data()));
    EXPECT_EQ(count, 300);
    out.resize(300);
    EXPECT_EQ(out, m_file.Expected(size - 300, 300));
    count = 10;
    // A read that starts exactly at the end fails; it doesn't succeed with a count of 0.
    EXPECT_FALSE(Storage::FetchData(m_file.Entry(), size, &count, out.data()));
}

TEST_F(FetchDataTest, FailedPieceIsReportedWithCode104) {
    // Every read of the fake source fails from here on. FetchData has to return false and leave
    // the code where File::GetLastError finds it.
    m_file.Script().m_failAlways = true;
    std::vector<uint8_t> out(kBlock);
    int64_t count = kBlock;
    EXPECT_FALSE(Storage::FetchData(m_file.Entry(), 3 * kBlock, &count, out.data()));
    EXPECT_EQ(File::GetLastError(), 104);
}

// Reads that start and end inside blocks, one after the other, while the
// storage thread has not written what the earlier ones fetched: a block
// fetched once is taken from its queued write, not fetched again.
TEST_F(FetchDataTest, BlocksWaitingForTheStorageThreadAreNotFetchedAgain) {
    {
        // Holding this mutex keeps the storage thread from writing, so fetched blocks stay in the
        // queue during all these reads. The inner scope must end before WaitDrained below, which
        // would otherwise wait for writes that can't happen.
        std::lock_guard<std::mutex> writesWait(Storage::StoreWriteMutex());
        // Ten reads start at 100, 10100 and so on up to 90100. The last ends at 100100, inside
        // block 6 (98304 to 114687), so together they touch blocks 0 to 6. Most blocks are touched
        // by more than one read.
        for (int64_t offset = 100; offset < 6 * kBlock; offset += 10000) {
            EXPECT_EQ(Fetch(offset, 10000), m_file.Expected(offset, 10000)) << offset;
        }
        EXPECT_EQ(Fetch(0, 7 * kBlock), m_file.Expected(0, 7 * kBlock));
    }
    int64_t fetched = 0;
    std::map<int64_t, int> times;
    // One recorded read can span several blocks, so it is counted per block. The total of 7 *
    // 16384 = 114688 bytes rules out extra data, and the counts rule out a block fetched twice
    // while another is missed.
    for (const auto& [offset, length] : m_file.Script().Reads()) {
        fetched += length;
        for (int64_t block = offset / kBlock; block < (offset + length) / kBlock; ++block) {
            ++times[block];
        }
    }
    EXPECT_EQ(fetched, 7 * kBlock);
    for (const auto& [block, count] : times) {
        EXPECT_EQ(count, 1) << "block " << block;
    }
    ASSERT_TRUE(m_file.WaitDrained());
    EXPECT_TRUE(m_file.Entry()->IsRangeLocal(0, 7 * kBlock));
}

// A reopen replaces the store of an entry while another thread reads it:
// each read uses a store that stays until it is done.
TEST_F(FetchDataTest, ReadsGoOnWhileTheStoreIsReplaced) {
    const int64_t size = m_file.Entry()->m_dataSize;
    const std::vector<uint8_t> present = m_file.Expected(0, 4 * kBlock);
    // Blocks 0 to 3 are present at the start. The reader's first range, 100 to 49251, lies within
    // them, while its second lies in block 5, which is not written here, so both ways of serving a
    // read run during the swaps.
    ASSERT_TRUE(m_file.Entry()->WriteBlocks(present.data(), 0, 4 * kBlock));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            EXPECT_EQ(Fetch(100, 3 * kBlock), m_file.Expected(100, 3 * kBlock));
            EXPECT_EQ(Fetch(5 * kBlock + 7, 100), m_file.Expected(5 * kBlock + 7, 100));
        }
    });
    // Each round opens the same path again and puts the new store in place while the reader may be
    // in the middle of a read. The reader checks its bytes every time, so a mix-up shows as wrong
    // data.
    for (int i = 0; i < 30; ++i) {
        m_file.Entry()->SetBackingStore(
            Storage::PartialFile::OpenWithDefaultStack(m_file.Path().c_str(), size, 1, nullptr), size);
    }
    // The flag must be set before join, or the reader would loop forever. It is atomic because two
    // threads use it.
    done = true;
    reader.join();
}

TEST_F(FetchDataTest, BlockLargerThanAPoolSlotIsRefused) {
    // With twice the slot size a block can't fit into a single slot. The refusal must come before
    // the source is asked, hence the check for no reads.
    m_file.Entry()->m_blockSize = Storage::BlockPool::Instance().SlotSize() * 2;
    std::vector<uint8_t> out(100);
    int64_t count = 100;
    EXPECT_FALSE(Storage::FetchData(m_file.Entry(), 10, &count, out.data()));
    EXPECT_TRUE(m_file.Script().Reads().empty());
    // Puts the real block size back before the fixture takes the entry down.
    m_file.Entry()->m_blockSize = static_cast<int32_t>(kBlock);
}

TEST(BlockPoolTest, RunsAreSharedCountedAndReturned) {
    Storage::BlockPool pool(1024);
    // The pool has 128 slots here: this run takes 0 to 99, which leaves 28. AllocateBest(50) then
    // settles for those 28, while AllocateExact returns 0, the handle that means none.
    const Storage::PoolHandle first = pool.AllocateBest(100);
    EXPECT_EQ(Storage::PoolFirstSlot(first), 0u);
    EXPECT_EQ(Storage::PoolSlotCount(first), 100u);
    // Best gives what is left, exact refuses it.
    EXPECT_EQ(pool.AllocateExact(50), 0u);
    const Storage::PoolHandle rest = pool.AllocateBest(50);
    EXPECT_EQ(Storage::PoolFirstSlot(rest), 100u);
    EXPECT_EQ(Storage::PoolSlotCount(rest), 28u);
    EXPECT_EQ(pool.AllocateBest(1), 0u);
    EXPECT_EQ(pool.AllocateExact(128), 0u);
    // A second use of part of the run keeps those slots after the first release.
    const Storage::PoolHandle use = pool.AddRef(first, 2048, 3000);
    EXPECT_EQ(Storage::PoolFirstSlot(use), 2u);
    EXPECT_EQ(Storage::PoolSlotCount(use), 3u);
    EXPECT_EQ(pool.AddRef(rest, 0, 29 * 1024), 0u);  // beyond what the handle holds
    // The 100 slots lose one use, but slots 2 to 4 have a second. So 97 become free, and the 28 of
    // the other run stay taken.
    pool.Release(first);
    EXPECT_EQ(pool.FreeSlots(), 97u);
    EXPECT_EQ(pool.GetSlotAddress(use), pool.GetSlotAddress(first) + 2 * 1024);
    pool.Release(use);
    pool.Release(rest);
    EXPECT_EQ(pool.FreeSlots(), 128u);
    // The peak keeps the highest use, 100 + 28, and doesn't fall when slots are released.
    EXPECT_EQ(pool.Stats().m_peakInUse, 128u);
}

// The process's pool is larger than one run: handles past slot 127 keep
// their place and their uses.
TEST(BlockPoolTest, SlotsPastOneRunAreAddressed) {
    Storage::BlockPool pool(1024, 300);
    // Three runs of 127 are asked from 300 slots. The first two take 0 to 253, so the third gets
    // what is left: 46 slots from 254 on.
    const Storage::PoolHandle a = pool.AllocateBest(127);
    const Storage::PoolHandle b = pool.AllocateBest(127);
    const Storage::PoolHandle c = pool.AllocateBest(127);
    EXPECT_EQ(Storage::PoolFirstSlot(c), 254u);
    EXPECT_EQ(Storage::PoolSlotCount(c), 46u);
    EXPECT_EQ(pool.GetSlotAddress(c), pool.GetSlotAddress(a) + 254 * 1024);
    // Byte 45 * 1024 of the run is its last slot, 254 + 45 = 299. One slot further, at 46 * 1024,
    // even a single byte lies outside the run and is refused with 0.
    const Storage::PoolHandle use = pool.AddRef(c, 45 * 1024, 1024);
    EXPECT_EQ(Storage::PoolFirstSlot(use), 299u);
    EXPECT_EQ(Storage::PoolSlotCount(use), 1u);
    EXPECT_EQ(pool.AddRef(c, 46 * 1024, 1), 0u);
    // Of the 46 slots, 45 become free; slot 299 stays with its second use until that is released
    // too.
    pool.Release(c);
    EXPECT_EQ(pool.FreeSlots(), 45u);
    pool.Release(use);
    pool.Release(a);
    pool.Release(b);
    EXPECT_EQ(pool.FreeSlots(), 300u);
}

// Slots 0 to 126 free but for 50, 127 to 253 used, 254 to 299 free.
TEST(BlockPoolTest, FreeRunsAreFoundFromASlotUpward) {
    Storage::BlockPool pool(1024, 300);
    const Storage::PoolHandle head = pool.AllocateBest(127);
    const Storage::PoolHandle middle = pool.AllocateBest(127);
    const Storage::PoolHandle tail = pool.AllocateBest(127);
    // The second use of slot 50 must be taken before head is released. It then stays used alone in
    // the middle of free slots and cuts that free stretch in two.
    const Storage::PoolHandle kept = pool.AddRef(head, 50 * 1024, 1024);
    pool.Release(head);
    pool.Release(tail);
    // Each row gives the wanted count, the slot to search from, and the run expected. From slot
    // 20, for example, slots 20 to 49 are free before the used 50, so 127 wanted gives 30. A count
    // of 0 stands for no run, which is the handle 0.
    struct Case {
        uint32_t wanted;
        uint32_t first;
        uint32_t start;
        uint32_t count;
    } cases[] = {
        {10, 0, 0, 10},       // the wanted count
        {127, 0, 0, 50},      // up to a used slot
        {127, 20, 20, 30},    // from inside a free run
        {5, 50, 51, 5},       // a used first slot is stepped over
        {127, 130, 254, 46},  // past the used run, to the end; first slot beyond 7 bits
        {127, 299, 299, 1},   // the last slot
        {127, 300, 0, 0},     // nothing at or after the end
    };
    // FindFreeRun only looks and takes nothing. That is why the rows can share one pool and their
    // order doesn't matter.
    for (const Case& c : cases) {
        const Storage::PoolHandle run = pool.FindFreeRun(c.wanted, c.first);
        EXPECT_EQ(run, c.count == 0 ? 0u : Storage::MakePoolHandle(c.start, c.count))
            << c.wanted << " from " << c.first;
    }
    pool.Release(kept);
    pool.Release(middle);
    // Longer wishes are cut to the longest run a handle can say.
    EXPECT_EQ(pool.FindFreeRun(1000, 0), Storage::MakePoolHandle(0, Storage::kPoolMaxRun));

    // With all four slots in use the search gives 0, the same answer as for a start at or after
    // the end.
    Storage::BlockPool full(1024, 4);
    const Storage::PoolHandle all = full.AllocateBest(4);
    EXPECT_EQ(full.FindFreeRun(1, 0), 0u);
    full.Release(all);
}

// The test moves this value by hand, so the cool-down can be checked to the millisecond without
// waiting.
uint64_t g_nowMs = 1000;
uint64_t TestClock() {
    return g_nowMs;
}

// The server choice settings are shared by the whole process. The guard saves them, sets the test
// clock and a cool-down of 5000 ms, and restores the old ones on every way out of the test, so
// others don't run on a stopped clock.
class ServerChoiceGuard {
public:
    ServerChoiceGuard() : m_saved(Storage::GetServerChoiceSettings()) {
        Storage::ServerChoiceSettings settings;
        settings.m_cooldownMs = 5000;
        settings.m_clock = TestClock;
        Storage::SetServerChoiceSettings(settings);
    }
    ~ServerChoiceGuard() { Storage::SetServerChoiceSettings(m_saved); }

private:
    Storage::ServerChoiceSettings m_saved;
};

TEST(ServerChoiceTest, WeightsDeactivationAndCooldown) {
    ServerChoiceGuard guard;
    ManifestInfo manifest;
    ManifestInfo::ServerItem good("a-good");
    good.location = "http://127.0.0.1:1/";
    good.canDeactivate = 1;
    good.maxRetry = 3;
    ManifestInfo::ServerItem unused("b-unused");
    unused.location = "http://127.0.0.2:1/";
    unused.schedule = {{0, 0}};
    manifest.AddServer("a-good", good);
    manifest.AddServer("b-unused", unused);
    ManifestInfo::FileItem file("data.bin");
    file.fileName = "data.bin";
    file.path = "files/";
    file.size = 10;
    manifest.AddFile(7, file);

    // Repeated because a server is chosen anew on each call; b-unused must not turn up in any of
    // them.
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(manifest.MakeFileUrl(7), "http://127.0.0.1:1/files/data.bin");
    }
    // An empty list of names sets no restriction, yet b-unused is still left out because of its
    // schedule.
    EXPECT_EQ(manifest.EligibleServers({}, "http://127.0.0.1:1/"),
              std::vector<std::string>{"http://127.0.0.1:1/"});
    // The server is found although the scheme is in upper case, and its own limit of 3 applies. An
    // unknown host, or the unknown file id 8 even with a known host, falls back to 10.
    EXPECT_EQ(manifest.GetServerMaxRetry("HTTP://127.0.0.1:1/files/data.bin", 7), 3);
    EXPECT_EQ(manifest.GetServerMaxRetry("http://elsewhere/files/data.bin", 7), 10);
    EXPECT_EQ(manifest.GetServerMaxRetry("http://127.0.0.1:1/x", 8), 10);
    EXPECT_EQ(manifest.MakeFileUrl(8), "");

    g_nowMs = 1000;
    // Deactivated at 1000, the server is out until 1000 + 5000 = 6000. With no server left,
    // MakeFileUrl gives the path and name alone and PickServer an empty string. 5999 is still
    // inside the cool-down, 6000 no longer.
    manifest.DeactivateServer("http://127.0.0.1:1/files/data.bin", 7);
    EXPECT_EQ(manifest.MakeFileUrl(7), "files/data.bin");
    g_nowMs = 5999;
    EXPECT_EQ(manifest.PickServer({}), "");
    g_nowMs = 6000;  // the cool-down is over
    EXPECT_EQ(manifest.PickServer({}), "http://127.0.0.1:1/");
}

// Servers at "http://<name>/" with the default schedule.
void AddServers(ManifestInfo& manifest, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        ManifestInfo::ServerItem server(name);
        server.location = std::string("http://") + name + "/";
        manifest.AddServer(name, server);
    }
}

TEST(ServerChoiceTest, ValidServerListPicksOnlyNamedServersAndPickedComesFirst) {
    ManifestInfo manifest;
    AddServers(manifest, {"s1", "s2", "s3"});
    // A listed name without a server is skipped, which leaves s3 as the only choice.
    // EligibleServers below puts the picked address first, ahead of s1, which was added earlier.
    EXPECT_EQ(manifest.PickServer({"s3", "missing"}), "http://s3/");
    EXPECT_EQ(manifest.EligibleServers({"s1", "s3"}, "http://s3/"),
              (std::vector<std::string>{"http://s3/", "http://s1/"}));
}

// A server measured far slower than the others is hardly ever picked; one
// not measured yet keeps its whole weight.
TEST(ServerChoiceTest, MeasuredSlowServerIsPickedRarely) {
    ManifestInfo manifest;
    AddServers(manifest, {"fast", "slow", "unmeasured"});
    // The two records differ only in the last value, which is 1000 times larger for the slow
    // server. The third server gets no record at all.
    manifest.Servers()->RecordFinished("http://fast/", URL::DownloadResult::Success, 1000000, 1000000);
    manifest.Servers()->RecordFinished("http://slow/", URL::DownloadResult::Success, 1000000, 1000000000);
    std::map<std::string, int32_t> picks;
    for (int32_t i = 0; i < 3000; ++i) {
        ++picks[manifest.PickServer({})];
    }
    // If the other two shared the 3000 picks evenly, each would get about 1500. The limits of 1000
    // and 30 leave room for chance, so the test doesn't hang on exact counts.
    EXPECT_LT(picks["http://slow/"], 30);
    EXPECT_GT(picks["http://fast/"], 1000);
    EXPECT_GT(picks["http://unmeasured/"], 1000);
}

// The file root is process-wide too. The old value is kept as a string of the guard's own and put
// back at the end of the scope, so guards can follow one another or nest.
class FileRootGuard {
public:
    explicit FileRootGuard(const std::string& root) : m_saved(Storage::GetFileSourceRoot()) {
        Storage::SetFileSourceRoot(root.c_str());
    }
    ~FileRootGuard() { Storage::SetFileSourceRoot(m_saved.c_str()); }

private:
    std::string m_saved;
};

TEST(FileSourceTest, ReadsOnlyBelowTheRootWhateverThePrefixCase) {
    KvTest::TempDir dir;
    std::filesystem::create_directories(dir.Path() / "root");
    {
        // The unnamed stream is closed at the end of its statement, so the bytes are on disk
        // before the reads below.
        std::ofstream(dir / "root/data.bin") << "0123456789";
        std::ofstream(dir / "outside.bin") << "abcdefghij";
    }
    Storage::UrlRangeRequest request;
    char buffer[4] = {};
    request.m_url = "FILE://" + (dir / "root/data.bin");
    {
        // An empty root opens no local file at all: the same request succeeds once a root is set.
        FileRootGuard none("");
        EXPECT_FALSE(Storage::ReadUrlRange(request, buffer, 10, 2, 4));
    }
    FileRootGuard root(dir / "root");
    // Four bytes from offset 2 of a 10-byte file give 2345. From offset 8 only two bytes are left,
    // and such a short read counts as a failure, not as a partial success.
    ASSERT_TRUE(Storage::ReadUrlRange(request, buffer, 10, 2, 4));
    EXPECT_EQ(std::string(buffer, 4), "2345");
    EXPECT_FALSE(Storage::ReadUrlRange(request, buffer, 10, 8, 4));  // short
    // The text of this path starts with the root, but .. leads out of it. The file exists and is
    // long enough, so the refusal comes from where it lies.
    request.m_url = "file://" + (dir / "root/../outside.bin");
    EXPECT_FALSE(Storage::ReadUrlRange(request, buffer, 10, 0, 4));
    request.m_url = "https://127.0.0.1/data.bin";
    EXPECT_FALSE(Storage::ReadUrlRange(request, buffer, 10, 0, 4));
}

// The stop flag holds for the whole process. Clearing it in the destructor keeps later range reads
// from failing.
class RangeReadStopGuard {
public:
    RangeReadStopGuard() { Storage::SetRangeReadStop(); }
    ~RangeReadStopGuard() { Storage::ClearRangeReadStop(); }
};

TEST(FileSourceTest, StopFlagFailsEveryReadWithoutReading) {
    KvTest::TempDir dir;
    std::ofstream(dir / "data.bin") << "0123456789";
    FileRootGuard root(dir.Path().string());
    Storage::UrlRangeRequest request;
    request.m_url = "file://" + (dir / "data.bin");
    // Filled with x so that a write into the buffer by the refused read would show.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    {
        RangeReadStopGuard stop;
        EXPECT_TRUE(Storage::GetRangeReadStop());
        EXPECT_FALSE(Storage::ReadUrlRange(request, buffer, 10, 0, 4));
        EXPECT_EQ(std::string(buffer, 4), "xxxx");
    }
    EXPECT_FALSE(Storage::GetRangeReadStop());
    // The very same request works once the guard is gone, so the failure above came from the flag
    // and not from the path or the range.
    ASSERT_TRUE(Storage::ReadUrlRange(request, buffer, 10, 0, 4));
    EXPECT_EQ(std::string(buffer, 4), "0123");
}

}  // namespace
