// The archive open calls: paths that are missing, relative to the base path,
// not archives, directories; priorities the handle cannot hold; views of
// archives, of views and of directory archives; closing without changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/ArchiveErrors.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/handles/ArchiveSettings.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/header/OpenArchive.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/open/OpenHooks.h"
#include "core/error/ErrorState.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "tests/archive/files/FilesTestSupport.h"

namespace FilesTest {
namespace {

using namespace KvTest;

class OpenArchiveTest : public ArchiveCallTest {
protected:
    std::string WriteArchive(const std::string& name) {
        ArchiveFixtureWriter writer;
        writer.AddFile("Data\\a.txt", Pattern(100, 1));
        writer.AddFile("Data\\Sub\\b.txt", Pattern(200, 2));
        writer.AddFile("top.txt", Pattern(300, 3));
        const std::string path = m_dir / name;
        writer.WriteFile(path);
        return path;
    }
    static void Close(ArchiveHandle handle) {
        EXPECT_TRUE(ArcFileCloseArchive(ArchiveHandleLow(handle), ArchiveHandleHigh(handle)));
    }
    static Bytes Load(ArchiveHandle archive, const char* name) {
        void* buffer = nullptr;
        uint32_t size = 0;
        if (!ArcFileLoadFile(archive, name, &buffer, &size, 0, 0)) {
            return {};
        }
        Bytes bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
        Korvanta::Memory::Free(buffer);
        return bytes;
    }
};

TEST_F(OpenArchiveTest, MissingPathsFailWithNotFound) {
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
    char saved[260] = {};
    GetBasePath(saved, sizeof saved);
    ASSERT_TRUE(ArcFileSetBasePath(m_dir.Path().c_str()));
    ArchiveHandle handle = 0;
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
    for (int32_t priority : {-1, 65536}) {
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
    EXPECT_EQ(ArcFileOpenFile(directory, "../folder/y.txt", 0, &file), kOpenedNothing);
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

bool g_replayed = false;
bool CountReplay(HArcFile* file) {
    g_replayed = file != nullptr && file->m_record != nullptr;
    return true;
}
bool g_committed = false;
bool Commit(ArchiveRecord*) {
    g_committed = true;
    return true;
}

TEST_F(OpenArchiveTest, TheJournalIsReplayedBeforeTheOpenAndDiscardingSkipsTheCommit) {
    const std::string path = WriteArchive("journal.vsa");
    const WriteCacheReplayer previous = GetWriteCacheReplayer();
    RegisterWriteCacheReplayer(CountReplay);
    ArchiveHandle handle = 0;
    g_replayed = false;
    // Only a writer may change the file: a read-only open replays nothing.
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_FALSE(g_replayed);
    EXPECT_TRUE(ArcFileCloseArchive(ArchiveHandleLow(handle), ArchiveHandleHigh(handle)));
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &handle));
    RegisterWriteCacheReplayer(previous);
    EXPECT_TRUE(g_replayed);
    GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), false)->m_pendingCommit = Commit;
    g_committed = false;
    EXPECT_TRUE(ArcFileCloseArchiveDiscardingChanges(handle));
    EXPECT_FALSE(g_committed);
    EXPECT_FALSE(ArcFileCloseArchiveDiscardingChanges(handle));
}

}  // namespace
}  // namespace FilesTest
