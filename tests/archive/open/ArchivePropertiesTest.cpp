// The per-archive property calls and their defaults for invalid handles,
// the user data block as a file, the chunk MD5 overhead and the texts that
// describe archived files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/open/DescribeArchivedFile.h"
#include "archive/open/HArcFileProperties.h"
#include "core/error/ErrorState.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "tests/archive/files/FilesTestSupport.h"

namespace FilesTest {
namespace {

using namespace KvTest;

// Opens archives written by a fixture writer, reads their properties through the ArcFile calls and
// compares them with what the writer laid out; a handle that names no open archive shows the
// defaults. Archives opened through the fixture's Open share one path, so one must be closed
// before the next is written over it. Files and views opened from an archive are released or
// closed separately from the archive's own handle. The last test reads an open file's record
// through accessors that also take null.
constexpr ArchiveHandle kStale = 0x1234567800000001ull;

class PropertiesTest : public ArchiveCallTest {
protected:
    ArchiveHandle Open(ArchiveFixtureWriter& writer, uint32_t flags = 0) {
        m_path = m_dir / "props.vsa";
        writer.WriteFile(m_path);
        ArchiveHandle handle = 0;
        // Priority 7 is read back by a later test. The check is an EXPECT because an ASSERT cannot
        // be used in a function that returns a value; after a failed open the caller gets whatever
        // the call left in the handle, which starts at 0.
        EXPECT_TRUE(ArcFileOpenArchive(m_path.c_str(), 7, flags, &handle)) << NewestMessage();
        return handle;
    }
    static void Close(ArchiveHandle handle) { EXPECT_TRUE(ArcFileCloseArchive(handle)); }
    std::string m_path;
};

TEST_F(PropertiesTest, InvalidHandlesGiveTheDefaults) {
    // Filled beforehand, so the empty string afterwards shows that a failing call clears the
    // caller's buffer instead of leaving old text in it.
    char buffer[16] = "xyz";
    EXPECT_FALSE(ArcFileGetArchiveName(kStale, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_HANDLE);
    strcpy(buffer, "xyz");
    EXPECT_FALSE(ArcFileGetArchiveDisplayName(kStale, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    bool flag = true;
    // This call succeeds even for an invalid handle and gives its answer through the flag, unlike
    // ArcFileIsView below, which fails. A caller has to read the flag and not just the result.
    EXPECT_TRUE(ArcFileHasArchiveFile(kStale, &flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(ArcFileIsView(kStale, &flag));
    EXPECT_FALSE(ArcFileHasTables(kStale));
    HArcFile* file = nullptr;
    EXPECT_FALSE(ArcFileGetArchiveFile(kStale, &file));
    EXPECT_EQ(ArcFileGetArchiveSize(kStale), 0u);
    EXPECT_EQ(ArcFileGetBlockCount(kStale), 0u);
    EXPECT_EQ(ArcFileGetSectorSize(kStale), 4096u);
    EXPECT_EQ(ArcFileGetRawChunkSize(kStale), 0u);
    // Starts at 9 to show that the failing call still writes the default of 0.
    int32_t priority = 9;
    EXPECT_FALSE(ArcFileGetPriority(kStale, &priority));
    EXPECT_EQ(priority, 0);
    uint32_t flags = 0;
    EXPECT_FALSE(ArcFileGetChecksumFlags(kStale, &flags));
    EXPECT_FALSE(ArcFileExcludeFromSearch(kStale, false));
    EXPECT_FALSE(ArcFileIsArchiveComplete(kStale));
    EXPECT_FALSE(ArcFileFlushArchive(kStale));
    // With no archive there is no chunk size, so the size comes back unchanged.
    EXPECT_EQ(AddChunkMD5Overhead(100, kStale), 100);
    EXPECT_FALSE(ArcFileOpenArchiveUserData(kStale, &file));
    EXPECT_EQ(file, nullptr);
}

TEST_F(PropertiesTest, AnOpenArchiveAnswersFromItsHeaderAndRecord) {
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    writer.SetRawChunkSize(16384);
    // Shift 4 gives sectors of 8192 bytes, 512 shifted left by four. That differs from the 4096 an
    // invalid handle reports, so the default cannot pass for the archive's own value.
    writer.SetSectorShift(4);
    writer.AddFile("a.txt", Pattern(100));
    writer.AddFile("b.txt", Pattern(100));
    const ArchiveHandle archive = Open(writer);
    char name[1024];
    EXPECT_TRUE(ArcFileGetArchiveName(archive, name, sizeof name));
    EXPECT_EQ(std::string(name), m_path);
    EXPECT_TRUE(ArcFileGetArchiveDisplayName(archive, name, sizeof name));
    EXPECT_EQ(std::string(name), m_path);
    bool flag = false;
    EXPECT_TRUE(ArcFileHasArchiveFile(archive, &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(ArcFileIsView(archive, &flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(ArcFileHasTables(archive));
    EXPECT_EQ(ArcFileGetArchiveSize(archive), writer.Layout().m_archiveSize);
    EXPECT_EQ(ArcFileGetBlockCount(archive), 2u);
    EXPECT_EQ(ArcFileGetFormatVersion(archive), 3u);
    EXPECT_EQ(ArcFileGetHeaderSize(archive), 208u);
    EXPECT_EQ(ArcFileGetSectorSize(archive), 8192u);
    EXPECT_EQ(ArcFileGetRawChunkSize(archive), 16384u);
    // Each chunk that is begun adds a digest of 16 bytes. One byte begins one chunk and gives 17,
    // no bytes begin none, and 16385 bytes spill one byte into a second chunk and add 32.
    EXPECT_EQ(AddChunkMD5Overhead(1, archive), 17);
    EXPECT_EQ(AddChunkMD5Overhead(0, archive), 0);
    EXPECT_EQ(AddChunkMD5Overhead(16385, archive), 16385 + 32);
    int32_t priority = 0;
    EXPECT_TRUE(ArcFileGetPriority(archive, &priority));
    EXPECT_EQ(priority, 7);
    int64_t base = -1;
    EXPECT_TRUE(ArcFileGetBaseOffset(archive, &base));
    EXPECT_EQ(base, 0);
    ArcFileSetLocale(archive, 0x409);
    EXPECT_EQ(ArcFileGetLocale(archive), 0x409);
    ArcFileSetUserValue(archive, 99);
    EXPECT_EQ(ArcFileGetUserValue(archive), 99u);
    uint32_t flags = 0;
    EXPECT_TRUE(ArcFileGetChecksumFlags(archive, &flags));
    EXPECT_EQ(flags, 5u);
    // The new value differs from the 5 read before, so the next read can only pass if the call
    // stored it.
    EXPECT_TRUE(ArcFileSetChecksumFlags(archive, 1));
    EXPECT_TRUE(ArcFileGetChecksumFlags(archive, &flags));
    EXPECT_EQ(flags, 1u);
    const CompressionPass passes[] = {{0x10, 0}, {0x02, 1}};
    ArcFileSetCompression(archive, 2, passes);
    // This pointer is not released here, so it must not be used once the archive is closed.
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), false);
    // An ASSERT, since the next line indexes the list and must not run on an empty one.
    ASSERT_EQ(record->m_compression.size(), 2u);
    EXPECT_EQ(record->m_compression[0].m_type, 0x10);
    EXPECT_TRUE(ArcFileIsArchiveComplete(archive));
    EXPECT_TRUE(ArcFileFlushArchive(archive));
    HArcFile* file = nullptr;
    ASSERT_TRUE(ArcFileGetArchiveFile(archive, &file));
    EXPECT_EQ(HArcFile::GetSize(file), static_cast<int64_t>(writer.Layout().m_archiveSize));
    // The call hands out a file that the caller has to release, apart from closing the archive.
    HArcFile::Release(file);
    // Excluded archives are not searched over all archives.
    EXPECT_TRUE(ArcFileExcludeFromSearch(archive, false));
    EXPECT_EQ(ArcFileOpenFile("a.txt", &file), kOpenedNothing);
    EXPECT_TRUE(ArcFileExcludeFromSearch(archive, true));
    EXPECT_EQ(ArcFileOpenFile("a.txt", &file), kOpenedArchivedFile);
    HArcFile::Release(file);
    Close(archive);
}

TEST_F(PropertiesTest, AnArchiveIsCompleteUpToItsOwnEndWhereverItStarts) {
    struct Case {
        const char* m_what;
        uint64_t m_offset;
        bool m_userData;
    };
    const Case cases[] = {
        {"at the file's start", 0, false},
        {"behind zero bytes", 1024, false},
        {"behind a user data block", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        ArchiveFixtureWriter writer;
        writer.AddFile("a.txt", Pattern(100));
        if (c.m_offset != 0) {
            writer.SetArchiveOffset(c.m_offset);
        }
        if (c.m_userData) {
            writer.SetUserData(Pattern(300, 9));
        }
        const ArchiveHandle archive = Open(writer);
        int64_t base = 0;
        // The base is where the archive starts within the file, which the writer's layout size
        // does not include. The tail check further down needs it to turn the archive's end into a
        // file offset.
        ASSERT_TRUE(ArcFileGetBaseOffset(archive, &base));
        EXPECT_TRUE(ArcFileIsArchiveComplete(archive));
        Close(archive);
        // One byte short of the archive's end is not complete.
        std::filesystem::resize_file(m_path, std::filesystem::file_size(m_path) - 1);
        ArchiveHandle shorter = 0;
        ASSERT_TRUE(ArcFileOpenArchive(m_path.c_str(), 0, 0, &shorter));
        EXPECT_FALSE(ArcFileIsArchiveComplete(shorter));
        Close(shorter);
        // A longer file asks about the tail behind the archive's end, in file offsets.
        std::filesystem::resize_file(m_path, std::filesystem::file_size(m_path) + 101);
        ArchiveHandle longer = 0;
        ASSERT_TRUE(ArcFileOpenArchive(m_path.c_str(), 0, 0, &longer));
        FakeStreaming streaming;
        // The archive's own bytes are all there, so the answer now rests on the streaming service
        // alone. The same open handle gives false and then true, which shows that the answer is
        // asked for again on each call.
        streaming.m_tailComplete = false;
        EXPECT_FALSE(ArcFileIsArchiveComplete(longer));
        // The range asked about runs from the base plus the archive's size to the file's size.
        // Leaving out the base would go unnoticed in the first case, where it is 0, but not behind
        // 1024 zero bytes.
        EXPECT_EQ(streaming.m_tailAsked, std::make_pair(uint64_t(base) + writer.Layout().m_archiveSize,
                                                        uint64_t(std::filesystem::file_size(m_path))));
        streaming.m_tailComplete = true;
        EXPECT_TRUE(ArcFileIsArchiveComplete(longer));
        Close(longer);
    }
}

TEST_F(PropertiesTest, UserDataOpenAsAFileAfterTheirHeader) {
    ArchiveFixtureWriter plain;
    plain.AddFile("a.txt", Pattern(100));
    const ArchiveHandle without = Open(plain);
    HArcFile* file = nullptr;
    EXPECT_FALSE(ArcFileOpenArchiveUserData(without, &file));
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_NOT_FOUND);
    // Has to come before the second Open, which writes its archive to the same path.
    Close(without);

    ArchiveFixtureWriter writer;
    const Bytes userData = Pattern(300, 9);
    writer.SetUserData(userData);
    writer.AddFile("a.txt", Pattern(100));
    const ArchiveHandle archive = Open(writer);
    ASSERT_TRUE(ArcFileOpenArchiveUserData(archive, &file)) << NewestMessage();
    // The size counts the 300 bytes of user data alone, without the header in front of them.
    EXPECT_EQ(HArcFile::GetSize(file), 300);
    Bytes read(400);
    uint32_t got = 0;
    // Asks for 400 bytes where 300 exist: the read still succeeds and reports the shorter count in
    // got.
    EXPECT_TRUE(ArcFileReadFile(file, read.data(), 400, &got)) << Korvanta::File::GetErrorChain()->m_text;
    // Cut to the count that was read, so the comparison checks the length as well as the bytes.
    read.resize(got);
    EXPECT_EQ(read, userData);
    HArcFile::Release(file);
    void* loaded = nullptr;
    uint32_t size = 0;
    // The archive now starts behind the user data, so loading an ordinary file shows that its
    // position is still worked out from the right base.
    ASSERT_TRUE(ArcFileLoadFile(archive, "a.txt", &loaded, &size, 0, 0));
    Korvanta::Memory::Free(loaded);
    Close(archive);
}

TEST_F(PropertiesTest, ADirectoryArchivesUserDataIsAFileOfThatName) {
    std::filesystem::create_directories(m_dir.Path() / "dir");
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the directory is opened.
    std::ofstream(m_dir / "dir/(user data)") << "mine";
    ArchiveHandle directory = 0;
    ASSERT_TRUE(ArcFileOpenArchive((m_dir / "dir").c_str(), 0, 0, &directory));
    HArcFile* file = nullptr;
    ASSERT_TRUE(ArcFileOpenArchiveUserData(directory, &file));
    EXPECT_EQ(HArcFile::GetSize(file), 4);
    HArcFile::Release(file);
    char name[1024];
    EXPECT_TRUE(ArcFileGetArchiveDisplayName(directory, name, sizeof name));
    EXPECT_EQ(std::string(name), (m_dir.Path() / "dir").string() + "/");
    bool hasFile = true;
    // The call succeeds and the flag says no: a directory is a valid archive without an archive
    // file behind it.
    EXPECT_TRUE(ArcFileHasArchiveFile(directory, &hasFile));
    EXPECT_FALSE(hasFile);
    Close(directory);
}

TEST_F(PropertiesTest, FilesAreDescribedByTheirArchiveAndName) {
    ArchiveFixtureWriter writer;
    writer.AddFile("Data\\a.txt", Pattern(100));
    const ArchiveHandle archive = Open(writer);
    ArchiveHandle view = 0;
    // The prefix is given without a trailing backslash, yet the display name below ends in
    // "Data\", so opening the view completes it.
    ASSERT_TRUE(ArcFileOpenArchiveView(archive, "Data", 0, &view));
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFile(view, "a.txt", 0, &file), kOpenedArchivedFile);
    // The name is the one the file was opened by within the view, not its full path in the
    // archive.
    EXPECT_EQ(DescribeArchivedFile(file), m_path + " # a.txt");
    char name[1024];
    EXPECT_TRUE(ArcFileGetArchiveDisplayName(view, name, sizeof name));
    EXPECT_EQ(std::string(name), m_path + "#Data\\");
    char lines[2048] = "first\n";
    // Appends behind the text already in the buffer, so lines can be gathered over several calls.
    // A null record adds a fixed line for a file outside any archive.
    AppendArchiveLine(file->m_record, lines, sizeof lines);
    EXPECT_EQ(std::string(lines), "first\n" + m_path + "#Data\\\n");
    AppendArchiveLine(nullptr, lines, sizeof lines);
    EXPECT_EQ(std::string(lines), "first\n" + m_path + "#Data\\\n<<Direct File>>\n");
    HArcFile::Release(file);
    EXPECT_EQ(DescribeArchivedFile(nullptr), "");
    Close(view);
    Close(archive);
}

TEST_F(PropertiesTest, FileAccessorsReadTheRecordAndAreSafeOnNull) {
    using namespace HArcFileAccessors;
    EXPECT_EQ(GetPosition(nullptr), 0u);
    // An unknown size is the largest value of its width and not 0, so it cannot be mistaken for an
    // empty file.
    EXPECT_EQ(GetStoredSize(nullptr), UINT64_MAX);
    EXPECT_EQ(GetStoredSize32(nullptr), UINT32_MAX);
    EXPECT_EQ(GetFlags(nullptr), 0u);
    // Both halves start at 1 to show that the failing call clears them.
    uint32_t low = 1, high = 1;
    EXPECT_FALSE(GetFileTime(nullptr, &low, &high));
    EXPECT_EQ(low + high, 0u);
    EXPECT_FALSE(GetCompressedFlag(nullptr));
    EXPECT_EQ(GetCurrentOffset(nullptr), -1);
    ArchiveHandle handle = 5;
    EXPECT_FALSE(GetArchiveHandle(nullptr, &handle));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(GetArchiveStorageEntry(nullptr), nullptr);

    ArchiveFixtureWriter writer;
    writer.AddFile("Data\\a.bin", Pattern(9000), FixtureFlags::kCompressed);
    const ArchiveHandle archive = Open(writer);
    ArchiveHandle view = 0;
    ASSERT_TRUE(ArcFileOpenArchiveView(archive, "Data", 0, &view));
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFile(view, "a.bin", 0, &file), kOpenedArchivedFile);
    EXPECT_EQ(GetPosition(file), writer.Layout().m_blockTable[0].m_position);
    EXPECT_EQ(GetStoredSize(file), writer.Layout().m_blockTable[0].m_storedSize);
    EXPECT_TRUE(GetCompressedFlag(file));
    EXPECT_NE(GetArchiveStorageEntry(file), nullptr);
    EXPECT_TRUE(GetArchiveHandle(file, &handle));
    // Two handles belong to a file opened through a view: the archive that holds its data and the
    // view in which it was found. They would be equal for a file opened from the archive directly.
    EXPECT_EQ(handle, archive);
    EXPECT_TRUE(GetFoundInHandle(file, &handle));
    EXPECT_EQ(handle, view);
    // The found-in reference moves with the handle: closing both archives
    // and the file leaves no slot behind.
    SetFoundInHandle(file, archive);
    EXPECT_TRUE(GetFoundInHandle(file, &handle));
    EXPECT_EQ(handle, archive);
    SetCurrentOffset(file, 77);
    EXPECT_EQ(GetCurrentOffset(file), 77);
    Close(view);
    Close(archive);
    // Released after both archives are closed, so the references the file holds are the last to
    // go.
    HArcFile::Release(file);
}

}  // namespace
}  // namespace FilesTest
