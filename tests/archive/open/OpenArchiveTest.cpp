// The archive open calls: paths that are missing, relative to the base path,
// not archives, directories; priorities the handle cannot hold; views of
// archives, of views and of directory archives; closing without changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/header/OpenArchive.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/open/OpenHooks.h"
#include "core/error/ErrorState.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "core/memory/Buffers.h"
#include "core/memory/Memory.h"
#include "tests/archive/files/FilesTestSupport.h"

namespace FilesTest {
namespace {

using namespace KvTest;

// Writes small archives below m_dir, opens them by path, by file record, as a directory or as a
// view, and checks the handle, the loaded bytes and the reported errors. WriteArchive makes the
// usual three-file archive, Load reads a member through a handle, and Close ends the handle with a
// check. The handle table, the base path and the replay hook outlast a single call, so tests close
// what they open and put back what they replace. CountBusySlots comes out as zero only when no
// handle is still open.
class OpenArchiveTest : public ArchiveCallTest {
protected:
    // The members sit at the top level, in Data and in Data\Sub, so views of different depth can
    // be told apart. Length and second Pattern argument differ for each, so loaded bytes show
    // which member was read.
    std::string WriteArchive(const std::string& name) {
        ArchiveFixtureWriter writer;
        writer.AddFile("Data\\a.txt", Pattern(100, 1));
        writer.AddFile("Data\\Sub\\b.txt", Pattern(200, 2));
        writer.AddFile("top.txt", Pattern(300, 3));
        const std::string path = m_dir / name;
        writer.WriteFile(path);
        return path;
    }
    static void Close(ArchiveHandle handle) { EXPECT_TRUE(ArcFileCloseArchive(handle)); }
    // Gives back an empty result when the load fails, so a test can check for a missing name with
    // empty(); the members written in these tests all have content.
    static Bytes Load(ArchiveHandle archive, const char* name) {
        void* buffer = nullptr;
        uint32_t size = 0;
        if (!ArcFileLoadFile(archive, name, &buffer, &size, 0, 0)) {
            return {};
        }
        // The bytes are copied out first because the loaded buffer is the caller's to release,
        // through Memory::Free.
        Bytes bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
        Korvanta::Memory::Free(buffer);
        return bytes;
    }
};

TEST_F(OpenArchiveTest, ArchivesOpenedFromOneFileRecordEachKeepTheirOwnBase) {
    // Two archives in one file, the second behind the first; and one archive
    // behind zeros opened twice.
    ArchiveFixtureWriter first;
    first.AddFile("first.txt", Pattern(100, 4));
    const Bytes front = first.Build();
    // Rounds up to a multiple of 512 and adds one more block, so the second archive stays clear of
    // the first: 512 bytes give (512 + 1023) / 512 * 512 = 1024, and 513 bytes give 1536.
    const uint64_t secondBase = (front.size() + 1023) / 512 * 512;
    ArchiveFixtureWriter second;
    second.AddFile("second.txt", Pattern(150, 5));
    second.SetArchiveOffset(secondBase);
    Bytes both = second.Build();
    std::copy(front.begin(), front.end(), both.begin());
    const std::string twoPath = m_dir / "two.vsa";
    std::ofstream(twoPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(both.data()), long(both.size()));
    ArchiveFixtureWriter behind;
    behind.AddFile("behind.txt", Pattern(120, 6));
    behind.SetArchiveOffset(1024);
    const std::string behindPath = m_dir / "behind.vsa";
    behind.WriteFile(behindPath);

    struct Case {
        const char* m_what;
        const std::string& m_path;
        uint32_t m_firstFlags;
        const char* m_firstName;
        int64_t m_firstBase;
        const char* m_secondName;
        int64_t m_secondBase;
        Bytes m_firstData;
        Bytes m_secondData;
    };
    // In the first row kOpenLastArchive picks the archive at secondBase, and the open without
    // flags then finds the one at 0. In the second row both opens must land on 1024, so the second
    // may not add that offset again.
    const Case cases[] = {
        {"the last archive, then the first", twoPath, kOpenLastArchive, "second.txt", int64_t(secondBase),
         "first.txt", 0, Pattern(150, 5), Pattern(100, 4)},
        {"the same archive twice", behindPath, 0, "behind.txt", 1024, "behind.txt", 1024, Pattern(120, 6),
         Pattern(120, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        HArcFile* file = nullptr;
        ASSERT_TRUE(System_Vessa::OpenFileHandle(c.m_path.c_str(), 0, nullptr, &file));
        ArchiveHandle a = 0;
        ArchiveHandle b = 0;
        ASSERT_TRUE(OpenArchiveFromFile(file, c.m_path.c_str(), 0, c.m_firstFlags, &a)) << NewestMessage();
        ASSERT_TRUE(OpenArchiveFromFile(file, c.m_path.c_str(), 0, 0, &b)) << NewestMessage();
        // Drops the test's own reference before any read, so the loads below work only if the
        // opened archives keep the file record alive.
        HArcFile::Release(file);
        int64_t base = -1;
        EXPECT_TRUE(ArcFileGetBaseOffset(a, &base));
        EXPECT_EQ(base, c.m_firstBase);
        EXPECT_TRUE(ArcFileGetBaseOffset(b, &base));
        EXPECT_EQ(base, c.m_secondBase);
        // Read only after the second open, so a base overwritten by that open would show up here
        // as wrong data.
        EXPECT_EQ(Load(a, c.m_firstName), c.m_firstData) << NewestMessage();
        EXPECT_EQ(Load(b, c.m_secondName), c.m_secondData) << NewestMessage();
        Close(a);
        Close(b);
    }
}

// Unlike the disk file above, a record over memory refuses a second archive while the first is
// open. The refusal has to leave the first one readable.
TEST_F(OpenArchiveTest, AMemoryFileServesOneArchiveAtATime) {
    ArchiveFixtureWriter writer;
    writer.AddFile("only.txt", Pattern(80, 7));
    writer.SetArchiveOffset(512);
    const Bytes bytes = writer.Build();
    Korvanta::Util::HeapBuffer buffer;
    ASSERT_TRUE(buffer.SetSize(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer.Data());
    HArcFile* file = nullptr;
    ASSERT_TRUE(System_Vessa::CreateMemoryFileHandle(&file, &buffer));
    ArchiveHandle first = 0;
    ASSERT_TRUE(OpenArchiveFromFile(file, "memory", 0, 0, &first));
    ArchiveHandle second = 0;
    EXPECT_FALSE(OpenArchiveFromFile(file, "memory", 0, 0, &second));
    EXPECT_TRUE(
        ChainHas(ARCFILE_ERROR_FILE_IO_ERROR, "ArcFileOpenArchive - file serves another archive - memory"));
    EXPECT_EQ(Load(first, "only.txt"), Pattern(80, 7));
    // The test still holds its own reference to file, so this close ends the archive but not the
    // record that the next open needs.
    Close(first);
    // Once the first is closed the record serves the next one.
    ASSERT_TRUE(OpenArchiveFromFile(file, "memory", 0, 0, &second));
    EXPECT_EQ(Load(second, "only.txt"), Pattern(80, 7));
    Close(second);
    HArcFile::Release(file);
}

TEST_F(OpenArchiveTest, MissingPathsFailWithNotFound) {
    // Preset to a non-zero value, so the check for 0 shows that the failing open itself clears the
    // handle.
    ArchiveHandle handle = 123;
    EXPECT_FALSE(ArcFileOpenArchive((m_dir / "missing.vsa").c_str(), 0, 0, &handle));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(ArcFileOpenArchive("surely-missing-archive.vsa", 0, 0, &handle));
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(ArcFileOpenArchive(nullptr, 0, 0, &handle));
}

TEST_F(OpenArchiveTest, ARelativeNameIsLookedForInTheBasePath) {
    WriteArchive("based.vsa");
    // The base path outlives the test, so the old one is read before it is replaced and restored
    // on the last line; an empty old path is put back as nullptr.
    char saved[260] = {};
    GetBasePath(saved, sizeof saved);
    ASSERT_TRUE(ArcFileSetBasePath(m_dir.Path().c_str()));
    ArchiveHandle handle = 0;
    // EXPECT with the if below instead of ASSERT: a failing ASSERT returns at once and would leave
    // the changed base path behind.
    EXPECT_TRUE(ArcFileOpenArchive("based.vsa", 0, 0, &handle)) << NewestMessage();
    if (handle != 0) {
        EXPECT_EQ(Load(handle, "top.txt"), Pattern(300, 3));
        Close(handle);
    }
    // A relative name never leaves the base path.
    EXPECT_FALSE(ArcFileOpenArchive("../based.vsa", 0, 0, &handle));
    ArcFileSetBasePath(saved[0] != '\0' ? saved : nullptr);
}

TEST_F(OpenArchiveTest, AFileThatIsNoArchiveFailsAndLeavesNoRecord) {
    const std::string path = m_dir / "text.vsa";
    std::ofstream(path) << std::string(4000, 'x');
    ArchiveHandle handle = 0;
    EXPECT_FALSE(ArcFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_NOT_ARCHIVE);
    EXPECT_EQ(CountBusySlots(), 0u);
}

TEST_F(OpenArchiveTest, APriorityTheHandleCannotHoldIsRefusedBeforeASlotIsTaken) {
    const std::string path = WriteArchive("p.vsa");
    // The nearest values outside 0 to 65535, the range that fits in the top 16 bits of a handle.
    for (int32_t priority : {-1, 65536}) {
        // Empties the chain so that NewestCode and ChainHas see only what this round's open
        // reports.
        Korvanta::File::SetErrorChain(nullptr);
        ArchiveHandle handle = 0;
        EXPECT_FALSE(ArcFileOpenArchive(path.c_str(), priority, 0, &handle));
        EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(NewestCode(), ARCFILE_ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(
            ChainHas(kOpenErrorOutOfHandles, "ArcFileOpenArchive - Out of Archive Handles - " + path));
        EXPECT_EQ(CountBusySlots(), 0u);
    }
    ArchiveHandle handle = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 65535, 0, &handle));
    EXPECT_EQ(handle >> 48, 65535u);
    Close(handle);
}

TEST_F(OpenArchiveTest, The257thOpenRunsOutOfHandles) {
    const std::string path = WriteArchive("many.vsa");
    std::vector<ArchiveHandle> handles;
    for (int i = 0; i < 256; ++i) {
        ArchiveHandle handle = 0;
        ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &handle));
        handles.push_back(handle);
    }
    ArchiveHandle handle = 0;
    EXPECT_FALSE(ArcFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), kOpenErrorOutOfHandles);
    EXPECT_TRUE(ChainHas(kOpenErrorOutOfHandles, "ArcFileOpenArchive - Out of Archive Handles - " + path));
    // A view needs a slot of its own, so it fails on the full table although its parent is open.
    EXPECT_FALSE(ArcFileOpenArchiveView(handles[0], "Data", 0, &handle));
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), kOpenErrorOutOfHandles);
    for (ArchiveHandle open : handles) {
        Close(open);
    }
}

TEST_F(OpenArchiveTest, ViewsLookNamesUpBelowTheirPrefix) {
    const std::string path = WriteArchive("views.vsa");
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    ArchiveHandle view = 0;
    ASSERT_TRUE(ArcFileOpenArchiveView(archive, "Data", 0, &view));
    ArchiveHandle inner = 0;
    ASSERT_TRUE(ArcFileOpenArchiveView(view, "Sub", 0, &inner));
    {
        ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(inner), ArchiveHandleHigh(inner), false);
        ASSERT_NE(record, nullptr);
        // A view of a view hangs below the archive itself.
        EXPECT_EQ(record->m_parent, archive);
        EXPECT_EQ(record->m_viewPrefix, "Data\\Sub\\");
    }
    EXPECT_EQ(Load(view, "a.txt"), Pattern(100, 1));
    EXPECT_EQ(Load(view, "Sub\\b.txt"), Pattern(200, 2));
    EXPECT_EQ(Load(inner, "b.txt"), Pattern(200, 2));
    // top.txt is in the archive but not below Data\, so the load must fail instead of falling back
    // to the archive's root.
    EXPECT_TRUE(Load(view, "top.txt").empty());
    // The parent stays while its views live.
    Close(archive);
    EXPECT_EQ(Load(view, "a.txt"), Pattern(100, 1));
    Close(inner);
    Close(view);
    EXPECT_EQ(CountBusySlots(), 0u);
}

TEST_F(OpenArchiveTest, DirectoriesOpenAsArchivesOfPlainFiles) {
    std::filesystem::create_directories(m_dir.Path() / "folder" / "sub");
    std::ofstream(m_dir / "folder/sub/x.txt") << "hello";
    std::ofstream(m_dir / "folder/y.txt") << "world";
    ArchiveHandle directory = 0;
    ASSERT_TRUE(ArcFileOpenArchive((m_dir / "folder").c_str(), 0, 0, &directory));
    HArcFile* file = nullptr;
    EXPECT_EQ(ArcFileOpenFile(directory, "y.txt", 0, &file), kOpenedDiskFile);
    HArcFile::Release(file);
    EXPECT_EQ(Load(directory, "y.txt"), Bytes({'w', 'o', 'r', 'l', 'd'}));
    // The path leads out of the folder and back to a file that exists, so the refusal comes from
    // the .. step and not from a missing file.
    EXPECT_EQ(ArcFileOpenFile(directory, "../folder/y.txt", 0, &file), kOpenedNothing);
    // file still held the pointer released above, so null shows that the failed open overwrote it.
    EXPECT_EQ(file, nullptr);
    // A view of a directory archive is the joined folder.
    ArchiveHandle view = 0;
    ASSERT_TRUE(ArcFileOpenArchiveView(directory, "sub", 0, &view));
    EXPECT_EQ(Load(view, "x.txt"), Bytes({'h', 'e', 'l', 'l', 'o'}));
    Close(view);
    Close(directory);
}

TEST_F(OpenArchiveTest, AnInvalidParentOpensNoView) {
    ArchiveHandle view = 5;
    EXPECT_FALSE(ArcFileOpenArchiveView(0x1234567800000001ull, "Data", 0, &view));
    EXPECT_EQ(view, 0u);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_HANDLE);
}

// The hooks below get no context argument, so they report to the test through these globals, which
// have to be reset before a step is checked.
bool g_replayed = false;
bool g_replayedWritable = false;
// Sets a flag instead of keeping a count: true only when the hook got a file that has a record.
// The second flag keeps the writability it was told.
bool CountReplay(HArcFile* file, bool fileWritable) {
    g_replayed = file != nullptr && file->m_record != nullptr;
    g_replayedWritable = fileWritable;
    return true;
}
bool g_committed = false;
bool Commit(ArchiveRecord*) {
    g_committed = true;
    return true;
}

// The same archive is opened for reading and then with kOpenWritable, and the replayer notes what
// it was told each time. A commit function is then planted in the open record, and the discarding
// close must not call it.
TEST_F(OpenArchiveTest, TheJournalIsReplayedBeforeTheOpenAndDiscardingSkipsTheCommit) {
    const std::string path = WriteArchive("journal.vsa");
    const WriteCacheReplayer previous = GetWriteCacheReplayer();
    RegisterWriteCacheReplayer(CountReplay);
    ArchiveHandle handle = 0;
    g_replayed = false;
    // Readers replay too, told that their file is not open for writing.
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_TRUE(g_replayed);
    EXPECT_FALSE(g_replayedWritable);
    EXPECT_TRUE(ArcFileCloseArchive(handle));
    // Without this reset the true left by the first open would satisfy the check after the second.
    g_replayed = false;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &handle));
    RegisterWriteCacheReplayer(previous);
    EXPECT_TRUE(g_replayed);
    EXPECT_TRUE(g_replayedWritable);
    GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), false)->m_pendingCommit = Commit;
    g_committed = false;
    EXPECT_TRUE(ArcFileCloseArchiveDiscardingChanges(handle));
    EXPECT_FALSE(g_committed);
    EXPECT_FALSE(ArcFileCloseArchiveDiscardingChanges(handle));
}

}  // namespace
}  // namespace FilesTest
