// Repairs of damaged headers in streamed archives, against fake streaming
// services and a repair hook that plays the refetch: a version 3 header
// re-read until its MD5 holds, the one repair of header repair mode, stores
// that cannot be written, and the scan's streaming errors.
#include "archive/header/HeaderRepair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/header/OpenArchive.h"
#include "archive/header/RepairHooks.h"
#include "core/error/ErrorState.h"
#include "core/file/FileHandle.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/header/ArchiveOpenSupport.h"

namespace HeaderTest {
namespace {

struct RepairCall {
    int64_t m_offset;
    uint32_t m_length;
};

// What the repair hook does: it records the call and, when the test asks,
// writes the good bytes back into the file, as a refetch would.
struct RepairScript {
    // One entry per call of the hook, in order; tests that run several opens clear it in between.
    std::vector<RepairCall> m_calls;
    std::string m_path;
    Bytes m_good;
    // Independent of m_answer: with m_fixes false and m_answer true the hook claims success while
    // the file stays bad, so the failure has to be noticed by reading again.
    bool m_fixes = true;
    bool m_answer = true;
};
// The hook is a plain function without a context argument, so it reaches the running test's script
// through this pointer, which must be set before a repair can happen.
RepairScript* g_script = nullptr;

// Restores the whole file whatever range was asked for. The rewrite is in place, so the archive's
// open descriptor sees the good bytes on its next read.
bool ScriptedRepair(HArcFile*, int64_t offset, uint32_t length) {
    g_script->m_calls.push_back({offset, length});
    if (g_script->m_fixes) {
        WriteBytes(g_script->m_path, g_script->m_good);
    }
    return g_script->m_answer;
}

Bytes Version3Archive() {
    KvTest::ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    writer.AddFile("a.txt", Bytes(50, 'a'));
    writer.AddFile("b.txt", Bytes(70, 'b'));
    return writer.Build();
}

// Every later read of the file fails: its descriptor now names a folder.
void BreakReads(HArcFile* file, const std::filesystem::path& folder) {
    ASSERT_NE(file, nullptr);
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    // dup2 puts the folder under the file's own descriptor number, so the handle keeps its number
    // while reads through it fail. The handle still closes that number as usual; only the extra
    // descriptor is closed here.
    ASSERT_GE(dup2(directory, file->m_record->m_fileHandle->m_descriptor), 0);
    close(directory);
}

class HeaderRepairTest : public ArchiveTest {
protected:
    // The base SetUp has to run first: it clears the repair hook, and would undo the registration
    // made here.
    void SetUp() override {
        ArchiveTest::SetUp();
        m_script.m_path = m_dir / "streamed.vsa";
        m_script.m_good = Version3Archive();
        g_script = &m_script;
        RegisterRepairChunk(&ScriptedRepair);
    }
    void TearDown() override {
        g_script = nullptr;
        ArchiveTest::TearDown();
    }

    // The good archive on disk with one byte spoiled.
    void WriteSpoiled(size_t at) {
        // Spoils a copy, because m_good is also what the hook writes back and what the expected
        // lengths come from.
        Bytes bad = m_script.m_good;
        bad[at] ^= 0x5A;
        WriteBytes(m_script.m_path, bad);
    }

    RepairScript m_script;
    FakeStreaming m_streaming;
};

TEST_F(HeaderRepairTest, DamagedVersion3HeaderIsRepairedAndReRead) {
    // Damage at byte 195 leaves the header recognisable as version 3 and fails only its hash,
    // unlike damage at byte 0, which takes the magic away.
    WriteSpoiled(195);
    HArcFile* file = OpenDiskFile(m_script.m_path);
    // Declared before the archive so that it ends after it: the archive closes while the file
    // still looks streamed, and the guard's hold keeps the handle alive until the link is removed.
    StreamedLook look(file);
    OpenedArchive archive(file, 0);
    ASSERT_TRUE(archive.Ok());
    EXPECT_EQ(archive.Record()->m_baseOffset, 0);
    // One repair is enough, and it asks for everything from offset 0 to the end of the archive,
    // not just the header.
    ASSERT_EQ(m_script.m_calls.size(), 1u);
    EXPECT_EQ(m_script.m_calls[0].m_offset, 0);
    EXPECT_EQ(m_script.m_calls[0].m_length, m_script.m_good.size());
    // The hash error stays in the chain even though the open went on to succeed.
    EXPECT_TRUE(ChainHas(ARCFILE_ERROR_NOT_ARCHIVE,
                         "s_OpenArchive - Failed to validate archive header hash - "
                         "fixture.vsa"));
    const std::string log = RepairLogText();
    const std::string where =
        "file = " + m_script.m_path + ", offset = 0, length = " + std::to_string(m_script.m_good.size());
    EXPECT_NE(log.find("Detected Vessa v3 header error: " + where), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully re-read and verify the bad vsa header: " + where), std::string::npos)
        << log;
}

TEST_F(HeaderRepairTest, HeaderThatStaysBadUsesThreeAttemptsThenTheScanMovesOn) {
    m_script.m_fixes = false;
    WriteSpoiled(195);
    HArcFile* file = OpenDiskFile(m_script.m_path);
    StreamedLook look(file);
    OpenedArchive archive(file, 0);
    EXPECT_FALSE(archive.Ok());
    // The hook runs once, yet three failures are recorded below: the attempts that follow do not
    // ask for another repair.
    EXPECT_EQ(m_script.m_calls.size(), 1u);
    const std::string failed =
        "HandleVSAHeaderV3Error - Failed to re-read and verify the bad vsa header: file = " +
        m_script.m_path + ", offset = 0, length = " + std::to_string(m_script.m_good.size());
    EXPECT_EQ(CountInChain(ARCFILE_ERROR_FILE_INVALID, failed), 3);
    EXPECT_EQ(NewestMessage(), "OpenArchive - ARCFILE_ERROR_NOT_ARCHIVE - fixture.vsa");
    const std::string log = RepairLogText();
    size_t count = 0;
    // Each search resumes one character after the last hit, so every occurrence is counted once.
    for (size_t at = log.find("Failed to re-read and verify"); at != std::string::npos;
         at = log.find("Failed to re-read and verify", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 3u);
}

TEST_F(HeaderRepairTest, NoRepairWhenDisabledStreamedOrStoreReadOnly) {
    WriteSpoiled(195);
    struct Case {
        const char* m_what;
        bool m_disabled;
        uint32_t m_flags;
        bool m_writable;
        bool m_looksStreamed;
        bool m_readOnlyLine;
    };
    // With repair disabled or locality checked at open, no line is logged. The other two log the
    // read-only line, even "not streamed", whose store would say it is writable but whose handle
    // has no stream link.
    const Case cases[] = {
        {"repair disabled", true, 0, true, true, false},
        {"locality checked at open", false, kOpenStreamed, true, true, false},
        {"read-only store", false, 0, false, true, true},
        {"not streamed", false, 0, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        // Both switches are set on every pass, so one case's setting does not carry over into the
        // next.
        Korvanta::Vessa::SetRepairOnDemandDisabled(c.m_disabled);
        m_streaming.m_writable = c.m_writable;
        m_script.m_calls.clear();
        HArcFile* file = OpenDiskFile(m_script.m_path);
        {
            // A null guard leaves the handle without a link, which is the "not streamed" case.
            std::unique_ptr<StreamedLook> look(c.m_looksStreamed ? new StreamedLook(file) : nullptr);
            OpenedArchive archive(file, c.m_flags);
            EXPECT_FALSE(archive.Ok());
        }
        EXPECT_TRUE(m_script.m_calls.empty());
        const std::string line =
            "Could not repair because the storage file (\"" + m_script.m_path + "\") is readonly.";
        // Nothing in the loop clears the log, so a case that expects no line belongs ahead of
        // those that write it.
        EXPECT_EQ(RepairLogText().find(line) != std::string::npos, c.m_readOnlyLine);
    }
}

TEST_F(HeaderRepairTest, HeaderRepairModeRepairsOnceAtTheFirstPosition) {
    // The magic is gone: the position holds no archive until it is refetched.
    WriteSpoiled(0);
    {
        HArcFile* file = OpenDiskFile(m_script.m_path);
        StreamedLook look(file);
        OpenedArchive archive(file, kOpenHeaderRepair);
        ASSERT_TRUE(archive.Ok());
        ASSERT_EQ(m_script.m_calls.size(), 1u);
        EXPECT_EQ(m_script.m_calls[0].m_length, m_script.m_good.size());
        EXPECT_NE(RepairLogText().find("Detected Vessa header error: file = " + m_script.m_path +
                                       ", offset = 0, length = " + std::to_string(m_script.m_good.size())),
                  std::string::npos);
    }
    // The second half repeats the open with a hook that repairs nothing. The file must be spoiled
    // again, since the first repair restored it.
    m_script.m_calls.clear();
    m_script.m_fixes = false;
    WriteSpoiled(0);
    HArcFile* file = OpenDiskFile(m_script.m_path);
    StreamedLook look(file);
    OpenedArchive archive(file, kOpenHeaderRepair);
    EXPECT_FALSE(archive.Ok());
    // Unlike a bad version 3 hash, a missing magic leaves nothing to recognise, so without a
    // working repair the scan ends in the plain "not an archive" error.
    EXPECT_EQ(m_script.m_calls.size(), 1u) << "one repair only";
    EXPECT_EQ(NewestMessage(), "OpenArchive - ARCFILE_ERROR_NOT_ARCHIVE - fixture.vsa");
}

TEST_F(HeaderRepairTest, ShortRangesAreNotRepaired) {
    WriteSpoiled(0);
    HArcFile* file = OpenDiskFile(m_script.m_path);
    ASSERT_NE(file, nullptr);
    {
        StreamedLook look(file);
        // 32 bytes is the shortest range that reaches the hook. At 31 the answer is false without
        // a call, though the damage is still logged, as the check at the end shows.
        EXPECT_FALSE(HandleVSAHeaderError(file, 1024, 31));
        EXPECT_TRUE(m_script.m_calls.empty());
        EXPECT_TRUE(HandleVSAHeaderError(file, 1024, 32));
        EXPECT_EQ(m_script.m_calls.size(), 1u);
    }
    EXPECT_NE(RepairLogText().find("Detected Vessa header error: file = " + m_script.m_path +
                                   ", offset = 1024, length = 31"),
              std::string::npos);
    // No OpenedArchive took this file over, so the test gives back the reference itself, after the
    // guard has ended.
    HArcFile::Release(file);
}

TEST_F(HeaderRepairTest, StreamedOpenRefusesWindowsThatAreNotLocal) {
    WriteBytes(m_script.m_path, m_script.m_good);
    // Only ranges that start at offset 0 are reported as missing, which is enough to refuse the
    // scan's first window.
    m_streaming.m_isLocal = [](uint64_t offset, uint64_t) { return offset != 0; };
    {
        OpenedArchive archive(OpenDiskFile(m_script.m_path), kOpenStreamed);
        EXPECT_FALSE(archive.Ok());
        EXPECT_EQ(Korvanta::Vessa::GetLastError(), kOpenErrorNotLocal);
        EXPECT_EQ(NewestMessage(), "OpenArchive - not local");
        ASSERT_FALSE(m_streaming.m_asked.empty());
        EXPECT_EQ(m_streaming.m_asked[0].m_offset, 0u);
    }
    // Without the flag nothing is asked.
    m_streaming.m_asked.clear();
    // The predicate is still in place, so this open would be refused as well if it asked about its
    // ranges.
    OpenedArchive archive(OpenDiskFile(m_script.m_path), 0);
    EXPECT_TRUE(archive.Ok());
    EXPECT_TRUE(m_streaming.m_asked.empty());
}

TEST_F(HeaderRepairTest, FailedWindowReadAfterAnHttpErrorAnswers2100) {
    WriteBytes(m_script.m_path, m_script.m_good);
    HArcFile* file = OpenDiskFile(m_script.m_path);
    ASSERT_NE(file, nullptr);
    BreakReads(file, m_dir.Path());
    // Pushed before the open, so it is already in the chain when the window read fails. Its HTTP
    // origin turns that failure into the not-local error; the next test fails the same read
    // without it.
    Korvanta::File::PushError(500, "range read failed", Korvanta::File::kOriginHttpRange);
    OpenedArchive archive(file, 0);
    EXPECT_FALSE(archive.Ok());
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), kOpenErrorNotLocal);
    EXPECT_EQ(NewestMessage(), "OpenArchive - HTTP error - fixture.vsa");
}

TEST_F(HeaderRepairTest, FailedWindowReadWithoutAnHttpErrorIsTheEnd) {
    WriteBytes(m_script.m_path, m_script.m_good);
    HArcFile* file = OpenDiskFile(m_script.m_path);
    // SetUp left the chain empty, so the scan takes the failed read for the end of the file and
    // reports that no archive was found.
    BreakReads(file, m_dir.Path());
    OpenedArchive archive(file, 0);
    EXPECT_FALSE(archive.Ok());
    EXPECT_EQ(NewestMessage(), "OpenArchive - ARCFILE_ERROR_NOT_ARCHIVE - fixture.vsa");
}

}  // namespace
}  // namespace HeaderTest
