// A modification killed at any step of its write-back, or failed there,
// leaves a file that the next writable open turns into the old archive or
// the new one, byte for byte; and the journal's own checks decide what a
// left-over journal may do.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/write/WriteBackSteps.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureReader.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/archive/write/WriteTestSupport.h"
#include "tests/support/AsUser.h"

namespace WriteTest {
namespace {

WriteBackStep g_stopAt = WriteBackStep::kJournalSaved;
bool g_kill = false;

bool StopHere(WriteBackStep step) {
    if (step != g_stopAt) {
        return true;
    }
    if (g_kill) {
        raise(SIGKILL);
    }
    return false;
}

// Puts the hook back whatever the test does.
class StepHookGuard {
public:
    explicit StepHookGuard(WriteBackStepHook hook) : m_previous(SetWriteBackStepHook(hook)) {}
    ~StepHookGuard() { SetWriteBackStepHook(m_previous); }

private:
    WriteBackStepHook m_previous;
};

class CrashConsistency : public FilesTest::ArchiveCallTest {
protected:
    void SetUp() override {
        FilesTest::ArchiveCallTest::SetUp();
        m_original = m_dir / "original.vsa";
        ArchiveCreateParams params;
        ASSERT_TRUE(MakeArchive(
            m_original, params, {}, 5,
            {{"a", MixedData(20000, 1), 0x200}, {"b", MixedData(9000, 2), 0}, {"empty", {}, 0x200}}));
        m_old = FileBytes(m_original);
    }

    // The session every test runs: one file removed, one replaced, one added.
    static bool Modify(const std::string& path) {
        ArchiveHandle archive = 0;
        if (!ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive)) {
            return false;
        }
        bool ok = ArcFileDeleteFile(archive, "empty", 0) == kDeletedFromArchive;
        for (const char* name : {"c", "a"}) {
            HArcFile* file = nullptr;
            const Bytes data = MixedData(30000, uint32_t(name[0]));
            ok = ok && ArcFileCreateFile(archive, name, uint32_t(data.size()), 0x200 | 0x1, &file) &&
                 ArcFileWriteFile(file, data.data(), uint32_t(data.size()));
            ok = HArcFile::Release(file) && ok;
        }
        return ArcFileCloseArchive(archive) && ok;
    }

    // The session, failed at a step of its write-back.
    static void ModifyStoppedAt(const std::string& path, WriteBackStep step) {
        StepHookGuard guard(&StopHere);
        g_stopAt = step;
        g_kill = false;
        EXPECT_FALSE(Modify(path));
    }

    // The session in a child process killed at a step of its write-back.
    static void ModifyKilledAt(const std::string& path, WriteBackStep step) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_stopAt = step;
            g_kill = true;
            SetWriteBackStepHook(&StopHere);
            Modify(path);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << uint32_t(step);
    }

    std::string Copy(const std::string& name) {
        const std::string path = m_dir / name;
        std::filesystem::copy_file(m_original, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    // A writable open replays what the journal holds; closing unmodified writes nothing.
    static Bytes Reopened(const std::string& path) {
        ArchiveHandle archive = 0;
        EXPECT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
        EXPECT_TRUE(ArcFileCloseArchive(archive));
        return FileBytes(path);
    }

    std::string m_original;
    Bytes m_old;
};

TEST_F(CrashConsistency, AKilledWriteBackLeavesTheOldArchiveOrTheNewOne) {
    const std::string finished = Copy("finished.vsa");
    ASSERT_TRUE(Modify(finished));
    const Bytes fresh = FileBytes(finished);
    ASSERT_NE(fresh, m_old);
    EXPECT_EQ(KvTest::ArchiveFixtureReader(fresh).Read("c"), MixedData(30000, 'c'));

    for (uint32_t step = uint32_t(WriteBackStep::kJournalSaved);
         step <= uint32_t(WriteBackStep::kHeaderSynced); ++step) {
        const std::string path = Copy("killed" + std::to_string(step) + ".vsa");
        ModifyKilledAt(path, WriteBackStep(step));
        if (HasFatalFailure()) {
            return;
        }
        const Bytes after = Reopened(path);
        const bool old = after == m_old;
        EXPECT_TRUE(old || after == fresh) << "step " << step << " left a damaged archive";
        // Up to the header the journal restores the old archive.
        if (step < uint32_t(WriteBackStep::kHeaderWritten)) {
            EXPECT_TRUE(old) << "step " << step;
        }
        EXPECT_EQ(Korvanta::File::GetPathType((path + ".writeCacheBackup").c_str()),
                  Korvanta::File::kPathMissing);
        std::filesystem::remove(path);
    }
}

TEST_F(CrashConsistency, AFailedWriteBackKeepsTheJournalAndIsRolledBack) {
    for (WriteBackStep step :
         {WriteBackStep::kSpecialFilesWritten, WriteBackStep::kTablesWritten, WriteBackStep::kDataSynced}) {
        const std::string path = Copy("failed.vsa");
        Korvanta::File::SetErrorChain(nullptr);
        ModifyStoppedAt(path, step);
        EXPECT_TRUE(FilesTest::CountInChain("stopped after") > 0);
        EXPECT_EQ(Korvanta::File::GetPathType((path + ".writeCacheBackup").c_str()),
                  Korvanta::File::kPathFile);
        // A reader that may write the file rolls the changes back too.
        ArchiveHandle readOnly = 0;
        ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &readOnly));
        EXPECT_EQ(LoadThroughLibrary(readOnly, "a"), MixedData(20000, 1));
        EXPECT_TRUE(ArcFileCloseArchive(readOnly));
        EXPECT_EQ(Korvanta::File::GetPathType((path + ".writeCacheBackup").c_str()),
                  Korvanta::File::kPathMissing);
        EXPECT_EQ(FileBytes(path), m_old);
    }
}

// A reader that cannot write the file cannot roll it back: its open fails
// with its own message, and the journal waits for an open that can. Where
// the archive is as the journal saved it, or the journal is not valid,
// the reader goes on.
TEST_F(CrashConsistency, AReaderThatCannotWriteTheFileLeavesTheJournal) {
    const std::string source = Copy("stopped.vsa");
    ModifyStoppedAt(source, WriteBackStep::kDataSynced);
    const Bytes stopped = FileBytes(source);
    const Bytes journal = FileBytes(source + ".writeCacheBackup");
    struct Case {
        const char* m_label;
        const Bytes* m_archive;
        Bytes m_journal;
        bool m_opens;
    };
    const Case cases[] = {
        {"changed archive", &stopped, journal, false},
        {"archive as saved", &m_old, journal, true},
        {"journal not valid", &stopped, Bytes{1, 2, 3}, false},
        {"journal not valid, archive intact", &m_old, Bytes{1, 2, 3}, true},
    };
    namespace fs = std::filesystem;
    fs::permissions(m_dir.Path(), fs::perms(0755));
    for (const Case& c : cases) {
        const std::string path = m_dir / "unwritable.vsa";
        WriteBytes(path, *c.m_archive);
        WriteBytes(path + ".writeCacheBackup", c.m_journal);
        // The reader may find and read the archive, but not write it.
        fs::permissions(path, fs::perms(0644));
        fs::permissions(path + ".writeCacheBackup", fs::perms(0644));
        const bool valid = c.m_journal.size() > 3;
        const int status = KvTest::RunAsUser([&] {
            ArchiveHandle archive = 0;
            if (ArcFileOpenArchive(path.c_str(), 0, 0, &archive) != c.m_opens) {
                return 1;
            }
            if (c.m_opens) {
                return LoadThroughLibrary(archive, "a") == MixedData(20000, 1) && ArcFileCloseArchive(archive)
                           ? 0
                           : 3;
            }
            const bool told = FilesTest::ChainHas(
                ARCFILE_ERROR_FILE_IO_ERROR, "ArcFileOpenArchive - unwritten changes cannot be rolled back - " + path);
            return told == valid ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << c.m_label;
        EXPECT_EQ(FileBytes(path), *c.m_archive) << c.m_label;
        EXPECT_EQ(FileBytes(path + ".writeCacheBackup"), c.m_journal) << c.m_label;
        // The next open that can write restores the archive.
        if (valid) {
            EXPECT_EQ(Reopened(path), m_old) << c.m_label;
        }
        fs::remove(path + ".writeCacheBackup");
    }
}

// While a session is under way its journal is not left behind: other opens,
// readers or writers, leave it and the changes alone.
TEST_F(CrashConsistency, OpensDuringASessionLeaveItsJournalAlone) {
    const std::string path = Copy("live.vsa");
    ArchiveHandle writer = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &writer));
    HArcFile* file = nullptr;
    const Bytes data = MixedData(30000, 5);
    ASSERT_TRUE(ArcFileCreateFile(writer, "late", uint32_t(data.size()), 0x200, &file));
    ASSERT_TRUE(ArcFileWriteFile(file, data.data(), uint32_t(data.size())));
    EXPECT_TRUE(HArcFile::Release(file));
    const Bytes during = FileBytes(path);
    const Bytes journal = FileBytes(path + ".writeCacheBackup");
    ASSERT_FALSE(journal.empty());
    for (const uint32_t flags : {0u, kOpenWritable}) {
        ArchiveHandle other = 0;
        EXPECT_FALSE(ArcFileOpenArchive(path.c_str(), 0, flags, &other)) << flags;
        EXPECT_EQ(FileBytes(path), during) << flags;
        EXPECT_EQ(FileBytes(path + ".writeCacheBackup"), journal) << flags;
    }
    // A session of another process holds it the same way.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ArchiveHandle other = 0;
        const bool opened = ArcFileOpenArchive(path.c_str(), 0, 0, &other);
        _exit(!opened && FileBytes(path) == during ? 0 : 1);
    }
    EXPECT_EQ(KvTest::WaitForExitStatus(child), 0);
    EXPECT_TRUE(ArcFileCloseArchive(writer));
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    EXPECT_EQ(reader.Read("late"), data);
    EXPECT_EQ(reader.Read("a"), MixedData(20000, 1));
    EXPECT_EQ(Korvanta::File::GetPathType((path + ".writeCacheBackup").c_str()), Korvanta::File::kPathMissing);
}

TEST_F(CrashConsistency, DiscardedChangesAreRolledBackAtOnce) {
    const std::string path = Copy("discarded.vsa");
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
    HArcFile* file = nullptr;
    const Bytes data = MixedData(10000, 4);
    ASSERT_TRUE(ArcFileCreateFile(archive, "late", uint32_t(data.size()), 0x200, &file));
    ASSERT_TRUE(ArcFileWriteFile(file, data.data(), uint32_t(data.size())));
    EXPECT_TRUE(HArcFile::Release(file));
    EXPECT_TRUE(ArcFileCloseArchiveDiscardingChanges(archive));
    EXPECT_EQ(FileBytes(path), m_old);
    EXPECT_EQ(Korvanta::File::GetPathType((path + ".writeCacheBackup").c_str()),
              Korvanta::File::kPathMissing);
    EXPECT_EQ(Reopened(path), m_old);
}

// Bytes behind the archive (a signature) were there before the session:
// neither a discard nor the replay after a killed write-back removes them.
TEST_F(CrashConsistency, BytesBehindTheArchiveOutliveARollBack) {
    Bytes withTail = m_old;
    const Bytes tail = MixedData(260, 9);
    withTail.insert(withTail.end(), tail.begin(), tail.end());

    const std::string discarded = m_dir / "tail-discarded.vsa";
    WriteBytes(discarded, withTail);
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(discarded.c_str(), 0, kOpenWritable, &archive));
    HArcFile* file = nullptr;
    const Bytes data = MixedData(40000, 4);
    ASSERT_TRUE(ArcFileCreateFile(archive, "late", uint32_t(data.size()), 0x200, &file));
    ASSERT_TRUE(ArcFileWriteFile(file, data.data(), uint32_t(data.size())));
    EXPECT_TRUE(HArcFile::Release(file));
    EXPECT_TRUE(ArcFileCloseArchiveDiscardingChanges(archive));
    EXPECT_EQ(FileBytes(discarded), withTail);
    EXPECT_EQ(Reopened(discarded), withTail);

    for (WriteBackStep step : {WriteBackStep::kSpecialFilesWritten, WriteBackStep::kDataSynced}) {
        const std::string path = m_dir / "tail-killed.vsa";
        WriteBytes(path, withTail);
        ModifyKilledAt(path, step);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(Reopened(path), withTail) << int(step);
    }
}

// A journal is replayed only when it is exactly what the saver wrote for
// this archive; anything else is deleted and the archive left as it is.
TEST_F(CrashConsistency, JournalsThatDoNotCheckOutAreDeletedUnused) {
    // A real journal of a session stopped after its magic was zeroed.
    const std::string source = Copy("journal-source.vsa");
    ModifyStoppedAt(source, WriteBackStep::kDataSynced);
    const Bytes damaged = FileBytes(source);
    const Bytes journal = FileBytes(source + ".writeCacheBackup");
    ASSERT_EQ(journal.size(), 24u + 44u + 16u + journal[20] + (journal[21] << 8) + (journal[22] << 16));

    struct Spoil {
        const char* m_label;
        std::function<void(Bytes& journal, Bytes& archive)> m_edit;
        bool m_replayed;
    };
    const std::vector<Spoil> cases = {
        {"intact", [](Bytes&, Bytes&) {}, true},
        {"one byte short", [](Bytes& j, Bytes&) { j.pop_back(); }, false},
        {"one byte long", [](Bytes& j, Bytes&) { j.push_back(0); }, false},
        {"MD5 wrong", [](Bytes& j, Bytes&) { j.back() ^= 1; }, false},
        {"header size 68", [](Bytes& j, Bytes&) { j[8] = 68; }, false},
        {"tail past the file", [](Bytes& j, Bytes&) { j[19] = 0x7F; }, false},
        {"another archive's header",
         [](Bytes&, Bytes& a) {
             a[0] = 'V';
             a[1] = 'S';
             a[2] = 'A';
             a[3] = 0x1A;
             a[30] ^= 1;
         },
         false},
    };
    for (const Spoil& spoil : cases) {
        const std::string path = m_dir / "spoiled.vsa";
        Bytes j = journal;
        Bytes a = damaged;
        spoil.m_edit(j, a);
        WriteBytes(path, a);
        WriteBytes(path + ".writeCacheBackup", j);
        ArchiveHandle archive = 0;
        const bool opened = ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive);
        if (opened) {
            EXPECT_TRUE(ArcFileCloseArchive(archive));
        }
        EXPECT_EQ(Korvanta::File::GetPathType((path + ".writeCacheBackup").c_str()),
                  Korvanta::File::kPathMissing)
            << spoil.m_label;
        if (spoil.m_replayed) {
            EXPECT_EQ(FileBytes(path), m_old) << spoil.m_label;
        } else {
            EXPECT_EQ(FileBytes(path), a) << spoil.m_label;
        }
    }

    // A link in the journal's place is removed, never followed.
    const std::string path = m_dir / "linked.vsa";
    WriteBytes(path, damaged);
    const std::string target = m_dir / "target";
    WriteBytes(target, journal);
    std::filesystem::create_symlink(target, path + ".writeCacheBackup");
    ArchiveHandle archive = 0;
    EXPECT_FALSE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
    EXPECT_FALSE(std::filesystem::is_symlink(path + ".writeCacheBackup"));
    EXPECT_EQ(FileBytes(target), journal);
    EXPECT_EQ(FileBytes(path), damaged);
}

TEST_F(CrashConsistency, NoModificationStartsWithoutAJournal) {
    const std::string path = Copy("blocked.vsa");
    WriteBytes(path + ".writeCacheBackup", {1, 2, 3});
    ArchiveHandle archive = 0;
    // The open deletes the invalid journal; a new one in its place blocks the save.
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
    WriteBytes(path + ".writeCacheBackup", {1, 2, 3});
    HArcFile* file = nullptr;
    EXPECT_FALSE(ArcFileCreateFile(archive, "x", 10, 0x200, &file));
    EXPECT_EQ(FileBytes(path), m_old);
    EXPECT_EQ(FileBytes(path + ".writeCacheBackup"), (Bytes{1, 2, 3}));
    EXPECT_TRUE(ArcFileCloseArchive(archive));
    EXPECT_EQ(FileBytes(path), m_old);
    std::filesystem::remove(path + ".writeCacheBackup");
}

}  // namespace
}  // namespace WriteTest
