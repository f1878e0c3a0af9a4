// Split partial files: the data file at its final size, the meta file
// rewritten after block writes, and rewritten empty at open when it is
// missing, of the wrong size, for another version, or when the data file
// had another size; meta headers whose sizes do not fit are refused.
#include <gtest/gtest.h>

#include <memory>

#include "core/error/ErrorState.h"
#include "streaming/storage/BitfieldFactory.h"
#include "streaming/storage/LockFile.h"
#include "streaming/storage/SplitPartialFile.h"
#include "tests/streaming/storage/StorageTestSupport.h"

namespace {

using Korvanta::Storage::SplitPartialFile;
using namespace KvStorageTest;

constexpr int32_t kBlock = 16384;
constexpr int64_t kSize = 40000;  // three blocks, the last one short

std::vector<uint8_t> MetaBytes(int64_t dataSize, int32_t version, uint32_t blockSize,
                               std::vector<uint8_t> bits) {
    std::vector<uint8_t> out{'P', 'A', 'R', 'T', 'I', 'A', 'L', '1'};
    const std::vector<uint8_t> trailer = TrailerBytes("xxxx", 0, version, dataSize, blockSize);
    out.insert(out.end(), trailer.begin() + 12, trailer.begin() + 20);  // i64 data size
    out.insert(out.end(), trailer.begin() + 8, trailer.begin() + 12);   // i32 file version
    out.insert(out.end(), trailer.begin() + 20, trailer.end());         // u32 block size
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

class SplitPartialFileTest : public ::testing::Test {
protected:
    void TearDown() override { Korvanta::File::SetErrorChain(nullptr); }

    std::unique_ptr<SplitPartialFile> Open(int32_t version = 5) {
        return std::unique_ptr<SplitPartialFile>(
            SplitPartialFile::Open(&m_chain, m_path.c_str(), kSize, version, nullptr));
    }
    void WriteFirstBlock() {
        auto file = Open();
        ASSERT_TRUE(file);
        std::vector<uint8_t> block(kBlock, 0x77);
        ASSERT_TRUE(file->WriteBlocks(block.data(), 0, kBlock));
    }

    KvTest::FakeClock m_clock;
    KvTest::TempDir m_dir;
    FileStackCell m_chain = MakeFaultChain();
    std::string m_path = m_dir / "game.dat";
    std::string m_meta = m_path + ".meta";
};

TEST_F(SplitPartialFileTest, ANewFileInAFolderNotMadeYetMakesTheFolder) {
    m_path = m_dir / "Data/Sub/game.dat";
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_EQ(GetFaults().m_opens.load(), 2);  // the data and meta files, once each
    EXPECT_FALSE(file->IsLockMissing());
    EXPECT_EQ(ReadAll(m_path).size(), static_cast<size_t>(kSize));
    EXPECT_EQ(ReadAll(m_path + ".meta"), MetaBytes(kSize, 5, kBlock, {0}));
}

TEST_F(SplitPartialFileTest, NewFileHasItsFinalSizeAndAnEmptyMetaFile) {
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadAll(m_path).size(), static_cast<size_t>(kSize));
    EXPECT_EQ(ReadAll(m_meta), MetaBytes(kSize, 5, kBlock, {0}));
    EXPECT_EQ(SplitPartialFile::GetMetaSize(file->GetBitfield()), int64_t(ReadAll(m_meta).size()));
    std::vector<uint8_t> data(kSize);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    ASSERT_TRUE(file->WriteBlocks(data.data(), kBlock, kBlock));
    EXPECT_EQ(ReadAll(m_meta), MetaBytes(kSize, 5, kBlock, {0x02}));  // written at once
    EXPECT_FALSE(file->WriteBlocks(data.data(), -kBlock, kBlock));
    EXPECT_FALSE(file->WriteBlocks(data.data(), 0, 100));
    ASSERT_TRUE(file->WriteBlocks(data.data() + 2 * kBlock, 2 * kBlock, kSize - 2 * kBlock));
    EXPECT_FALSE(file->IsFullyLocal());
    ASSERT_TRUE(file->WriteBlocks(data.data(), 0, kBlock));
    EXPECT_TRUE(file->IsFullyLocal());
    EXPECT_EQ(file->GetLocalByteCount(), kSize);
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(ReadAll(m_path), std::vector<uint8_t>(data.begin(), data.end()));
    EXPECT_EQ(ReadAll(m_meta), MetaBytes(kSize, 5, kBlock, {0x07}));
    EXPECT_FALSE(std::filesystem::exists(m_path + ".lock"));
}

TEST_F(SplitPartialFileTest, ReopeningKeepsThePresentBlocks) {
    WriteFirstBlock();
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->IsRangeLocal(0, kBlock));
    EXPECT_FALSE(file->IsRangeLocal(kBlock, 1));
    std::vector<uint8_t> back(kBlock);
    EXPECT_TRUE(file->Read(back.data(), 0, kBlock));
    EXPECT_EQ(back, std::vector<uint8_t>(kBlock, 0x77));
}

struct MetaCase {
    const char* name;
    std::vector<uint8_t> meta;
};

class SplitMetaRewritten : public SplitPartialFileTest, public ::testing::WithParamInterface<MetaCase> {};

TEST_P(SplitMetaRewritten, EveryBlockCountsAsMissing) {
    WriteFirstBlock();
    WriteAll(m_meta, GetParam().meta);
    auto file = Open();
    ASSERT_TRUE(file) << GetParam().name;
    EXPECT_FALSE(file->IsRangeLocal(0, 1)) << GetParam().name;
    EXPECT_EQ(ReadAll(m_meta), MetaBytes(kSize, 5, kBlock, {0})) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitMetaRewritten,
    ::testing::Values(MetaCase{"other file version", MetaBytes(kSize, 6, kBlock, {0x07})},
                      MetaCase{"other block count", MetaBytes(kSize * 20, 5, kBlock, {0xFF, 0xFF, 0xFF})},
                      MetaCase{"other data size", MetaBytes(kSize - 1, 5, kBlock, {0x07})},
                      MetaCase{"huge data size in header", MetaBytes(INT64_MAX, 5, 1, {0x07})},
                      MetaCase{"no magic", std::vector<uint8_t>(25, 0xFF)}, MetaCase{"empty", {}}),
    [](const auto& info) { return CaseName(info.param.name); });

TEST_F(SplitPartialFileTest, DataFileOfAnotherSizeIsResizedAndStartsEmpty) {
    WriteFirstBlock();
    WriteAll(m_path, std::vector<uint8_t>(100, 1));
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadAll(m_path).size(), static_cast<size_t>(kSize));
    EXPECT_FALSE(file->IsRangeLocal(0, 1));
    EXPECT_EQ(ReadAll(m_meta), MetaBytes(kSize, 5, kBlock, {0}));
}

TEST_F(SplitPartialFileTest, MissingMetaFileIsRecreated) {
    WriteFirstBlock();
    std::filesystem::remove(m_meta);
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->IsRangeLocal(0, 1));
}

TEST(SplitMetaSizeTest, HeaderAndTheBitfieldsBytes) {
    for (const auto& [bits, size] :
         {std::pair<int64_t, int64_t>{0, 24}, {1, 25}, {8, 25}, {9, 26}, {70, 33}}) {
        Korvanta::Storage::Bitfield* bitfield = Korvanta::Storage::MakeZeroedBitfield(bits);
        EXPECT_EQ(SplitPartialFile::GetMetaSize(bitfield), size) << bits;
        Korvanta::Storage::GetStaticLocalFactory()->Destroy(bitfield);
    }
}

TEST_F(SplitPartialFileTest, ReadMetaHeaderChecksItsSizesAgainstTheFile) {
    WriteAll(m_meta, MetaBytes(kSize, 5, kBlock, {0x07, 0xFF, 0xFF}));  // two bytes too many
    Korvanta::Storage::StorageFile meta;
    ASSERT_TRUE(meta.Open(nullptr, m_meta.c_str(), Korvanta::File::kModeReadExisting));
    Korvanta::Storage::Bitfield* bits = Korvanta::Storage::MakeZeroedBitfield(3);
    int64_t dataSize = -1;
    int32_t blockSize = -1;
    int32_t version = -1;
    EXPECT_FALSE(SplitPartialFile::ReadMetaHeader(meta, &dataSize, &blockSize, &version, bits));
    EXPECT_EQ(dataSize, -1);
    EXPECT_EQ(bits->m_data[0], 0);
    meta.Close();
    WriteAll(m_meta, MetaBytes(kSize, 5, kBlock, {0x05}));
    ASSERT_TRUE(meta.Open(nullptr, m_meta.c_str(), Korvanta::File::kModeReadExisting));
    EXPECT_TRUE(SplitPartialFile::ReadMetaHeader(meta, &dataSize, &blockSize, &version, bits));
    EXPECT_EQ(dataSize, kSize);
    EXPECT_EQ(blockSize, kBlock);
    EXPECT_EQ(version, 5);
    EXPECT_EQ(bits->m_data[0], 0x05);
    Korvanta::Storage::GetStaticLocalFactory()->Destroy(bits);
}

TEST_F(SplitPartialFileTest, WithoutTheLockTheMetaFileIsNotWritten) {
    WriteFirstBlock();
    Korvanta::File::LockFileHolder other;
    ASSERT_TRUE(Korvanta::Storage::TakeLock(&other, (m_path + ".lock").c_str()));
    const std::vector<uint8_t> before = ReadAll(m_meta);
    {
        auto file = Open();
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->IsLockMissing());
        EXPECT_TRUE(file->IsRangeLocal(0, kBlock));
        std::vector<uint8_t> block(kBlock, 0x11);
        ASSERT_TRUE(file->WriteBlocks(block.data(), kBlock, kBlock));
        EXPECT_TRUE(file->IsRangeLocal(kBlock, kBlock));
    }
    EXPECT_EQ(ReadAll(m_meta), before);
    Korvanta::Storage::ReleaseLock(&other);
}

}  // namespace
