// The road of a real load: an archive in (fake) streamed storage opened by
// path, a damaged chunk of a stored and of a compressed file, and the load
// that gets the files' bytes once the chunk was fetched again.
#include <gtest/gtest.h>

#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/open/ArchiveOpen.h"
#include "core/memory/Memory.h"
#include "tests/archive/repair/RepairTestSupport.h"
#include "tests/archive/validation/ChunkTestSupport.h"

namespace {

using ChunkTest::Bytes;
using ChunkTest::kChunk;

class LoadRepaired : public FileLayerTest::ArchiveTest {};

// The parameter is the archive's offset within its file. At 0 the test leaves SetArchiveOffset
// uncalled, so that run uses the writer's default.
class LoadRepairedAt : public LoadRepaired, public ::testing::WithParamInterface<uint64_t> {};

// The archive at the start of its file and further in, behind other bytes.
INSTANTIATE_TEST_SUITE_P(ArchiveOffsets, LoadRepairedAt, ::testing::Values(0u, 4096u));

TEST_P(LoadRepairedAt, ALoadOfADamagedFileInStreamedStorageGetsTheGoodBytes) {
    const Bytes stored = FileLayerTest::Pattern(4 * kChunk + 10, 21);
    const Bytes compressed = FileLayerTest::Pattern(20000, 22);
    KvTest::ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    writer.SetRawChunkSize(kChunk);
    if (GetParam() != 0) {
        writer.SetArchiveOffset(GetParam());
    }
    writer.AddFile("stored.bin", stored);
    writer.AddFile("packed.bin", compressed, KvTest::FixtureFlags::kCompressed);
    const std::string path = m_dir / "streamed.vsa";
    writer.WriteFile(path);
    // This good copy of the whole file is what the streamed storage hands out later, while the
    // file on disk gets damaged. It also tells which byte to spoil.
    const Bytes image = writer.Build();
    const KvTest::FixtureLayout layout = writer.Layout();

    ArchiveHandle handle = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &handle)) << FileLayerTest::AllMessages();
    ArchiveRecord* archive = GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), true);
    ASSERT_NE(archive, nullptr);
    RepairTest::ServerStreaming storage(path, image);
    {
        // The inner block ends before the archive is released and closed, because the destructor
        // of StreamedFile still writes through the file's handle.
        RepairTest::StreamedFile streamed(archive->m_file);
        struct Case {
            const char* m_name;
            uint32_t m_block;
            const Bytes* m_data;
        };
        for (const Case& c : {Case{"stored.bin", 0, &stored}, Case{"packed.bin", 1, &compressed}}) {
            SCOPED_TRACE(c.m_name);
            const KvTest::FixtureBlockEntry& block = layout.m_blockTable[c.m_block];
            // A block's position counts from the start of the archive, so the archive offset is
            // added to get a place in the file. Without it the run at 4096 would damage the wrong
            // byte.
            const uint64_t spoilAt = layout.m_archiveOffset + block.m_position + block.m_storedSize / 2;
            {
                std::FILE* f = std::fopen(path.c_str(), "r+b");
                ASSERT_NE(f, nullptr);
                std::fseek(f, long(spoilAt), SEEK_SET);
                // The complement differs from the good byte whatever that byte is, so the damage
                // is real for both files.
                const uint8_t bad = uint8_t(~image[spoilAt]);
                std::fwrite(&bad, 1, 1, f);
                // Closing flushes the bad byte to disk, so the load that follows can see it.
                std::fclose(f);
            }
            // Dropping the marks of the previous case makes front() below the first mark of this
            // load.
            storage.m_remote.clear();
            void* loaded = nullptr;
            uint32_t size = 0;
            ASSERT_TRUE(ArcFileLoadFile(handle, c.m_name, &loaded, &size, 0, 0))
                << FileLayerTest::AllMessages();
            EXPECT_EQ(Bytes(static_cast<uint8_t*>(loaded), static_cast<uint8_t*>(loaded) + size), *c.m_data);
            // The loaded buffer belongs to the caller and goes back through the library's own
            // Free.
            Korvanta::Memory::Free(loaded);
            // Dividing and multiplying by kChunk rounds the damaged place down to its chunk. For
            // 2058 stored bytes in chunks of 512 the middle is 1029, and its chunk starts at 1024.
            // The rounding is relative to the block's start, not to the start of the file.
            const uint64_t chunkStart =
                layout.m_archiveOffset + block.m_position + (block.m_storedSize / 2) / kChunk * kChunk;
            ASSERT_FALSE(storage.m_remote.empty());
            EXPECT_EQ(storage.m_remote.front().m_offset, chunkStart);
        }
    }
    ReleaseArchivePtr(archive);
    EXPECT_TRUE(ArcFileCloseArchive(handle));
}

}  // namespace
