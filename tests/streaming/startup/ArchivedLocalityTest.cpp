// Make-local requests and locality of archived files and blocks against
// fake streaming services that record what they are asked: the ranges lie
// where the archive's placement (of a view's root) puts them, are cut at the
// file's or block's end and take the chunk digests behind the stored bytes.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "archive/ArcFile.h"
#include "core/file/CompletionCallback.h"
#include "core/iostack/HArcFile.h"
#include "streaming/startup/ArchivedLocality.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/support/LocalStreamingServices.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;

namespace {

constexpr uint32_t kChunk = 4096;
constexpr uint64_t kArchiveOffset = 1024;

struct Asked {
    uint64_t m_offset = 0;
    uint64_t m_length = 0;
    bool m_wait = false;
    Streaming::CompletionCallback* m_callback = nullptr;
    bool operator==(const Asked&) const = default;
};

// Every range is local except the one the test names; requests succeed.
class RecordingStreaming final : public KvTest::LocalStreamingServices {
public:
    RecordingStreaming() { Register(); }

    bool IsRangeLocal(File::FileHandle*, uint64_t offset, uint64_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queries.push_back({offset, length, false, nullptr});
        return offset + length <= m_missingAt || offset > m_missingAt;
    }
    bool MakeRangeLocalSync(File::FileHandle*, uint64_t offset, uint64_t length,
                            Streaming::RangeStatus* status, int32_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back({offset, length, true, nullptr});
        if (status != nullptr) {
            status->m_outcome = Streaming::kRangeComplete;
        }
        return true;
    }
    bool MakeRangeLocalAsync(File::FileHandle*, uint64_t offset, uint64_t length,
                             Streaming::CompletionCallback* callback, int32_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back({offset, length, false, callback});
        return true;
    }

    std::vector<Asked> m_requests;
    std::vector<Asked> m_queries;
    uint64_t m_missingAt = UINT64_MAX;  // the one byte that is not local

private:
    std::mutex m_mutex;
};

class NoteCompletion final : public Streaming::CompletionCallback {
public:
    void OnComplete() override {}
};

class ArchivedLocalityTest : public ::testing::Test {
protected:
    void SetUp() override {
        KvTest::ArchiveFixtureWriter writer;
        writer.SetFormatVersion(3);
        writer.SetRawChunkSize(kChunk);
        writer.SetArchiveOffset(kArchiveOffset);
        std::vector<uint8_t> data(3 * kChunk + 100);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        }
        m_block = writer.AddFile("Data\\file.bin", data);
        m_path = m_dir / "game.vsa";
        writer.WriteFile(m_path);
        m_entry = writer.Layout().m_blockTable[m_block];
        ASSERT_TRUE(ArcFileOpenArchive(m_path.c_str(), 0, 0, &m_archive));
    }
    void TearDown() override { ArcFileCloseArchive(m_archive); }

    uint64_t Position() const { return kArchiveOffset + m_entry.m_position; }
    uint64_t Footprint() const {
        return m_entry.m_storedSize + 16 * ((m_entry.m_storedSize + kChunk - 1) / kChunk);
    }

    KvTest::TempDir m_dir;
    std::string m_path;
    uint32_t m_block = 0;
    KvTest::FixtureBlockEntry m_entry;
    ArchiveHandle m_archive = kNullArchiveHandle;
    RecordingStreaming m_streaming;
};

// A file's range is asked for at its place in the archive's file, cut at
// its stored end; at or past the end nothing is asked and that is success.
TEST_F(ArchivedLocalityTest, FileRangeIsAskedAtItsPlaceAndCutAtTheEnd) {
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFile(m_archive, "Data\\file.bin", 0, &file), kOpenedArchivedFile);
    Streaming::RangeStatus status;
    status.m_outcome = -1;
    EXPECT_TRUE(Streaming::MakeFileRangeLocal(file, 100, 1000, true, &status, nullptr, 0));
    EXPECT_EQ(status.m_outcome, Streaming::kRangeComplete);
    NoteCompletion callback;
    EXPECT_TRUE(Streaming::MakeFileRangeLocal(file, 5000, 1 << 20, false, nullptr, &callback, 3));
    EXPECT_TRUE(Streaming::MakeFileRangeLocal(file, m_entry.m_storedSize, 10, true, nullptr, nullptr, 0));
    EXPECT_FALSE(Streaming::MakeFileRangeLocal(file, -1, 10, true, nullptr, nullptr, 0));
    EXPECT_FALSE(Streaming::MakeFileRangeLocal(nullptr, 0, 10, true, nullptr, nullptr, 0));
    const std::vector<Asked> expected = {{Position() + 100, 1000, true, nullptr},
                                         {Position() + 5000, m_entry.m_storedSize - 5000, false, &callback}};
    EXPECT_EQ(m_streaming.m_requests, expected);
    HArcFile::Release(file);
}

// A block's range covers its footprint with the chunk digests and no more;
// the block's whole footprint answers whether it is local. Through a view
// the root archive's placement, tables and chunk size serve.
TEST_F(ArchivedLocalityTest, BlockRangesCoverTheFootprintAlsoThroughAView) {
    ArchiveHandle view = kNullArchiveHandle;
    ASSERT_TRUE(ArcFileOpenArchiveView(m_archive, "Data", 0, &view));
    for (const ArchiveHandle archive : {m_archive, view}) {
        m_streaming.m_requests.clear();
        m_streaming.m_queries.clear();
        EXPECT_TRUE(Streaming::MakeBlockRangeLocal(archive, m_block, 0, 1 << 20, true));
        EXPECT_TRUE(Streaming::MakeBlockRangeLocal(archive, m_block, 200, 50, false));
        EXPECT_TRUE(Streaming::MakeBlockRangeLocal(archive, m_block, int64_t(Footprint()), 50, true));
        const std::vector<Asked> expected = {{Position(), Footprint(), true, nullptr},
                                             {Position() + 200, 50, false, nullptr}};
        EXPECT_EQ(m_streaming.m_requests, expected);

        m_streaming.m_missingAt = UINT64_MAX;
        EXPECT_TRUE(Streaming::IsSectorTableLocal(archive, m_block));
        m_streaming.m_missingAt = Position() + Footprint() - 1;  // the last digest byte
        EXPECT_FALSE(Streaming::IsSectorTableLocal(archive, m_block));
        m_streaming.m_missingAt = Position() + Footprint();  // the next file's first byte
        EXPECT_TRUE(Streaming::IsSectorTableLocal(archive, m_block));
        EXPECT_EQ(m_streaming.m_queries.back(), (Asked{Position(), Footprint(), false, nullptr}));
    }
    m_streaming.m_requests.clear();
    // Nothing open, or no such block: nothing to fetch or to wait for.
    EXPECT_TRUE(Streaming::MakeBlockRangeLocal(kNullArchiveHandle, 0, 0, 10, true));
    EXPECT_TRUE(Streaming::MakeBlockRangeLocal(m_archive, 999, 0, 10, true));
    EXPECT_TRUE(Streaming::IsSectorTableLocal(kNullArchiveHandle, 0));
    EXPECT_TRUE(m_streaming.m_requests.empty());
    EXPECT_TRUE(ArcFileCloseArchive(view));
}

// The amount of an open file counts its whole footprint, with the digests of
// the root's chunk size also when the file was opened through a view; a file
// outside every archive adds nothing.
TEST_F(ArchivedLocalityTest, OpenFileAmountCountsTheFootprintThroughAView) {
    ArchiveHandle view = kNullArchiveHandle;
    ASSERT_TRUE(ArcFileOpenArchiveView(m_archive, "Data", 0, &view));
    for (const auto& [archive, name] :
         {std::make_pair(m_archive, "Data\\file.bin"), std::make_pair(view, "file.bin")}) {
        HArcFile* file = nullptr;
        ASSERT_EQ(ArcFileOpenFile(archive, name, 0, &file), kOpenedArchivedFile) << name;
        int64_t local = 5;
        int64_t total = 7;
        Streaming::AddOpenArchivedFileLocalAmount(file, &local, &total);
        EXPECT_EQ(total, 7 + int64_t(Footprint())) << name;
        EXPECT_EQ(local, 5 + int64_t(Footprint())) << name;  // not streamed: all local
        local = total = 0;
        Streaming::AddNamedArchivedFileLocalAmount(archive, name, &local, &total);
        EXPECT_EQ(total, int64_t(Footprint())) << name;
        HArcFile::Release(file);
    }
    int64_t local = 0;
    int64_t total = 0;
    Streaming::AddOpenArchivedFileLocalAmount(nullptr, &local, &total);
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(ArcFileCloseArchive(view));
}

}  // namespace
