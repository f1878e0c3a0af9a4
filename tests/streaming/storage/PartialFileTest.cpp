// Partial files: new files of several sizes, reopening, block writes and the
// coalesced bitfield, raw writes counted by byte ranges, bad trailers, files
// that are damaged, disk-full faults and the retry loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "core/error/ErrorState.h"
#include "streaming/storage/LockFile.h"
#include "streaming/storage/PartialBlockTracker.h"
#include "streaming/storage/PartialFile.h"
#include "streaming/storage/PartialFileTrailer.h"
#include "tests/streaming/storage/StorageTestSupport.h"

namespace {

using Korvanta::Storage::PartialFile;
using Korvanta::Storage::StorageRange;
using namespace KvStorageTest;

constexpr int32_t kBlock = 16384;

int64_t BitfieldBytes(int64_t dataSize) {
    return ((dataSize + kBlock - 1) / kBlock + 7) / 8;
}

bool ChainHasOrigin(int32_t origin) {
    for (auto* record = Korvanta::File::GetErrorChain(); record != nullptr; record = record->m_next) {
        if (record->m_origin == origin) {
            return true;
        }
    }
    return false;
}

class PartialFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Korvanta::File::SetErrorChain(nullptr);
        Korvanta::Storage::ClearPartialBlockMap();
    }
    void TearDown() override {
        Korvanta::File::SetErrorChain(nullptr);
        Korvanta::Storage::ClearPartialBlockMap();
    }

    std::unique_ptr<PartialFile> OpenFile(int64_t dataSize, int32_t version = 7) {
        return std::unique_ptr<PartialFile>(
            PartialFile::Open(&m_chain, m_path.c_str(), dataSize, version, nullptr));
    }

    KvTest::FakeClock m_clock;
    KvTest::TempDir m_dir;
    FileStackCell m_chain = MakeFaultChain();
    std::string m_path = m_dir / "sub/data.bin";
};

class PartialFileSizes : public PartialFileTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(PartialFileSizes, NewFileFillsBlockByBlockAndReopensComplete) {
    const int64_t size = GetParam();
    std::vector<uint8_t> data(static_cast<size_t>(size));
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    {
        auto file = OpenFile(size);
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->IsLockMissing());
        EXPECT_EQ(static_cast<int64_t>(ReadAll(m_path).size()), size + BitfieldBytes(size) + 24);
        EXPECT_EQ(file->GetLocalByteCount(), 0);
        EXPECT_FALSE(file->IsRangeLocal(0, 1));
        for (int64_t at = 0; at < size; at += kBlock) {
            EXPECT_FALSE(file->IsFullyLocal());
            const auto length = static_cast<uint32_t>(std::min<int64_t>(kBlock, size - at));
            ASSERT_TRUE(file->WriteBlocks(data.data() + at, at, length));
            EXPECT_EQ(file->GetLocalByteCount(), at + length);  // exact, also for a short last block
        }
        EXPECT_TRUE(file->IsFullyLocal());
        std::vector<uint8_t> back(data.size());
        EXPECT_TRUE(file->Read(back.data(), 0, size));
        EXPECT_EQ(back, data);
        EXPECT_TRUE(file->Close());
    }
    const std::vector<uint8_t> stored = ReadAll(m_path);
    ASSERT_EQ(static_cast<int64_t>(stored.size()), size + BitfieldBytes(size) + 24);
    const std::vector<uint8_t> trailer(stored.end() - 24, stored.end());
    EXPECT_EQ(trailer, TrailerBytes("ptv3", 3, 7, size, kBlock));
    EXPECT_FALSE(std::filesystem::exists(m_path + ".lock"));

    auto again = OpenFile(size);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->IsFullyLocal());
    EXPECT_EQ(again->GetLocalByteCount(), size);
}

INSTANTIATE_TEST_SUITE_P(DataSizes, PartialFileSizes, ::testing::Values(1, 2 * kBlock, 40000));

// Whether a file is complete is asked on other threads than the one
// writing its blocks.
TEST_F(PartialFileTest, CompletenessIsAskedWhileBlocksAreWritten) {
    auto file = OpenFile(40000);
    ASSERT_TRUE(file);
    const std::vector<uint8_t> data(40000, 0x21);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int64_t at = 0; at < 40000; at += kBlock) {
            const auto length = static_cast<uint32_t>(std::min<int64_t>(kBlock, 40000 - at));
            EXPECT_TRUE(file->WriteBlocks(data.data() + at, at, length));
        }
        written = true;
    });
    while (!file->IsFullyLocal() && !written.load()) {
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_TRUE(file->IsFullyLocal());
}

TEST_F(PartialFileTest, BlockWritesMustBeAlignedAndWhole) {
    auto file = OpenFile(40000);
    ASSERT_TRUE(file);
    std::vector<uint8_t> block(kBlock * 2, 0xAB);
    EXPECT_FALSE(file->WriteBlocks(block.data(), 100, kBlock));         // unaligned
    EXPECT_FALSE(file->WriteBlocks(block.data(), 0, 1000));             // short, not at the end
    EXPECT_FALSE(file->WriteBlocks(block.data(), 2 * kBlock, kBlock));  // past the end
    EXPECT_FALSE(file->WriteBlocks(block.data(), -kBlock, kBlock));
    EXPECT_EQ(file->GetLocalByteCount(), 0);
    EXPECT_TRUE(file->WriteBlocks(block.data(), 2 * kBlock, 40000 - 2 * kBlock));  // the short last block
    EXPECT_EQ(file->GetLocalByteCount(), 40000 - 2 * kBlock);
}

TEST_F(PartialFileTest, BitfieldReachesTheDiskAtMostEvery28Seconds) {
    const int64_t size = 4 * kBlock;
    auto file = OpenFile(size);
    ASSERT_TRUE(file);
    std::vector<uint8_t> block(kBlock, 1);
    ASSERT_TRUE(file->WriteBlocks(block.data(), 0, kBlock));
    EXPECT_EQ(ReadAll(m_path)[size], 0x00);  // still only in memory
    EXPECT_EQ(file->DirtyFirst(), 0);
    m_clock.AdvanceMs(28000);
    ASSERT_TRUE(file->WriteBlocks(block.data(), 2 * kBlock, kBlock));
    EXPECT_EQ(ReadAll(m_path)[size], 0x05);
    EXPECT_EQ(file->DirtyFirst(), -1);
}

TEST_F(PartialFileTest, RangeQuestions) {
    const int64_t size = 6 * kBlock;
    auto file = OpenFile(size);
    ASSERT_TRUE(file);
    std::vector<uint8_t> block(2 * kBlock, 1);
    ASSERT_TRUE(file->WriteBlocks(block.data(), 2 * kBlock, 2 * kBlock));
    EXPECT_EQ(file->GetLocalBytesInRange(2 * kBlock, 2 * kBlock), 2 * kBlock);
    EXPECT_EQ(file->GetLocalBytesInRange(kBlock + 10, 2 * kBlock), kBlock + 10);

    StorageRange range{0, size};
    EXPECT_TRUE(file->SkipLocalPrefix(range));
    EXPECT_EQ(range.m_offset, 0);
    EXPECT_TRUE(file->GetMissingExtent(range));
    EXPECT_EQ(range.m_length, 2 * kBlock);

    StorageRange present{2 * kBlock + 5, kBlock};
    EXPECT_FALSE(file->SkipLocalPrefix(present));

    StorageRange align{kBlock + 1, 10};
    file->AlignRange(align);
    EXPECT_EQ(align.m_offset, kBlock);
    EXPECT_EQ(align.m_length, kBlock);
    EXPECT_EQ(align.m_blockCount, 1u);

    Korvanta::Storage::MissingRun run;
    EXPECT_FALSE(file->FindMissingRun(0, size, run));
    EXPECT_EQ(run.m_offset, 0);
    EXPECT_EQ(run.m_blockCount, 2u);
    EXPECT_TRUE(file->FindMissingRun(3 * kBlock, 3 * kBlock, run));
    EXPECT_EQ(run.m_offset, 4 * kBlock);
    EXPECT_EQ(run.m_length, 2 * kBlock);

    EXPECT_TRUE(file->MarkRemote(3 * kBlock + 10, 20));
    EXPECT_TRUE(file->IsRangeLocal(2 * kBlock, kBlock));
    EXPECT_FALSE(file->IsRangeLocal(3 * kBlock, 1));
    EXPECT_EQ(file->DirtyFirst(), 2);
    EXPECT_EQ(file->DirtyLast(), 3);
}

TEST_F(PartialFileTest, RawWritesCountByteRangesNotBytes) {
    const int64_t size = 40000;
    auto file = OpenFile(size);
    ASSERT_TRUE(file);
    std::vector<uint8_t> bytes(kBlock, 9);
    // The same half block twice does not make the block full.
    ASSERT_TRUE(file->WriteRaw(bytes.data(), 0, kBlock / 2));
    ASSERT_TRUE(file->WriteRaw(bytes.data(), 0, kBlock / 2));
    EXPECT_FALSE(file->IsRangeLocal(0, 1));
    ASSERT_TRUE(
        file->WriteRaw(bytes.data(), kBlock / 2, kBlock / 2 + 100));  // finishes block 0, starts block 1
    EXPECT_TRUE(file->IsRangeLocal(0, kBlock));
    EXPECT_FALSE(file->IsRangeLocal(kBlock, 1));
    // The short last block is full with its own 7232 bytes, in two pieces.
    ASSERT_TRUE(
        file->WriteRaw(bytes.data(), 2 * kBlock + 1000, static_cast<uint32_t>(size - 2 * kBlock - 1000)));
    EXPECT_FALSE(file->IsRangeLocal(2 * kBlock, 1));
    ASSERT_TRUE(file->WriteRaw(bytes.data(), 2 * kBlock, 1000));
    EXPECT_TRUE(file->IsRangeLocal(2 * kBlock, size - 2 * kBlock));
    EXPECT_EQ(file->GetLocalByteCount(), kBlock + (size - 2 * kBlock));
    EXPECT_FALSE(file->WriteRaw(bytes.data(), size - 10, 20));  // past the end
}

TEST_F(PartialFileTest, PiecesOfAClosedFileAreTakenOverByTheNextOpen) {
    std::vector<uint8_t> bytes(kBlock, 9);
    {
        auto file = OpenFile(40000);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->WriteRaw(bytes.data(), 100, kBlock - 100));
    }
    EXPECT_EQ(Korvanta::Storage::PartialBlockMapSize(), 1u);
    auto file = OpenFile(40000);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->WriteRaw(bytes.data(), 0, 100));
    EXPECT_TRUE(file->IsRangeLocal(0, kBlock));
    EXPECT_EQ(Korvanta::Storage::PartialBlockMapSize(), 0u);
    ASSERT_TRUE(file->WriteRaw(bytes.data(), kBlock, 10));
    file.reset();
    EXPECT_EQ(Korvanta::Storage::PartialBlockMapSize(), 1u);
}

TEST_F(PartialFileTest, OverAnOpenHandle) {
    std::filesystem::create_directories(m_dir.Path() / "sub");
    WriteAll(m_path, PartialFileBytes(std::vector<uint8_t>(40000, 1), {0x06}, 3, kBlock));
    Korvanta::File::FileHandle* handle = nullptr;
    ASSERT_TRUE(Korvanta::File::Open(m_path.c_str(), 0x100F, &handle));
    {
        std::unique_ptr<PartialFile> file(PartialFile::CreateForHandle(handle, false, true));
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->IsLoaded());
        EXPECT_FALSE(file->IsLockMissing());
        EXPECT_EQ(file->GetDataSize(), 40000);
        EXPECT_EQ(file->GetFileVersion(), 3);
        EXPECT_FALSE(file->IsRangeLocal(0, 1));
        EXPECT_TRUE(file->IsRangeLocal(kBlock, 40000 - kBlock));
    }
    EXPECT_FALSE(std::filesystem::exists(m_path + ".lock"));
    {
        std::unique_ptr<PartialFile> fresh(PartialFile::CreateForHandle(handle, true, false));
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh->IsLockMissing());
        EXPECT_EQ(fresh->GetDataSize(), 40000 + 1 + 24);
        EXPECT_EQ(fresh->GetLocalByteCount(), 0);
    }
    EXPECT_TRUE(Korvanta::File::Close(handle));  // the handle stayed the caller's
}

TEST_F(PartialFileTest, PlainFileOfTheDataSizeCountsAsComplete) {
    std::filesystem::create_directories(m_dir.Path() / "sub");
    const std::vector<uint8_t> data(40000, 0x5A);
    WriteAll(m_path, data);
    auto file = OpenFile(40000);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->IsFullyLocal());
    StorageRange range{100, 20000};
    EXPECT_FALSE(file->SkipLocalPrefix(range));
    EXPECT_EQ(range.m_offset, 2 * kBlock);
    EXPECT_EQ(range.m_length, 0);
    const std::vector<uint8_t> stored = ReadAll(m_path);
    ASSERT_EQ(stored.size(), 40000u + 1 + 24);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 40000), data);
    EXPECT_EQ(stored[40000] & 0x7, 0x7);
}

TEST_F(PartialFileTest, NegatedFileVersionKeepsTheStoredBitfield) {
    std::filesystem::create_directories(m_dir.Path() / "sub");
    WriteAll(m_path, PartialFileBytes(std::vector<uint8_t>(40000, 1), {0x05}, -7, kBlock));
    auto file = OpenFile(40000, 7);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->IsRangeLocal(0, kBlock));
    EXPECT_FALSE(file->IsRangeLocal(kBlock, 1));
    EXPECT_TRUE(file->IsRangeLocal(2 * kBlock, 100));
}

struct BadTrailer {
    const char* name;
    std::vector<uint8_t> bytes;
};

class PartialFileBadTrailers : public PartialFileTest, public ::testing::WithParamInterface<BadTrailer> {};

// Files at the path whose trailer cannot be used (damaged, cut, never
// written, or no partial file at all) are rebuilt as new files: empty
// bitfield, new trailer, nothing allocated from the trailer.
TEST_P(PartialFileBadTrailers, AreRebuiltEmpty) {
    std::filesystem::create_directories(m_dir.Path() / "sub");
    WriteAll(m_path, GetParam().bytes);
    auto file = OpenFile(40000);
    ASSERT_TRUE(file) << GetParam().name;
    EXPECT_EQ(file->GetLocalByteCount(), 0);
    file.reset();
    const std::vector<uint8_t> stored = ReadAll(m_path);
    ASSERT_EQ(stored.size(), 40000u + 1 + 24);
    EXPECT_EQ(std::vector<uint8_t>(stored.end() - 24, stored.end()),
              TrailerBytes("ptv3", 3, 7, 40000, kBlock));
}

std::vector<uint8_t> WithTrailer(size_t dataBytes, std::vector<uint8_t> trailer) {
    std::vector<uint8_t> out(dataBytes, 0xFF);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// A complete stored file of 40000 bytes, cut at its end by the count or
// with bytes appended after its trailer.
std::vector<uint8_t> StoredFile(size_t cut, size_t appended) {
    std::vector<uint8_t> out = PartialFileBytes(std::vector<uint8_t>(40000, 0x11), {0x07}, 7, kBlock);
    out.resize(out.size() - cut);
    out.insert(out.end(), appended, 0x5C);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartialFileBadTrailers,
    ::testing::Values(
        BadTrailer{"block size 0", WithTrailer(40001, TrailerBytes("ptv3", 3, 7, 40000, 0))},
        BadTrailer{"version 2", WithTrailer(40001, TrailerBytes("ptv3", 2, 7, 40000, kBlock))},
        BadTrailer{"sizes do not add up", WithTrailer(100, TrailerBytes("ptv3", 3, 7, 40000, kBlock))},
        BadTrailer{"huge data size", WithTrailer(100, TrailerBytes("ptv3", 3, 7, INT64_MAX, 1))},
        BadTrailer{"negative data size", WithTrailer(100, TrailerBytes("ptv3", 3, 7, -5, kBlock))},
        BadTrailer{"other data size", PartialFileBytes(std::vector<uint8_t>(30000), {3}, 7, kBlock)},
        BadTrailer{"other file version", PartialFileBytes(std::vector<uint8_t>(40000), {7}, 8, kBlock)},
        BadTrailer{"magic changed", WithTrailer(40001, TrailerBytes("ptv4", 3, 7, 40000, kBlock))},
        BadTrailer{"last 10 bytes cut off", StoredFile(10, 0)},
        BadTrailer{"bytes after the trailer", StoredFile(0, 100)},
        BadTrailer{"zero-filled whole size", std::vector<uint8_t>(40000 + 1 + 24, 0)},
        BadTrailer{"no trailer at all", std::vector<uint8_t>(5000, 0x42)}),
    [](const auto& info) { return CaseName(info.param.name); });

// Another process holds the lock and is still building the file (its
// preallocation under way, or done but the trailer not yet written): the
// open without the lock tries again until the holder's trailer is there.
TEST_F(PartialFileTest, WithoutTheLockAHalfBuiltFileIsWaitedForUntilItsHolderFinishes) {
    std::filesystem::create_directories(m_dir.Path() / "sub");
    const std::vector<uint8_t> finished = PartialFileBytes(std::vector<uint8_t>(40000, 0), {0x02}, 7, kBlock);
    for (const size_t halfBuilt : {size_t{5000}, finished.size()}) {
        struct HeldLock {
            ~HeldLock() { Korvanta::Storage::ReleaseLock(&m_holder); }
            Korvanta::File::LockFileHolder m_holder;
        } held;
        ASSERT_TRUE(Korvanta::Storage::TakeLock(&held.m_holder, (m_path + ".lock").c_str()));
        WriteAll(m_path, std::vector<uint8_t>(halfBuilt, 0));
        GetFaults().m_opens = 0;
        GetFaults().m_onOpen = [&](int32_t opens) {
            if (opens == 3) {
                WriteAll(m_path, finished);
            }
        };
        auto file = OpenFile(40000);
        GetFaults().m_onOpen = nullptr;
        ASSERT_TRUE(file) << halfBuilt;
        EXPECT_EQ(GetFaults().m_opens.load(), 3) << halfBuilt;
        EXPECT_TRUE(file->IsLockMissing());
        EXPECT_TRUE(file->IsRangeLocal(kBlock, 1));
        EXPECT_FALSE(file->IsRangeLocal(0, 1));
        file.reset();
        EXPECT_EQ(ReadAll(m_path), finished);  // nothing written without the lock
    }
}

TEST_F(PartialFileTest, DiskFullWhileWritingTheHeaderEndsTheRetriesAtOnce) {
    GetFaults().m_failWritesFrom = 40000;  // the bitfield and trailer
    EXPECT_FALSE(OpenFile(40000));
    EXPECT_EQ(GetFaults().m_opens.load(), 1);
    bool diskSpace = false;
    for (auto* record = Korvanta::File::GetErrorChain(); record != nullptr; record = record->m_next) {
        diskSpace = diskSpace || (record->m_code == 11 && record->m_origin == 22 &&
                                  strcmp(record->m_message,
                                         "Failed to create data archive - Insufficient disk space") == 0);
    }
    EXPECT_TRUE(diskSpace);
    EXPECT_FALSE(std::filesystem::exists(m_path + ".lock"));
}

TEST_F(PartialFileTest, TooLittleFreeSpaceFailsBeforePreallocating) {
    GetFaults().m_freeSpace = 1000;
    EXPECT_FALSE(OpenFile(40000));
    EXPECT_EQ(GetFaults().m_opens.load(), 1);
    EXPECT_TRUE(ChainHasOrigin(22));
    EXPECT_EQ(Korvanta::File::GetErrorChain()->m_next->m_code, Korvanta::File::kErrorDiskFull);
    EXPECT_LT(ReadAll(m_path).size(), 40000u);
}

TEST_F(PartialFileTest, SizesBeyondTheCapAreRefused) {
    EXPECT_FALSE(OpenFile(Korvanta::Storage::kMaxPartialDataSize + 1));
    EXPECT_FALSE(OpenFile(-1));
    EXPECT_EQ(GetFaults().m_opens.load(), 0);
}

TEST_F(PartialFileTest, AnEarlierErrorOnTheChainDoesNotEndALaterOpen) {
    Korvanta::File::PushError(0, "left by an earlier call", 22);
    GetFaults().m_failOpens = 2;
    m_clock.ForgetSleeps();
    auto file = OpenFile(40000);
    ASSERT_TRUE(file);
    EXPECT_EQ(GetFaults().m_opens.load(), 3);
    EXPECT_EQ(m_clock.SleptMicroseconds(), (100 + 500) * 1000u);
}

TEST_F(PartialFileTest, GivesUpAfterElevenAttemptsAndACancelStopsEarlier) {
    GetFaults().m_failOpens = 100;
    EXPECT_FALSE(OpenFile(40000));
    EXPECT_EQ(GetFaults().m_opens.load(), 11);
    EXPECT_FALSE(std::filesystem::exists(m_path + ".lock"));

    GetFaults().m_opens = 0;
    Korvanta::Storage::PreallocateRequest cancelled;
    cancelled.m_request.m_status = Korvanta::File::kPreallocCancelled;
    EXPECT_EQ(PartialFile::Open(&m_chain, m_path.c_str(), 40000, 7, &cancelled), nullptr);
    EXPECT_EQ(GetFaults().m_opens.load(), 0);
}

TEST_F(PartialFileTest, TrailerQuestionsOnHandles) {
    {
        auto file = OpenFile(40000);
        ASSERT_TRUE(file);
        std::vector<uint8_t> all(40000, 3);
        ASSERT_TRUE(file->WriteBlocks(all.data(), 0, 40000));
    }
    EXPECT_TRUE(Korvanta::Storage::IsPartialFile(m_path.c_str()));
    Korvanta::File::FileHandle* handle = nullptr;
    ASSERT_TRUE(Korvanta::File::Open(m_path.c_str(), Korvanta::File::kModeReadExisting, &handle));
    EXPECT_TRUE(Korvanta::Storage::HasPartialFileTrailer(handle));
    EXPECT_TRUE(Korvanta::Storage::TrailerMatchesSize(handle, 40000, 7));
    EXPECT_FALSE(Korvanta::Storage::TrailerMatchesSize(handle, 40000, 8));
    const int64_t whole = 40000 + 1 + 24;
    EXPECT_TRUE(Korvanta::Storage::IsTailComplete(handle, 40000, whole));
    EXPECT_FALSE(Korvanta::Storage::IsTailComplete(handle, whole - 10, whole));  // shorter than a trailer
    EXPECT_FALSE(Korvanta::Storage::IsTailComplete(handle, 0, INT64_MAX));
    Korvanta::File::Close(handle);
}

}  // namespace
