// Copying files between archives: the fast copy keeps the stored bytes and
// the entry's attributes, everything else goes the slow way through decoding
// and encoding; start offsets, size limits and the destination's checksum
// flags.
#include <gtest/gtest.h>

#include "archive/ArcFile.h"
#include "archive/copy/ArchiveCopy.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/open/ArchiveOpen.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureReader.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/archive/write/WriteTestSupport.h"

namespace WriteTest {
namespace {

// Copies files out of one source archive into freshly created destinations and checks which of two
// copy paths is allowed and what each leaves behind. The fixture builds the source and keeps it
// open for the whole test, while helpers open source files and create or close destinations. Each
// test releases its source file and closes its destination before the fixture closes the source.
// Results are mostly read from the closed destination by the fixture reader, and some tests edit
// the open source record in memory to reach cases the stored files do not have.
class CopyFile : public FilesTest::ArchiveCallTest {
protected:
    // The base set-up runs first because the paths below are built from its directory.
    void SetUp() override {
        FilesTest::ArchiveCallTest::SetUp();
        m_source = m_dir / "source.vsa";
        ASSERT_TRUE(MakeArchive(m_source, {}, {}, 5,
                                {{"packed", MixedData(50000, 1), 0x200},
                                 {"five", MixedData(5000, 2), 0x200},
                                 {"big", MixedData(200000, 3), 0x200}}));
        ASSERT_TRUE(ArcFileOpenArchive(m_source.c_str(), 0, 0, &m_sourceArchive));
    }
    void TearDown() override {
        EXPECT_TRUE(
            ArcFileCloseArchive(m_sourceArchive));
        FilesTest::ArchiveCallTest::TearDown();
    }
    // A zero archive selects the fixture's source archive. A failed open is recorded without
    // ending the test, so the result can still be null; the caller releases the file.
    HArcFile* Source(const char* name, ArchiveHandle archive = 0) {
        HArcFile* file = nullptr;
        EXPECT_EQ(ArcFileOpenFile(archive ? archive : m_sourceArchive, name, 0, &file), kOpenedArchivedFile);
        return file;
    }
    // The sector size is what the tests vary to permit or rule out the fast copy. The caller must
    // hand the returned archive to Close before reading its file.
    ArchiveHandle Destination(const std::string& name, uint32_t sectorSize) {
        ArchiveCreateParams params;
        params.m_sectorSize = sectorSize;
        ArchiveHandle archive = 0;
        EXPECT_TRUE(ArcFileCreateArchive((m_dir / name).c_str(), 0, 0, &archive, &params));
        return archive;
    }
    void Close(ArchiveHandle archive) {
        EXPECT_TRUE(ArcFileCloseArchive(archive));
    }
    // Cuts the raw, still encoded bytes out of the archive file. Block positions count from the
    // archive's base, so the base is added first. The name must exist in the reader, and the given
    // bytes must be the ones the reader was built from.
    static Bytes StoredBytes(const KvTest::ArchiveFixtureReader& reader, const Bytes& file,
                             const char* name) {
        const KvTest::FixtureBlockEntry& e = reader.Archive().m_blockTable[*reader.Find(name)];
        const auto start = ptrdiff_t(reader.Archive().m_base + e.m_position);
        return Bytes(file.begin() + start, file.begin() + start + e.m_storedSize);
    }

    std::string m_source;
    ArchiveHandle m_sourceArchive = 0;
};

TEST_F(CopyFile, SameSectorSizeMovesTheStoredBytesAndAttributes) {
    const ArchiveHandle dest = Destination("fast.vsa", 4096);
    uint32_t flagsBefore = 0;
    ASSERT_TRUE(ArcFileGetChecksumFlags(dest, &flagsBefore));
    HArcFile* source = Source("packed");
    // Taken by value, because the source file is released before the copy is compared with it.
    const BlockEntry entry = source->m_record->m_block;
    // The caller's compression and cipher flags cannot reach the stored bytes.
    ASSERT_TRUE(InternalCopyFileFast(source, dest, "copied", 0x200 | 0x1000000 | 0x10000, 0, 0));
    uint32_t flagsAfter = 0;
    ASSERT_TRUE(ArcFileGetChecksumFlags(dest, &flagsAfter));
    EXPECT_EQ(flagsAfter, flagsBefore);
    HArcFile::Release(source);
    Close(dest);

    const Bytes sourceBytes = FileBytes(m_source);
    const Bytes destBytes = FileBytes(m_dir / "fast.vsa");
    const KvTest::ArchiveFixtureReader from(sourceBytes);
    const KvTest::ArchiveFixtureReader to(destBytes);
    // Compares the encoded form, which shows that nothing was recompressed; the later Read checks
    // that it also decodes.
    EXPECT_EQ(StoredBytes(to, destBytes, "copied"), StoredBytes(from, sourceBytes, "packed"));
    const KvTest::FixtureBlockEntry& copied = to.Archive().m_blockTable[*to.Find("copied")];
    EXPECT_EQ(copied.m_flags, entry.m_flags);
    EXPECT_EQ(copied.m_storedSize, entry.m_storedSize);
    EXPECT_EQ(to.Read("copied"), MixedData(50000, 1));

    ArchiveHandle reopened = 0;
    ASSERT_TRUE(ArcFileOpenArchive((m_dir / "fast.vsa").c_str(), 0, 0, &reopened));
    HArcFile* copy = Source("copied", reopened);
    ASSERT_NE(copy, nullptr);
    // The CRC-32 and MD5 are compared through a reopened archive, so they must have been saved
    // with the destination and not just held in memory.
    EXPECT_EQ(copy->m_record->m_block.m_crc32, entry.m_crc32);
    EXPECT_TRUE(std::equal(entry.m_md5, entry.m_md5 + 16, copy->m_record->m_block.m_md5));
    HArcFile::Release(copy);
    EXPECT_EQ(LoadThroughLibrary(reopened, "copied"), MixedData(50000, 1));
    Close(reopened);
}

TEST_F(CopyFile, OtherSectorSizesAndPatchSourcesGoTheSlowWay) {
    const ArchiveHandle dest = Destination("slow.vsa", 16384);
    HArcFile* source = Source("big");
    // The same call against a 4096-byte destination returns true below, so the sector size alone
    // makes the difference here.
    EXPECT_FALSE(CanCopyFast(source, dest, 0x200, 0, 0));
    ASSERT_TRUE(ArcFileCopyFile(source, dest, "big", 0x200, 0, 0));
    // A patch source or a start offset never takes the fast path.
    const ArchiveHandle same = Destination("same.vsa", 4096);
    // This is the baseline: each later check changes one thing from it, so a refusal has a single
    // cause.
    EXPECT_TRUE(CanCopyFast(source, same, 0x200, 0, 0));
    EXPECT_FALSE(CanCopyFast(source, same, 0x200, 1000, 0));
    EXPECT_FALSE(CanCopyFast(source, same, 0x100000, 0, 0));
    // The flag is set in the open file's record, in memory, and cleared again before the next one
    // is set, so the two flags are tested separately.
    source->m_record->m_block.m_flags |= 0x100000;
    EXPECT_FALSE(CanCopyFast(source, same, 0x200, 0, 0));
    source->m_record->m_block.m_flags &= ~0x100000u;
    source->m_record->m_block.m_flags |= 0x10000;
    EXPECT_FALSE(CanCopyFast(source, same, 0x200, 0, 0));
    source->m_record->m_block.m_flags &= ~0x10000u;
    HArcFile::Release(source);
    Close(same);
    Close(dest);
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(m_dir / "slow.vsa");
    EXPECT_EQ(reader.Archive().m_sectorSize, 16384u);
    EXPECT_EQ(reader.Read("big"), MixedData(200000, 3));
}

TEST_F(CopyFile, ASlowCopyFromAnOffsetWritesTheRestAtTheStart) {
    const ArchiveHandle dest = Destination("offset.vsa", 4096);
    HArcFile* source = Source("five");
    // Calls the slow path directly with an offset of 1000, leaving 4000 of the 5000 bytes, which
    // must begin at position 0 of "tail".
    ASSERT_TRUE(InternalCopyFileSlow(source, dest, "tail", 0x200, true, 1000, 0));
    HArcFile::Release(source);
    Close(dest);
    const Bytes whole = MixedData(5000, 2);
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(m_dir / "offset.vsa");
    EXPECT_EQ(reader.Read("tail"), Bytes(whole.begin() + 1000, whole.end()));
}

TEST_F(CopyFile, SourcesOf4GBOrMoreAreRefused) {
    const ArchiveHandle dest = Destination("huge.vsa", 4096);
    HArcFile* source = Source("five");
    const uint64_t size = source->m_record->m_block.m_fileSize;
    // 2^32 is the smallest size that does not fit in 32 bits; cut to 32 bits it would become 0.
    // Only the record claims this size, so no huge file is needed.
    source->m_record->m_block.m_fileSize = uint64_t(1) << 32;
    EXPECT_FALSE(InternalCopyFileSlow(source, dest, "huge", 0x200, false, 0, 0));
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_INVALID);
    EXPECT_TRUE(
        FilesTest::ChainHas(ARCFILE_ERROR_FILE_INVALID, "InternalCopyFileSlow - ARCFILE_ERROR_FILE_INVALID"));
    // The real size goes back before the release, so the source file and archive are closed with a
    // true record.
    source->m_record->m_block.m_fileSize = size;
    HArcFile::Release(source);
    Close(dest);
}

}  // namespace
}  // namespace WriteTest
