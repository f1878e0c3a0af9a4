// The file calls' edges: names not found, entries refused, disk files found
// beside the archives, reads at and past the end, short reads, the repair
// and retry rounds with their delays, loads past the cap, deletes and the
// compressor handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/lookup/FileLookup.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/open/OpenHooks.h"
#include "core/CoreTesting.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/log/Log.h"
#include "core/memory/Memory.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/support/FakeClock.h"

namespace FilesTest {
namespace {

using namespace KvTest;
namespace Flags = FixtureFlags;

// Runs the file calls on small archives written for each test and judges them by return value,
// last error, error chain and repair log. Open notes each handle in m_open and TearDown closes
// them before the base class takes over, so a test has to release just the files it opened.
// SpoiledWriter supplies the archive whose reads fail, and FakeStreaming answers the repair
// requests those reads make. The change beginner is global state, so the tests that register one
// save the previous one and put it back.
class FileCallsTest : public ArchiveCallTest {
protected:
    ArchiveHandle Open(ArchiveFixtureWriter& writer, uint32_t flags = 0, const std::string& name = "f.vsa") {
        const std::string path = m_dir / name;
        writer.WriteFile(path);
        ArchiveHandle handle = 0;
        EXPECT_TRUE(ArcFileOpenArchive(path.c_str(), 0, flags, &handle)) << NewestMessage();
        m_open.push_back(handle);
        return handle;
    }
    void TearDown() override {
        for (ArchiveHandle handle : m_open) {
            ArcFileCloseArchive(handle);
        }
        ArchiveCallTest::TearDown();
    }
    std::vector<ArchiveHandle> m_open;
};

TEST_F(FileCallsTest, NamesNotFoundOrDeletedFailWithTwoAndANullHandle) {
    ArchiveFixtureWriter writer;
    writer.AddFile("here.txt", Pattern(10));
    writer.AddFile("gone.txt", Pattern(10), Flags::kDeletionMarker);
    const ArchiveHandle archive = Open(writer);
    for (const char* name : {"missing.txt", "gone.txt"}) {
        // A non-null start value, never dereferenced here, so that the null check below proves the
        // call wrote the handle.
        HArcFile* file = reinterpret_cast<HArcFile*>(this);
        EXPECT_EQ(ArcFileOpenFileEx(archive, name, nullptr, 0, &file, nullptr, -1), kOpenedNothing);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(ChainHas(ARCFILE_ERROR_FILE_NOT_FOUND, std::string("ArcFileOpenFileEx - ") + name));
    }
    // An empty name fails as well but adds no message of its own, so the chain has to be empty
    // before the call.
    Korvanta::File::SetErrorChain(nullptr);
    HArcFile* file = nullptr;
    EXPECT_EQ(ArcFileOpenFileEx(archive, "", nullptr, 0, &file, nullptr, -1), kOpenedNothing);
    EXPECT_EQ(CountInChain("ArcFileOpenFileEx"), 0);
    // The block index and the position the caller asks for.
    int32_t index = -1;
    // here.txt was added first and so has block index 0. The last argument asks for a position: -1
    // takes the entry wherever it is, while 12345 matches none and the open fails.
    EXPECT_EQ(ArcFileOpenFileEx(archive, "here.txt", nullptr, 0, &file, &index, -1), kOpenedArchivedFile);
    EXPECT_EQ(index, 0);
    HArcFile::Release(file);
    EXPECT_EQ(ArcFileOpenFileEx(archive, "here.txt", nullptr, 0, &file, nullptr, 12345), kOpenedNothing);
}

TEST_F(FileCallsTest, TheFileSizeOfAHandleAndOfNoFile) {
    ArchiveFixtureWriter writer;
    writer.AddFile("stored.bin", Pattern(777));
    writer.AddFile("packed.bin", Pattern(20000), Flags::kCompressed);
    const ArchiveHandle archive = Open(writer);
    for (const auto& [name, size] : {std::pair{"stored.bin", 777}, std::pair{"packed.bin", 20000}}) {
        HArcFile* file = nullptr;
        ASSERT_EQ(ArcFileOpenFile(archive, name, 0, &file), kOpenedArchivedFile);
        EXPECT_EQ(ArcFileGetFileSize(file), size);
        HArcFile::Release(file);
    }
    EXPECT_EQ(ArcFileGetFileSize(nullptr), -1);
    HArcFile empty{nullptr};
    EXPECT_EQ(ArcFileGetFileSize(&empty), -1);
}

TEST_F(FileCallsTest, EntriesThatCannotBeReadRightAreRefusedWith1006) {
    ArchiveFixtureWriter writer;
    writer.AddFile("short.txt", Pattern(100));
    writer.AddFile("outside.txt", Pattern(100));
    writer.AddFile("sectors.bin", Pattern(9000), Flags::kCompressed);
    // The blocks stand in the order of the AddFile calls. Each edit breaks one entry in a
    // different way, and all three must fail at the open, before any read.
    writer.EditTables([](std::vector<FixtureHashEntry>&, std::vector<FixtureBlockEntry>& blocks) {
        blocks[0].m_storedSize = 90;           // a stored file keeps all its bytes
        blocks[1].m_position = 0x7FFFFF00u;    // far behind the archive's end
        blocks[2].m_storedSize = 0x7FFFFFF0u;  // more stored bytes than the archive has
    });
    const ArchiveHandle archive = Open(writer);
    for (const char* name : {"short.txt", "outside.txt", "sectors.bin"}) {
        SCOPED_TRACE(name);
        HArcFile* file = nullptr;
        EXPECT_EQ(ArcFileOpenFileEx(archive, name, nullptr, 0, &file, nullptr, -1), kOpenedNothing);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_INVALID);
    }
}

TEST_F(FileCallsTest, ADiskFileBesideTheArchivesOpensAsAPlainFile) {
    ArchiveFixtureWriter writer;
    writer.AddFile("in.txt", Pattern(10));
    const ArchiveHandle archive = Open(writer);
    const std::string disk = m_dir / "beside.txt";
    std::ofstream(disk) << "plain";
    HArcFile* file = nullptr;
    EXPECT_EQ(ArcFileOpenFileEx(archive, disk.c_str(), nullptr, kLookupDiskFirst, &file, nullptr, -1),
              kOpenedDiskFile);
    // The array starts zeroed, so the five bytes read are followed by a terminator and can be
    // compared as a string.
    char text[8] = {};
    uint32_t got = 0;
    EXPECT_TRUE(ArcFileReadFile(file, text, sizeof text, &got));
    EXPECT_EQ(got, 5u);
    EXPECT_STREQ(text, "plain");
    HArcFile::Release(file);
}

TEST_F(FileCallsTest, ReadsAtTheEndAndShortReadsSetThirtyEight) {
    ArchiveFixtureWriter writer;
    writer.AddFile("forty.bin", Pattern(140));
    const ArchiveHandle archive = Open(writer);
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFile(archive, "forty.bin", 0, &file), kOpenedArchivedFile);
    // The file has 140 bytes, so 100 asked for at position 100 gives 40. The call still returns
    // true; the short count and the last error tell the caller.
    HArcFile::Seek(file, 100, 0);
    uint8_t buffer[100];
    uint32_t got = 0;
    EXPECT_TRUE(ArcFileReadFile(file, buffer, 100, &got));
    EXPECT_EQ(got, 40u);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), kArchiveErrorEndOfFile);
    EXPECT_EQ(HArcFile::Seek(file, 0, 1), 140);
    // The last error and the count are reset to values the next read must overwrite, so it cannot
    // pass on what the first one left.
    Korvanta::Vessa::SetLastError(0);
    got = 7;
    EXPECT_TRUE(ArcFileReadFile(file, buffer, 100, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), kArchiveErrorEndOfFile);
    // The same read at the end fails when there is no count pointer, as the caller then has no way
    // to see that nothing arrived.
    EXPECT_FALSE(ArcFileReadFile(file, buffer, 100, nullptr));
    HArcFile::Release(file);
    EXPECT_FALSE(ArcFileReadFile(nullptr, buffer, 1, nullptr));
}

// An archive whose one sectored file fails to decode in its second sector.
ArchiveFixtureWriter SpoiledWriter() {
    ArchiveFixtureWriter writer;
    FixtureFile file;
    file.m_name = "bad.bin";
    file.m_data = Pattern(3 * 4096);
    file.m_flags = Flags::kCompressed;
    file.m_sectors.m_editUnit = [](uint32_t sector, std::vector<uint8_t>& unit) {
        // Sector 1 covers bytes 4096 to 8191 of the expanded file. Byte 0 of its stored unit, the
        // method byte, is kept, and the unit's length does not change, so the failure comes from
        // decoding the data and not from a misplaced sector.
        if (sector == 1) {
            for (size_t i = 1; i < unit.size(); ++i) {
                unit[i] = 0xA5;
            }
        }
    };
    writer.AddFile(std::move(file));
    return writer;
}

// Keeps the log's flush thread, whose sleeps the fake clock would count
// too, out of a test: the log is shut down for its length.
class QuietLog {
public:
    QuietLog() { Korvanta::Log::Cleanup(); }
    ~QuietLog() { Korvanta::Log::ResetForTesting(); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;
};

TEST_F(FileCallsTest, ARepairedReadIsRetriedFiveTimesWithGrowingDelays) {
    // Declared first and so destroyed last: the log comes back only after the fake clock is gone.
    QuietLog quiet;
    FakeClock clock;
    FakeStreaming streaming;
    ArchiveFixtureWriter writer = SpoiledWriter();
    const ArchiveHandle archive = Open(writer);
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFile(archive, "bad.bin", 0, &file), kOpenedArchivedFile);
    // 0xEE marks bytes that nothing wrote. After the failure, everything from 4096 on must be that
    // or zero, while the first sector may hold decoded data.
    std::vector<uint8_t> buffer(3 * 4096, 0xEE);
    // Drops sleeps made while opening, so the counts below belong to the read alone.
    clock.ForgetSleeps();
    uint32_t got = 0;
    EXPECT_FALSE(ArcFileReadFile(file, buffer.data(), 3 * 4096, &got));
    EXPECT_EQ(clock.SleepCalls(), 5u);
    // The sum is 2800 ms, or 2800000 microseconds: the delay grows to one second and stays there.
    EXPECT_EQ(clock.SleptMicroseconds(), (100u + 200 + 500 + 1000 + 1000) * 1000);
    // One repair before the retries and one before each further retry.
    EXPECT_EQ(streaming.m_remoteCalls, 5);
    // The repair asks for the file's whole stored length, not just the bad sector.
    EXPECT_EQ(streaming.m_lastLength, file->m_record->m_block.m_storedSize);
    EXPECT_EQ(file->m_record->m_repaired, 1);
    EXPECT_TRUE(ChainHas(0, "ArcFileReadFile - " + (m_dir / "f.vsa") + " - bad.bin"));
    // A failed read never leaves decoded bytes of the bad range behind.
    EXPECT_TRUE(
        std::all_of(buffer.begin() + 4096, buffer.end(), [](uint8_t b) { return b == 0 || b == 0xEE; }));
    HArcFile::Release(file);
}

TEST_F(FileCallsTest, AReadWhoseRepairFailsIsTriedTwiceOnlyWithoutStreaming) {
    FakeStreaming streaming;
    streaming.m_remoteAnswer = false;
    ArchiveFixtureWriter writer = SpoiledWriter();
    const ArchiveHandle archive = Open(writer);
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFile(archive, "bad.bin", 0, &file), kOpenedArchivedFile);
    std::vector<uint8_t> buffer(3 * 4096);
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed);
        // A null flag is the streamed pass and a non-null one the pass without streaming. The
        // repair failure enters the chain twice without streaming and once with it.
        Korvanta::Vessa::SetStreamingFlag(streamed ? nullptr : reinterpret_cast<const void*>(1));
        Korvanta::File::SetErrorChain(nullptr);
        HArcFile::Seek(file, 0, 0);
        EXPECT_FALSE(ArcFileReadFile(file, buffer.data(), 3 * 4096, nullptr));
        EXPECT_EQ(CountInChain("vessa_read - fail to repair offset"), streamed ? 1 : 2);
    }
    EXPECT_NE(RepairLogText().find("Repair of bad.bin: failed, "), std::string::npos);
    // With repair on demand off nothing is marked.
    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    const int calls = streaming.m_remoteCalls;
    HArcFile::Seek(file, 0, 0);
    EXPECT_FALSE(ArcFileReadFile(file, buffer.data(), 3 * 4096, nullptr));
    EXPECT_EQ(streaming.m_remoteCalls, calls);
    HArcFile::Release(file);
}

// BeginPurge is a free function and cannot capture a local, so it reports through this global.
bool g_purged = false;
bool BeginPurge(ArchiveRecord*) {
    g_purged = true;
    return true;
}

TEST_F(FileCallsTest, ABadCachedCopyIsPurgedAndTheOlderArchiveReadInItsPlace) {
    FakeStreaming streaming;
    streaming.m_remoteAnswer = false;
    ArchiveFixtureWriter older;
    FixtureFile good;
    good.m_name = "bad.bin";
    good.m_data = Pattern(3 * 4096);
    good.m_flags = Flags::kCompressed;
    older.AddFile(std::move(good));
    Open(older, 0, "older.vsa");
    ArchiveFixtureWriter cache = SpoiledWriter();
    // Opened after older.vsa, yet the lookup by name alone finds this copy first, as the handle
    // check below confirms. It is writable because the purge has to change it.
    const ArchiveHandle cached = Open(cache, kOpenWritable, "cache.vsa");
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFile("bad.bin", &file), kOpenedArchivedFile);
    EXPECT_EQ(file->m_record->m_archive->m_handle, cached);
    // Saved so that it can go back right after the read, before the checks; later tests then do
    // not inherit BeginPurge.
    const ArchiveChangeBeginner previousBeginner = GetArchiveChangeBeginner();
    RegisterArchiveChangeBeginner(BeginPurge);
    std::vector<uint8_t> buffer(3 * 4096);
    uint32_t got = 0;
    // One call does it all: the spoiled copy fails, the repair is refused, the purge goes through
    // and the data comes from older.vsa. The caller sees a normal read, with the position moved on
    // by 12288 bytes.
    EXPECT_TRUE(ArcFileReadFile(file, buffer.data(), 3 * 4096, &got)) << NewestMessage();
    RegisterArchiveChangeBeginner(previousBeginner);
    EXPECT_TRUE(g_purged);
    EXPECT_EQ(got, 3u * 4096);
    EXPECT_EQ(buffer, Pattern(3 * 4096));
    EXPECT_NE(file->m_record->m_archive->m_handle, cached);
    EXPECT_EQ(file->m_record->m_repaired, 1);
    EXPECT_EQ(HArcFile::Seek(file, 0, 1), 3 * 4096);
    HArcFile::Release(file);
    const std::string log = RepairLogText();
    EXPECT_NE(log.find("Repair of bad.bin: failed, "), std::string::npos);
    EXPECT_NE(log.find("Cache Purge of bad.bin: success"), std::string::npos);
}

TEST_F(FileCallsTest, LoadsAddTheExtraBytesInSixtyFourBitsAndStopAtTheCap) {
    ArchiveFixtureWriter writer;
    writer.AddFile("text.txt", Pattern(1000));
    const ArchiveHandle archive = Open(writer);
    void* buffer = reinterpret_cast<void*>(this);
    uint32_t size = 5;
    // 1000 + 0xFFFFFFFF is 4294968295 in 64 bits and over the cap; in 32 bits it would wrap to 999
    // and pass for a small load. buffer and size start non-zero to show that a failure resets
    // them.
    EXPECT_FALSE(ArcFileLoadFile(archive, "text.txt", &buffer, &size, 0xFFFFFFFFu, 0));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_INVALID);
    EXPECT_FALSE(ArcFileLoadFile(archive, "missing.txt", &buffer, &size, 0, 0));
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_NOT_FOUND);

    std::vector<uint8_t> into(1004, 0xEE);
    // 1000 + 8 = 1008 does not fit in 1004 bytes; 1000 + 4 fits exactly. size leaves the extra
    // bytes out, and the last of them must have turned from 0xEE to 0.
    EXPECT_FALSE(ArcFileLoadFileInto(archive, "text.txt", into.data(), 1004, &size, 8, 0));
    EXPECT_TRUE(ArcFileLoadFileInto(archive, "text.txt", into.data(), 1004, &size, 4, 0));
    EXPECT_EQ(size, 1000u);
    EXPECT_TRUE(std::equal(into.begin(), into.begin() + 1000, Pattern(1000).begin()));
    EXPECT_EQ(into[1003], 0);
}

bool g_begun = false;
bool Begin(ArchiveRecord*) {
    g_begun = true;
    return true;
}

TEST_F(FileCallsTest, DeletesRemoveArchivedAndDiskFiles) {
    ArchiveFixtureWriter writer;
    writer.AddFile("one.txt", Pattern(10));
    writer.AddFile("two.txt", Pattern(20));
    const ArchiveHandle archive = Open(writer, kOpenWritable);
    // Archive 0 is refused here, but accepted by the last delete of this test, whose flags keep
    // the lookup to the disk.
    EXPECT_EQ(ArcFileDeleteFile(0, "one.txt", 0), kDeletedNothing);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ArcFileDeleteFile(archive, "one.txt", kLookupDiskFileName), kDeletedNothing);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ArcFileDeleteFile(archive, "none.txt", 0), kDeletedNothing);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_NOT_FOUND);
    // Without the writing code nothing can be modified.
    EXPECT_EQ(ArcFileDeleteFile(archive, "one.txt", 0), kDeletedNothing);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_IO_ERROR);
    const ArchiveChangeBeginner previousBeginner = GetArchiveChangeBeginner();
    RegisterArchiveChangeBeginner(Begin);
    // Works on the same name that was just refused, so the failed attempt above left the entry in
    // place.
    EXPECT_EQ(ArcFileDeleteFile(archive, "one.txt", 0), kDeletedFromArchive);
    RegisterArchiveChangeBeginner(previousBeginner);
    EXPECT_TRUE(g_begun);
    HArcFile* file = nullptr;
    EXPECT_EQ(ArcFileOpenFile(archive, "one.txt", 0, &file), kOpenedNothing);
    EXPECT_EQ(ArcFileOpenFile(archive, "two.txt", 0, &file), kOpenedArchivedFile);
    HArcFile::Release(file);

    const std::string disk = m_dir / "disk.txt";
    std::ofstream(disk) << "x";
    EXPECT_EQ(ArcFileDeleteFile(0, disk.c_str(), kLookupDiskFirst | kLookupNoArchives), kDeletedDiskFile);
    EXPECT_FALSE(std::ifstream(disk).good());
}

TEST_F(FileCallsTest, TheCompressorHandleIsARecordWithoutAPlace) {
    ArchiveFixtureWriter writer;
    writer.AddFile("one.txt", Pattern(10));
    const ArchiveHandle archive = Open(writer, kOpenWritable);
    HArcFile* file = nullptr;
    // The record must come back with kCompressed alone, so other bits in 0x424 are dropped.
    ASSERT_TRUE(ArcFileOpenVessaCompressor(archive, 5000, Flags::kCompressed | 0x424, &file))
        << NewestMessage();
    ASSERT_NE(file, nullptr);
    const FileRecord* record = file->m_record;
    EXPECT_EQ(record->m_blockIndex, -1);
    // The index and the position are both -1 because the record has no place in the tables; the
    // position is unsigned, so the cast gives all ones.
    EXPECT_EQ(record->m_block.m_position, static_cast<uint64_t>(-1));
    EXPECT_EQ(record->m_block.m_fileSize, 5000u);
    EXPECT_EQ(record->m_block.m_flags, Flags::kCompressed);
    HArcFile::Release(file);
    // file still holds the released pointer, so the null check shows that the failed call clears
    // it.
    EXPECT_FALSE(ArcFileOpenVessaCompressor(0x1234567800000001ull, 10, 0, &file));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_INVALID);
    EXPECT_TRUE(
        ChainHas(ARCFILE_ERROR_FILE_INVALID, "ArcFileOpenVessaCompressor - ARCFILE_ERROR_FILE_INVALID"));
}

}  // namespace
}  // namespace FilesTest
