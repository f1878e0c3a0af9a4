// Repair on demand against fake streamed storage: damaged chunks and digests
// fetched again, a chunk that stays bad, a read-only store, marks that fail,
// section and table-region repairs, cache-file repairs and the stand-alone
// handler.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/repair/RepairOnDemand.h"
#include "archive/repair/RepairReports.h"
#include "core/hash/MD5.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "tests/archive/repair/RepairTestSupport.h"
#include "tests/archive/validation/ChunkTestSupport.h"

namespace {

using ChunkTest::Bytes;
using ChunkTest::kChunk;
using FileLayerTest::Pattern;
using FileLayerTest::ReadAt;
using RepairTest::Reports;
using RepairTest::ServerStreaming;

constexpr char kName[] = "Data\\file.bin";

class Repair : public FileLayerTest::ArchiveTest {
protected:
    // Installing the hooks also empties the shared report list, so a test starts without the
    // reports of the one before.
    void SetUp() override {
        FileLayerTest::ArchiveTest::SetUp();
        RepairTest::InstallReportHooks();
    }
    // The callbacks and the cache-file calls are registered outside the fixture and would outlive
    // it. Unless they are reset, a later test that registers no calls of its own could still reach
    // the fakes of CacheCalls.
    void TearDown() override {
        Korvanta::Vessa::SetRepairReportCallbacks(nullptr, nullptr, nullptr);
        Korvanta::Vessa::RegisterCacheFileCalls(nullptr);
        FileLayerTest::ArchiveTest::TearDown();
    }

    // Three full chunks and a fourth of 100 bytes, 1636 in all with chunks of 512, so that chunk 3
    // is the short last one.
    const Bytes m_data = Pattern(3 * kChunk + 100, 11);
};

// Checks no bounds: offset + amount must lie within the data.
Bytes Slice(const Bytes& data, uint64_t offset, uint32_t amount) {
    return Bytes(data.begin() + long(offset), data.begin() + long(offset + amount));
}

TEST_F(Repair, ADamagedChunkOrDigestIsFetchedAgainAndTheReadSucceeds) {
    struct Case {
        const char* m_what;
        bool m_spoilDigest;  // else the data
        uint32_t m_chunk;
        uint64_t m_offset;
        uint32_t m_amount;
    };
    // Reading 1024 bytes from 100 ends at 1124, so it takes chunk 0 from its middle, chunk 1 whole
    // and the first 100 bytes of chunk 2. In the cases for chunks 0 and 3 the spoiled byte lies
    // outside the range asked for. The chunk must be repaired all the same, since its digest
    // covers all of it.
    const Case cases[] = {
        {"data of a chunk read whole", false, 1, 0, 3 * kChunk + 100},
        {"data of a partial first chunk", false, 0, 100, 2 * kChunk},
        {"data of a partial last chunk", false, 2, 100, 2 * kChunk},
        {"data of the short last chunk", false, 3, 3 * kChunk + 10, 20},
        {"a digest", true, 2, kChunk, 2 * kChunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        // A fresh directory, log and archive for each case keep the exact comparisons below free
        // of marks and log lines from earlier cases.
        KvTest::TempDir dir;
        ChunkTest::RepairLogInto log(dir);
        Reports().clear();
        ChunkTest::ChunkedArchive archive({{kName, m_data}}, dir);
        ServerStreaming storage(archive.Path(), archive.Image());
        // Declared after the archive and the storage, so it is destroyed before them and clears
        // the stream link while the file handle still exists.
        RepairTest::StreamedFile streamed(archive.Record()->m_file);
        const uint64_t data = archive.DataOffset(0);
        const uint64_t digests = archive.DigestOffset(0);
        // Digests take 16 bytes each: the one of chunk 2 begins at 32 and its byte 35 is spoiled.
        // For data it is the second byte of the chunk.
        archive.Spoil(c.m_spoilDigest ? digests + 16 * c.m_chunk + 3 : data + c.m_chunk * kChunk + 1);

        HArcFile* file = ChunkTest::OpenValidated(archive.Record(), 0, kName);
        ASSERT_NE(file, nullptr);
        // Clearing after the open leaves only the errors of the read in the chain, which the exact
        // count below depends on.
        FileLayerTest::ClearErrors();
        Bytes out;
        ASSERT_TRUE(ReadAt(file, c.m_offset, c.m_amount, &out)) << FileLayerTest::AllMessages();
        EXPECT_EQ(out, Slice(m_data, c.m_offset, c.m_amount));
        HArcFile::Release(file);

        const uint32_t length = c.m_chunk == 3 ? 100 : kChunk;
        // Data and digest are both marked, in this order, whichever of them was spoiled. A
        // mismatch alone does not tell which of the two is bad.
        const std::vector<ServerStreaming::Range> marked = {{data + c.m_chunk * kChunk, length},
                                                            {digests + 16 * c.m_chunk, 16}};
        EXPECT_EQ(storage.m_remote, marked);
        // The message carries the chunk, its length, the number of the attempt and a last figure
        // that is 1 here, where the first attempt works. The test of a chunk that stays bad
        // expects 0 there.
        EXPECT_EQ(ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID, "ValidateBlock - ValidateBlock fail " +
                                                                          std::to_string(c.m_chunk) + " " +
                                                                          std::to_string(length) + " 1 1"),
                  1);
        // The prefix of the tag tells the kinds of repair apart: M- for a chunk, S- for a table
        // region, and none for a cache file.
        const std::string tag = std::string("M-A-") + archive.Record()->m_name + ";F-" + kName + ";";
        // The order counts: detection first, then the data with the chunk's length, then the
        // digest with its 16 bytes. The last report has a fixed word where the others have the
        // file's tag.
        const std::vector<std::string> reports = {
            "detected MD5block_corrupted " + std::to_string(c.m_chunk) + " " + std::to_string(length),
            "repaired " + tag + " " + std::to_string(c.m_chunk) + " " + std::to_string(length),
            "repaired MD5block_repaired " + std::to_string(c.m_chunk) + " 16",
        };
        EXPECT_EQ(Reports(), reports);
        const std::string text = log.Text();
        const std::string description = std::string(archive.Record()->m_name) + " # " + kName;
        EXPECT_NE(text.find("Detected corruption in " + description + " for MD5 block #" +
                            std::to_string(c.m_chunk) + ", amount = " + std::to_string(length)),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Succeeded to re-read MD5 (file = " + description), std::string::npos) << text;
    }
}

TEST_F(Repair, AChunkThatStaysBadFailsAfterThreeAttempts) {
    ChunkTest::ChunkedArchive archive({{kName, m_data}}, m_dir);
    Bytes server = archive.Image();
    const uint64_t data = archive.DataOffset(0);
    // Each fetch writes the same wrong byte back into the archive while the digest stays good, so
    // no attempt can ever match.
    server[data + kChunk + 1] ^= 0xFF;  // the server's copy is damaged too
    ServerStreaming storage(archive.Path(), server);
    RepairTest::StreamedFile streamed(archive.Record()->m_file);
    archive.Spoil(data + kChunk + 1);
    HArcFile* file = ChunkTest::OpenValidated(archive.Record(), 0, kName);
    ASSERT_NE(file, nullptr);
    FileLayerTest::ClearErrors();
    Bytes out;
    EXPECT_FALSE(ReadAt(file, 0, 3 * kChunk + 100, &out));
    HArcFile::Release(file);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(
            ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID, "ValidateBlock - ValidateBlock fail 1 512 " +
                                                                    std::to_string(attempt) + " 0"),
            1);
    }
    // However many attempts were made, the read as a whole adds just one error of its own.
    EXPECT_EQ(
        ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID, "ValidateRead - InitializeMD5Buffer fail 0 0"),
        1);
    // The digest is fetched again along with the data in every attempt, which makes 3 * 2 marks.
    EXPECT_EQ(storage.m_remote.size(), 6u);  // data and digest, three times
}

TEST_F(Repair, NothingIsRepairedInAReadOnlyStoreOrOutsideStreamedStorage) {
    // Each pass takes away one condition for a repair. The first has a streamed file in a store
    // that cannot be written, the second a writable store but no stream link on the file.
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed);
        KvTest::TempDir dir;
        ChunkTest::RepairLogInto log(dir);
        ChunkTest::ChunkedArchive archive({{kName, m_data}}, dir);
        ServerStreaming storage(archive.Path(), archive.Image());
        storage.m_writable = !streamed;
        // The optional keeps the link in place to the end of the pass and, being declared after
        // the archive, lets go of the handle before the archive does.
        std::optional<RepairTest::StreamedFile> look;
        if (streamed) {
            look.emplace(archive.Record()->m_file);
        }
        archive.Spoil(archive.DataOffset(0) + 1);
        HArcFile* file = ChunkTest::OpenValidated(archive.Record(), 0, kName);
        ASSERT_NE(file, nullptr);
        Bytes out;
        EXPECT_FALSE(ReadAt(file, 0, 10, &out));
        HArcFile::Release(file);
        // The damage is still logged, but no range is marked, and the log must not speak of a
        // remote fetch that was never tried.
        EXPECT_TRUE(storage.m_remote.empty());
        const std::string text = log.Text();
        EXPECT_NE(text.find("Detected corruption in "), std::string::npos);
        EXPECT_EQ(text.find("remote"), std::string::npos) << text;
    }
}

TEST_F(Repair, AMarkThatFailsIsReportedAndTheReadFails) {
    ChunkTest::ChunkedArchive archive({{kName, m_data}}, m_dir);
    ServerStreaming storage(archive.Path(), archive.Image());
    storage.m_markFails = true;
    RepairTest::StreamedFile streamed(archive.Record()->m_file);
    archive.Spoil(archive.DataOffset(0) + kChunk);
    HArcFile* file = ChunkTest::OpenValidated(archive.Record(), 0, kName);
    ASSERT_NE(file, nullptr);
    FileLayerTest::ClearErrors();
    Bytes out;
    EXPECT_FALSE(ReadAt(file, kChunk, 10, &out));
    HArcFile::Release(file);
    // A mark that fails uses up an attempt like a chunk that stays bad does, so both messages
    // appear three times.
    EXPECT_EQ(
        ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID, "HandleMD5BlockError - MarkOffsetRemote error"),
        3);
    EXPECT_EQ(ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID, "MarkOffsetRemote -  Failed to mark data"),
              3);
    ASSERT_FALSE(Reports().empty());
    // The failed hook puts its reason after the numbers, so this finds chunk 1, its 512 bytes and
    // the reason in one search.
    EXPECT_NE(Reports().back().find(" 1 512 make_remote_error"), std::string::npos) << Reports().back();
}

TEST_F(Repair, ASectionWhoseReReadKeepsFailingIsReadThreeTimesAndFailsOnce) {
    ChunkTest::ChunkedArchive archive({{kName, m_data}}, m_dir);
    ServerStreaming storage(archive.Path(), archive.Image());
    RepairTest::StreamedFile streamed(archive.Record()->m_file);
    HArcFile* file = ChunkTest::OpenValidated(archive.Record(), 0, kName);
    ASSERT_NE(file, nullptr);
    FileLayerTest::ClearErrors();
    Bytes buffer(64);
    // Past the stored bytes: the section is marked, but never reads.
    EXPECT_FALSE(Korvanta::Vessa::RepairFile(file->m_record, buffer.data(), 10 * kChunk, 64));
    EXPECT_EQ(
        ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID, "RepairFile - Failed to re-read the bad section"),
        3);
    const uint64_t data = archive.DataOffset(0);
    // Only the reading is repeated, not the marking, so there is one pair of marks for three
    // reads. The second range is the whole digest list, 4 chunks * 16 = 64 bytes; that it equals
    // the section's length is chance.
    const std::vector<ServerStreaming::Range> marked = {{data + 10 * kChunk, 64},
                                                        {archive.DigestOffset(0), 64}};
    EXPECT_EQ(storage.m_remote, marked);
    // Three errors in the chain, but one report: the hook hears of the failure once the attempts
    // are used up.
    int failed = 0;
    for (const std::string& report : Reports()) {
        failed += report.find("read_error") != std::string::npos;
    }
    EXPECT_EQ(failed, 1);
    // A section inside the file is read again into the buffer.
    Reports().clear();
    EXPECT_TRUE(Korvanta::Vessa::RepairFile(file->m_record, buffer.data(), 100, 64));
    EXPECT_EQ(buffer, Slice(m_data, 100, 64));
    HArcFile::Release(file);
}

TEST_F(Repair, ASectorTableErrorInAReadOnlyStoreWritesOnlyTwoLines) {
    ChunkTest::RepairLogInto log(m_dir);
    ChunkTest::ChunkedArchive archive({{kName, m_data}}, m_dir);
    ServerStreaming storage(archive.Path(), archive.Image());
    storage.m_writable = false;
    RepairTest::StreamedFile streamed(archive.Record()->m_file);
    HArcFile* file = ChunkTest::OpenValidated(archive.Record(), 0, kName);
    ASSERT_NE(file, nullptr);
    Korvanta::Vessa::VsaRepairOnDemandErrorHandler handler;
    // Four words are 16 bytes, the length the log line below must give.
    uint32_t table[4] = {};
    EXPECT_FALSE(handler.HandleInitSectorTableError(file->m_record, table, 0, sizeof table));
    HArcFile::Release(file);
    const std::string description = std::string(archive.Record()->m_name) + " # " + kName;
    const std::string text = log.Text();
    EXPECT_NE(
        text.find("Detected VSA sector table error: file = " + description + ", offset = 0, length = 16\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Could not repair because the storage file (\"" + description + "\") is readonly.\n"),
              std::string::npos);
    // Nothing else but the log's own header lines.
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        // Lines that start with # are the log's header. The others are counted, so an additional
        // message would fail the test even if the two expected lines are there.
        count += !line.empty() && line[0] != '#';
    }
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(storage.m_remote.empty());
}

TEST_F(Repair, ATableRegionIsMarkedRemoteAndVerifiedAgain) {
    ChunkTest::ChunkedArchive archive({{kName, m_data}}, m_dir);
    // This is a place in the archive's file, 40 bytes into the first chunk of the data.
    // HandleLoadAndVerify takes any range with a digest, so the region need not be a real table.
    const uint64_t offset = archive.DataOffset(0) + 40;
    const uint32_t length = 200;
    uint8_t expected[16];
    // The digest is taken from the good image, so the spoiled bytes on disk cannot match it.
    Korvanta::Hash::MD5Digest(expected, archive.Image().data() + offset, length);
    HArcFile* own = archive.Record()->m_file;
    struct Case {
        const char* m_what;
        bool m_writable;
        bool m_refetch;
        bool m_result;
        size_t m_marks;
        int m_mismatches;
    };
    // The region is marked before it is first read, so the first case has no mismatch although its
    // bytes were spoiled. In the second the mark succeeds but fetches nothing, and one mark is
    // followed by three failed checks. The read-only store is turned down before either step.
    const Case cases[] = {
        {"fetched again", true, true, true, 1, 0},
        {"stays bad", true, false, false, 1, 3},
        {"read-only store", false, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        FileLayerTest::ClearErrors();
        ServerStreaming storage(archive.Path(), archive.Image());
        storage.m_writable = c.m_writable;
        storage.m_refetch = c.m_refetch;
        RepairTest::StreamedFile streamed(own);
        archive.Spoil(offset + 7);
        Bytes buffer(length);
        Reports().clear();
        EXPECT_EQ(Korvanta::Vessa::HandleLoadAndVerify(own, buffer.data(), int64_t(offset), length, expected),
                  c.m_result);
        // This report follows the marking and not the check, so the region that stays bad has one
        // as its last report too.
        if (c.m_marks != 0) {
            // The tag names the archive and its file (the archive's own file here).
            const std::string tag =
                std::string("S-A-") + archive.Record()->m_name + ";F-" + own->m_record->m_name + ";";
            const std::string where = " " + std::to_string(offset) + " " + std::to_string(length);
            EXPECT_EQ(Reports().back(), "repaired " + tag + where) << Reports().back();
        }
        EXPECT_EQ(storage.m_remote.size(), c.m_marks);
        EXPECT_EQ(ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID,
                                          "HandleLoadAndVerify - fail md5 verification"),
                  c.m_mismatches);
        if (c.m_result) {
            EXPECT_EQ(buffer, Slice(archive.Image(), offset, length));
        } else {
            // Spoiling the same byte twice restores it. After a success the fetch has already done
            // so, and a second spoiling would damage the file for the next case.
            archive.Spoil(offset + 7);  // undo for the next case
        }
    }
}

// Cache-file repairs through fake public calls.
struct CacheCalls {
    // The calls are plain function pointers without a context argument, so what they return and
    // what they record has to be static. The test resets it for each case.
    static inline int32_t s_deleteResult = 1;
    static inline HArcFile* s_reopened = nullptr;
    static inline std::vector<std::string> s_calls;
    static int32_t Delete(ArchiveHandle, const char* name, uint32_t) {
        s_calls.push_back(std::string("delete ") + name);
        return s_deleteResult;
    }
    static int32_t Open(const char* name, HArcFile** out) {
        s_calls.push_back(std::string("open ") + name);
        *out = s_reopened;
        // The handle now belongs to whoever called. Forgetting it here keeps the test's clean-up
        // from releasing it a second time.
        s_reopened = nullptr;
        return *out != nullptr ? 1 : 0;
    }
    static bool Read(HArcFile* file, void* buffer, uint32_t amount, uint32_t* got) {
        s_calls.push_back("read");
        // No offset is passed, so the place comes from the record's m_position. The repair has to
        // set it on the reopened file first: for the case that is reloaded it must be 30.
        return HArcFile::Read(file, buffer, uint64_t(file->m_record->m_position), amount, got);
    }
};
const Korvanta::Vessa::CacheFileCalls kCacheCalls = {CacheCalls::Delete, CacheCalls::Open, CacheCalls::Read};

TEST_F(Repair, ACachedFileIsDeletedAndReadFromTheNextArchive) {
    Korvanta::Vessa::RegisterCacheFileCalls(&kCacheCalls);
    ChunkTest::ChunkedArchive archive({{kName, m_data}, {"Sound\\HIT.WAV", Pattern(100, 2)}}, m_dir);
    struct Case {
        const char* m_what;
        uint32_t m_block;
        const char* m_name;
        int32_t m_deleted;
        bool m_reopen;
        bool m_result;
        const char* m_failure;  // the failed hook's reason, or ""
        size_t m_calls;
    };
    // The number of calls shows where the repair stopped: delete, open and read are 3, a failed
    // delete ends it after 1 and a failed open after 2. The wave file is still deleted, so it has
    // 1 call, but the repair returns false without opening it again.
    const Case cases[] = {
        {"reloaded", 0, kName, 1, true, true, "", 3},
        {"not deleted", 0, kName, 0, true, false, "delete_file_error", 1},
        {"not reopened", 0, kName, 1, false, false, "open_file_error", 2},
        {"a wave file in capitals is never reloaded", 1, "Sound\\HIT.WAV", 1, true, false, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        Reports().clear();
        CacheCalls::s_calls.clear();
        CacheCalls::s_deleteResult = c.m_deleted;
        HArcFile* file = ChunkTest::OpenValidated(archive.Record(), c.m_block, c.m_name);
        ASSERT_NE(file, nullptr);
        // A second handle on the same block plays the copy that reopening finds, so the bytes read
        // from it can be compared with m_data.
        HArcFile* other =
            c.m_reopen ? ChunkTest::OpenValidated(archive.Record(), c.m_block, c.m_name) : nullptr;
        CacheCalls::s_reopened = other;
        Bytes buffer(50);
        EXPECT_EQ(Korvanta::Vessa::RepairCacheFile(file->m_record, buffer.data(), 30, 50), c.m_result);
        EXPECT_EQ(CacheCalls::s_calls.size(), c.m_calls);
        if (c.m_result) {
            EXPECT_EQ(buffer, Slice(m_data, 30, 50));
            ASSERT_FALSE(Reports().empty());
            EXPECT_EQ(Reports().back(),
                      std::string("repaired A-") + archive.Record()->m_name + ";F-" + kName + "; 30 50");
        } else if (*c.m_failure != 0) {
            ASSERT_FALSE(Reports().empty());
            EXPECT_NE(Reports().back().find(c.m_failure), std::string::npos);
        } else {
            // Giving up on the wave file is not reported as a failure: no hook is called at all.
            EXPECT_TRUE(Reports().empty());
        }
        HArcFile::Release(CacheCalls::s_reopened);  // not taken by the repair
        CacheCalls::s_reopened = nullptr;
        HArcFile::Release(file);
    }
}

TEST_F(Repair, TheStandaloneHandlerCollectsBadSectors) {
    Korvanta::Vessa::VsaStandaloneRepairErrorHandler handler;
    // Starting with an entry shows that GetBadSectors replaces the caller's list instead of adding
    // to it.
    std::vector<uint32_t> sectors{99};
    EXPECT_TRUE(handler.GetBadSectors(&sectors));
    EXPECT_TRUE(sectors.empty());
    for (uint32_t sector : {3u, 5u, 9u}) {
        EXPECT_TRUE(handler.HandleProcessSectorError(sector));
    }
    EXPECT_TRUE(handler.GetBadSectors(&sectors));
    // The sectors come back in the order in which they were handled.
    EXPECT_EQ(sectors, (std::vector<uint32_t>{3, 5, 9}));
    // The handler that repairs on demand keeps no such list, so it declines both calls where the
    // other accepts them.
    Korvanta::Vessa::VsaRepairOnDemandErrorHandler onDemand;
    EXPECT_FALSE(onDemand.HandleProcessSectorError(3));
    EXPECT_FALSE(onDemand.GetBadSectors(&sectors));
}

}  // namespace

namespace {

// No calls are registered here, so RepairCacheFile runs with the library's own. The delete is
// refused, and the failure must show in three places: the error chain, the failed hook and the
// repair log.
TEST_F(Repair, TheLibrarysOwnCallsCannotDeleteFromAnArchiveThatCannotChange) {
    ChunkTest::RepairLogInto log(m_dir);
    ChunkTest::ChunkedArchive archive({{kName, m_data}}, m_dir);
    HArcFile* file = ChunkTest::OpenValidated(archive.Record(), 0, kName);
    ASSERT_NE(file, nullptr);
    FileLayerTest::ClearErrors();
    Bytes buffer(50);
    EXPECT_FALSE(Korvanta::Vessa::RepairCacheFile(file->m_record, buffer.data(), 0, 50));
    HArcFile::Release(file);
    EXPECT_EQ(ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID, "RepairCacheFile -  Error in deleting "),
              1);
    ASSERT_FALSE(Reports().empty());
    EXPECT_NE(Reports().back().find("delete_file_error"), std::string::npos);
    EXPECT_NE(log.Text().find("Failed to delete " + std::string(archive.Record()->m_name) + " # " + kName),
              std::string::npos);
}

}  // namespace
