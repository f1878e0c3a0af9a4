// The stand-alone repair handler on a real read: a file opened with open
// flag 8 reads to its end over damaged sectors and names them afterwards.
#include <gtest/gtest.h>

#include <cstdio>

#include "archive/records/VsaErrorHandler.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "tests/archive/filelayers/FileLayerTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a compressed file of seven sectors into an archive, spoils three of them on disk while
// the archive is open, then reads the whole file twice over the same damage. With open flag 8 the
// read must succeed and the record's error handler must list the bad sectors. With no flag the
// read must fail and there is no list to fetch.
class StandaloneRepair : public FileLayerTest::ArchiveTest {};

TEST_F(StandaloneRepair, AReadOverThreeBadSectorsFinishesAndNamesThem) {
    // 6 * 4096 + 100 bytes make seven sectors, the last of 100 bytes, so the offset table holds at
    // least seven starts and one end: the 8 asserted below.
    const Bytes data = FileLayerTest::Pattern(6 * 4096 + 100, 31);
    KvTest::ArchiveFixtureWriter writer;
    writer.AddFile("sectors.bin", data, KvTest::FixtureFlags::kCompressed);
    const std::string path = m_dir / "sectors.vsa";
    FileLayerTest::OpenedArchive archive(writer, m_dir, 0, "sectors.vsa");
    const KvTest::FixtureLayout& layout = archive.Layout();
    const std::vector<uint32_t>& table = layout.m_sectorTables[0];
    ASSERT_GE(table.size(), 8u);
    {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // Sector 1 lies between good ones, while 3 and 4 are neighbours, so the read has to get
        // past a single bad sector and past two in a row.
        for (uint32_t sector : {1u, 3u, 4u}) {
            // The first stored byte of a deflated sector is its stream header.
            std::fseek(f, long(layout.m_archiveOffset + layout.m_blockTable[0].m_position + table[sector]),
                       SEEK_SET);
            const uint8_t bad = 0xFF;
            std::fwrite(&bad, 1, 1, f);
        }
        // Closing flushes the stream's buffer, so the reads below meet the damaged bytes.
        std::fclose(f);
    }
    for (const uint32_t flags : {0x8u, 0x0u}) {
        SCOPED_TRACE(flags);
        HArcFile* file = FileLayerTest::OpenOnLayer(archive.Record(), 0, "sectors.bin", flags);
        ASSERT_NE(file, nullptr);
        Bytes out(data.size());
        uint32_t got = 0;
        const bool read = HArcFile::Read(file, out.data(), 0, uint32_t(out.size()), &got);
        std::vector<uint32_t> bad;
        if (flags != 0) {
            EXPECT_TRUE(read);
            EXPECT_TRUE(file->m_record->m_errorHandler->GetBadSectors(&bad));
            EXPECT_EQ(bad, (std::vector<uint32_t>{1, 3, 4}));
            EXPECT_TRUE(
                std::equal(data.begin(), data.begin() + 4096, out.begin()));  // good sectors are there
        } else {
            // The same damage without the flag: the first call fails, and so does the request for
            // a list.
            EXPECT_FALSE(read);
            EXPECT_FALSE(file->m_record->m_errorHandler->GetBadSectors(&bad));
        }
        HArcFile::Release(file);
    }
}

}  // namespace
