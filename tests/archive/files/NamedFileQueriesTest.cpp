// The named-file queries: statuses with deletion markers, block entries and
// locations, ranks of two names over the open archives, marking a file
// remote by the archive's path, and storing signatures through the map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/filelayers/FileLayerHooks.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/files/NamedFileQueries.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/tables/BlockEntries.h"
#include "core/hash/MD5.h"
#include "core/memory/Memory.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/support/LocalStreamingServices.h"

namespace FilesTest {
namespace {

using namespace KvTest;
namespace Flags = FixtureFlags;

// Asks about files by name against small archives written for each test, covering status,
// location, rank, remote marking and signatures. Open writes a fixture archive into the test's
// folder, opens it and remembers the handle; the tests then query through that handle, or without
// one so that the open archives are searched. TearDown closes the remembered handles before the
// base fixture counts busy slots. Tests therefore leave closing to the fixture, but must release
// any record reference a lookup gives them.
class NamedFileQueriesTest : public ArchiveCallTest {
protected:
    ArchiveHandle Open(ArchiveFixtureWriter& writer, const std::string& name, int32_t priority = 0) {
        const std::string path = m_dir / name;
        writer.WriteFile(path);
        ArchiveHandle handle = 0;
        EXPECT_TRUE(ArcFileOpenArchive(path.c_str(), priority, 0, &handle));
        m_open.push_back(handle);
        return handle;
    }
    void TearDown() override {
        // The archives have to be closed before the base TearDown runs, as its slot check would
        // report each one still open as a leak.
        for (ArchiveHandle handle : m_open) {
            ArcFileCloseArchive(handle);
        }
        ArchiveCallTest::TearDown();
    }
    std::vector<ArchiveHandle> m_open;
};

TEST_F(NamedFileQueriesTest, StatusesEntriesAndLocations) {
    ArchiveFixtureWriter writer;
    writer.AddFile("here.txt", Pattern(50));
    writer.AddFile("gone.txt", Pattern(10), Flags::kDeletionMarker);
    const ArchiveHandle archive = Open(writer, "q.vsa");
    EXPECT_TRUE(HasDeletionMarker(archive, "gone.txt", 0));
    EXPECT_FALSE(HasDeletionMarker(archive, "here.txt", 0));
    // The marker has an entry of its own, which HasDeletionMarker sees, yet a status query answers
    // not found just as for an absent name.
    EXPECT_EQ(GetFileStatus(archive, "gone.txt", nullptr, 0, nullptr, nullptr, -1), kLookupNotFound);
    ArchiveHandle found = 0;
    int32_t index = -1;
    EXPECT_EQ(GetFileStatus(archive, "here.txt", nullptr, 0, &found, &index, -1), kLookupInArchive);
    EXPECT_EQ(found, archive);
    // here.txt was added first, so its block index is 0.
    EXPECT_EQ(index, 0);
    BlockEntry entry{};
    ArchiveRecord* record = nullptr;
    ASSERT_TRUE(LookupFileBlockEntry(archive, "here.txt", nullptr, 0, &found, &record, &entry));
    EXPECT_EQ(entry.m_fileSize, 50u);
    // A successful lookup hands out a reference. It is given back before the next lookup
    // overwrites the pointer; otherwise the slot would stay busy after the close.
    ReleaseArchivePtr(record);
    EXPECT_FALSE(LookupFileBlockEntry(archive, "gone.txt", nullptr, 0, &found, &record, &entry));
    // The pointer still held the earlier record, so this shows that a failed lookup resets it to
    // null.
    EXPECT_EQ(record, nullptr);
    FileLocation location;
    // Handle 0 names no archive, and the file is found by searching the open ones.
    ASSERT_TRUE(LocateFile(0, "here.txt", nullptr, 0, &location));
    EXPECT_EQ(location.m_archive, archive);
    EXPECT_NE(location.m_storage, nullptr);
    EXPECT_EQ(location.m_block.m_fileSize, 50u);
}

TEST_F(NamedFileQueriesTest, RanksFollowPriorityThenOpenOrder) {
    ArchiveFixtureWriter low;
    low.AddFile("low.txt", Pattern(5));
    low.AddFile("shared.txt", Pattern(5));
    ArchiveFixtureWriter high;
    high.AddFile("high.txt", Pattern(5));
    Open(low, "low.vsa", 1);
    Open(high, "high.vsa", 2);
    // True means the first name's archive ranks above the second's: priority 2 beats priority 1.
    EXPECT_TRUE(CompareArchiveRanks("high.txt", "low.txt"));
    EXPECT_FALSE(CompareArchiveRanks("low.txt", "high.txt"));
    // A name that is found outranks one that isn't, whatever the archive's priority.
    EXPECT_TRUE(CompareArchiveRanks("low.txt", "missing.txt"));
    EXPECT_FALSE(CompareArchiveRanks("missing.txt", "low.txt"));
    ArchiveFixtureWriter later;
    later.AddFile("later.txt", Pattern(5));
    Open(later, "later.vsa", 1);
    // Both archives have priority 1, so the one opened last wins.
    EXPECT_TRUE(CompareArchiveRanks("later.txt", "low.txt"));
    EXPECT_FALSE(CompareArchiveRanks("low.txt", "later.txt"));
}

// Keeps the arguments of the last remote request so that the test can compare the path and range.
struct PathStreaming final : KvTest::LocalStreamingServices {
    PathStreaming() { Register(); }
    std::string m_path;
    uint64_t m_offset = 0;
    uint64_t m_length = 0;
    bool MakeRangeRemoteByPath(const char* path, uint64_t offset, uint64_t length) override {
        m_path = path;
        m_offset = offset;
        m_length = length;
        return true;
    }
};

TEST_F(NamedFileQueriesTest, AFileIsMarkedRemoteWithItsChunkDigests) {
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    writer.SetRawChunkSize(4096);
    writer.SetArchiveOffset(1024);
    writer.AddFile("a.bin", Pattern(5000));
    const ArchiveHandle archive = Open(writer, "remote.vsa");
    PathStreaming streaming;
    ASSERT_TRUE(MakeFileRemoteByName(archive, "a.bin"));
    EXPECT_EQ(streaming.m_path, m_dir / "remote.vsa");
    // The offset is counted from the start of the file on disk: the archive begins at 1024 and the
    // block position is relative to that.
    EXPECT_EQ(streaming.m_offset, 1024 + writer.Layout().m_blockTable[0].m_position);
    // With 4096-byte chunks, 5000 bytes span two chunks (4096 and 904). Each adds a 16-byte digest
    // behind the data, giving 5032 bytes.
    EXPECT_EQ(streaming.m_length, 5000u + 2 * 16);
    EXPECT_FALSE(MakeFileRemoteByName(archive, "missing.bin"));
}

TEST_F(NamedFileQueriesTest, SignaturesGoIntoTheArchivesMapAndSetTheBlocksFlag) {
    ArchiveFixtureWriter writer;
    writer.AddFile("signed.bin", Pattern(10));
    const ArchiveHandle archive = Open(writer, "sig.vsa");
    // This pointer is borrowed and not released; it stays valid because the archive is open until
    // TearDown.
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), false);
    const uint8_t first[16] = {1, 2, 3};
    const uint8_t second[16] = {4, 5, 6};
    EXPECT_FALSE(SetFileSignature("missing.bin", first));
    EXPECT_EQ(NewestMessage(), "SetFileSignature - GetFileBlockEntry returns 0");
    ASSERT_TRUE(SetFileSignature("signed.bin", first)) << NewestMessage();
    // The archive holds one file, so its block index is 0.
    EXPECT_TRUE(GetSignatureFlag(record, 0));
    // The attribute layer finds it under any case of the name; a second
    // signature replaces the first.
    uint8_t found[16] = {};
    ASSERT_TRUE(System_Vessa::FindFileSignature(record, "SIGNED.BIN", found));
    EXPECT_EQ(0, std::memcmp(found, first, sizeof found));
    ASSERT_TRUE(SetFileSignature("Signed.bin", second));
    ASSERT_TRUE(System_Vessa::FindFileSignature(record, "signed.bin", found));
    EXPECT_EQ(0, std::memcmp(found, second, sizeof found));
}

TEST_F(NamedFileQueriesTest, ASignedFileReadsOnlyWhenItsBytesMatchTheSignature) {
    const Bytes data = Pattern(5000, 3);
    ArchiveFixtureWriter writer;
    writer.AddFile("signed.bin", data);
    Open(writer, "read.vsa");
    int attributeSwitch = 0;
    SetAttributeStateSwitch(&attributeSwitch);
    uint8_t md5[16];
    // The signature is the MD5 of the file's plain contents.
    Korvanta::Hash::MD5Digest(md5, data.data(), data.size());
    ASSERT_TRUE(SetFileSignature("signed.bin", md5));
    void* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(ArcFileLoadFile(0, "signed.bin", &buffer, &size, 0, 0)) << NewestMessage();
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size), data);
    Korvanta::Memory::Free(buffer);
    // Flipping one bit spoils the signature while the archive's data stays as it was, so the
    // failed load below can come just from the comparison.
    md5[0] ^= 1;
    ASSERT_TRUE(SetFileSignature("signed.bin", md5));
    // The freed address is cleared first, so that the null check after the failed load tests the
    // call and not a stale pointer.
    buffer = nullptr;
    EXPECT_FALSE(ArcFileLoadFile(0, "signed.bin", &buffer, &size, 0, 0));
    EXPECT_EQ(buffer, nullptr);
}

}  // namespace
}  // namespace FilesTest
