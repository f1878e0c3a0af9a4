// Sector tables from hostile archives: each malformed offset or checksum
// table is refused with its code before any sector is read, sizes that do
// not fit the sector arithmetic are refused, a failed load is retried on
// the next read, failed sectors read as zeros, and a mutation loop over
// valid sector files never reads or writes out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/records/VsaErrorHandler.h"
#include "archive/sectors/SectorReadHandler.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/sectors/SectorTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace SectorTest;
using KvTest::ArchiveFixtureWriter;
using KvTest::FixtureChecksums;
using KvTest::FixtureFile;
using KvTest::FixtureMethod;
namespace Flags = KvTest::FixtureFlags;

// Each test bends one thing and then reads: the tables through an edit hook while the archive is
// written, the sizes through the options a file is opened with, or the stored bytes by patching
// the archive on disk. A record starts on InitializeAndReadEntry, which loads and checks the
// tables, and moves to ReadDataEntry only when that succeeds. Failures are found in the error
// chain, which is cleared between cases so that old messages do not count. The recording handler
// counts what it is told and decides whether a read may go on past a bad sector.
constexpr uint32_t kSector = 512;
using TableEdit = std::function<void(std::vector<uint32_t>& offsets, std::vector<uint32_t>& checksums)>;

FixtureFile SectorFile(const std::string& name, Bytes data, uint32_t flags = Flags::kCompressed) {
    FixtureFile file;
    file.m_name = name;
    file.m_data = std::move(data);
    file.m_flags = flags;
    file.m_sectors.m_methods = {FixtureMethod::kZlib, FixtureMethod::kPlain};
    return file;
}

// Both the code and a part of the message must match in the same record. Records without a message
// are passed over, since they cannot be searched.
bool ChainHas(int32_t code, const std::string& text) {
    for (const Korvanta::File::ErrorRecord* r = Korvanta::File::GetErrorChain(); r; r = r->m_next) {
        if (r->m_code == code && r->m_message && std::string(r->m_message).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Records the error-handler calls the read paths make, and lets sector
// failures through when asked (the stand-alone repair handler's answer).
class RecordingHandler : public Korvanta::Vessa::VsaErrorHandler {
public:
    // The answer steers the read: with false it stops at the first bad sector, so the list holds a
    // single number; with true it goes on and the list gathers them in order.
    bool HandleProcessSectorError(uint32_t index) override {
        m_badSectors.push_back(index);
        return m_letSectorsThrough;
    }
    bool HandleNonStreamableFileError(FileRecord*, void*, int64_t, uint32_t) override {
        ++m_nonStreamable;
        // Refusing here makes the failed read final, whatever the sector handler collected before.
        return false;
    }
    bool HandleReadChecksumError(FileRecord*) override {
        ++m_readChecksum;
        return true;  // the load fails whatever the handler answers
    }

    std::vector<uint32_t> m_badSectors;
    int m_nonStreamable = 0;
    int m_readChecksum = 0;
    bool m_letSectorsThrough = false;
};

class SectorTable : public testing::Test {
protected:
    void SetUp() override { ClearErrors(); }
    FileOptions Recorded() {
        FileOptions options;
        // Only a pointer to the fixture's handler is given out. Files opened inside a test body
        // are gone before the fixture is, so it stays valid for them.
        options.m_errorHandler = &m_handler;
        return options;
    }
    KvTest::TempDir m_dir;
    RecordingHandler m_handler;
};

TEST_F(SectorTable, HostileOffsetTablesAreRefusedWith104) {
    struct Case {
        const char* what;
        TableEdit edit;
    };
    // Every file has 6 * 512 - 20 = 3052 bytes, thus six sectors: entries 0 to 5 start them and
    // entry 6 ends the last. The edits index the table with these numbers, so a different file
    // size would move what they hit.
    const std::vector<Case> cases = {
        {"entries that do not rise", [](auto& t, auto&) { t[2] = t[1]; }},
        {"entries that fall", [](auto& t, auto&) { t[3] = t[1] - 1; }},
        {"entry 0 inside the table", [](auto& t, auto&) { t[0] = 8; }},
        {"entry 0 of zero", [](auto& t, auto&) { t[0] = 0; }},
        {"the end past the stored size", [](auto& t, auto&) { t[6] = 0x7FFFFFF0; }},
        {"a sector stored longer than it expands",
         [](auto& t, auto&) {
             // Shifting every entry from 2 on keeps them rising and lengthens sector 1 alone. It
             // then takes over 512 stored bytes, more than a sector expands to.
             for (size_t i = 2; i < t.size(); ++i) {
                 t[i] += kSector;
             }
         }},
        {"wrapping entries", [](auto& t, auto&) { t[4] = 0xFFFFFFFF; }},
    };
    // The same edits are tried without a cipher and with an adjusted key, since the checks must
    // hold in both.
    for (const uint32_t cipher : {0u, uint32_t(Flags::kEnciphered | Flags::kAdjustedKey)}) {
        ArchiveFixtureWriter writer;
        writer.SetSectorShift(0);
        for (size_t i = 0; i < cases.size(); ++i) {
            FixtureFile file = SectorFile("bad" + std::to_string(i), Pattern(6 * kSector - 20, uint32_t(i)),
                                          Flags::kCompressed | cipher);
            file.m_sectors.m_editTable = cases[i].edit;
            writer.AddFile(file);
        }
        FixtureArchive archive(writer, m_dir);
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            ClearErrors();
            ArchivedFile file(archive, uint32_t(i), "bad" + std::to_string(i));
            Bytes out;
            // The second read starts in another sector and must be refused again: a failed load is
            // not remembered as done.
            for (uint64_t offset : {0u, 700u}) {
                EXPECT_FALSE(file.Read(offset, 2000, &out));
                EXPECT_TRUE(ChainHas(ARCFILE_ERROR_FILE_IO_ERROR, "ValidateSectorTable - fail to validate"))
                    << ErrorText();
                EXPECT_FALSE(file.Sector()->TablesLoaded());
                // The record stays on the entry that loads tables, so no later read can reach the
                // sectors past an unchecked table.
                EXPECT_EQ(file.Record()->m_readEntry, &System_Vessa::IOHandler::InitializeAndReadEntry);
            }
        }
    }
}

TEST_F(SectorTable, ATableLargerThanTheStoredBytesIsRefusedBeforeItIsAllocated) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    writer.AddFile(SectorFile("small", Pattern(3 * kSector)));
    FixtureArchive archive(writer, m_dir);
    // A file size of a million sectors over 20 stored bytes.
    FileOptions options;
    // A million sectors need at least 1000001 entries of 4 bytes, about 4 MB of table, which 20
    // stored bytes cannot hold. The sizes alone are enough to refuse it.
    options.m_fileSize = int64_t(kSector) * 1000000;
    options.m_storedSize = 20;
    options.m_tableArea = false;
    ArchivedFile file(archive, 0, "small", options);
    Bytes out;
    EXPECT_FALSE(file.Read(0, 100, &out));
    EXPECT_TRUE(ChainHas(ARCFILE_ERROR_FILE_IO_ERROR, "fail to validate")) << ErrorText();
    // A null table shows that the refusal came before the buffer was allocated.
    EXPECT_EQ(file.Sector()->Table(), nullptr);
}

TEST_F(SectorTable, SizesOutsideTheSectorArithmeticAreRefused) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    writer.AddFile(SectorFile("big", Pattern(3 * kSector)));
    writer.AddFile(SectorFile("unit", Pattern(3 * kSector), Flags::kCompressed | Flags::kSingleUnit));
    FixtureArchive archive(writer, m_dir);
    struct Case {
        uint32_t block;
        int64_t fileSize;
        int64_t storedSize;
    };
    // Each large size has 32 zero low bits. Cut to 32 bits it would turn into 0 and look like an
    // empty file, so the check has to be made on the full 64-bit value. Both sector files and
    // single units are covered.
    for (const Case& c : {Case{0, int64_t(1) << 32, -1}, Case{0, -1, int64_t(1) << 33},
                          Case{1, int64_t(1) << 32, -1}, Case{1, -1, int64_t(5) << 32}}) {
        SCOPED_TRACE(testing::Message() << c.block << " " << c.fileSize << " " << c.storedSize);
        ClearErrors();
        FileOptions options;
        options.m_fileSize = c.fileSize;
        options.m_storedSize = c.storedSize;
        options.m_tableArea = false;
        ArchivedFile file(archive, c.block, c.block ? "unit" : "big", options);
        Bytes out;
        EXPECT_FALSE(file.Read(0, 100, &out));
        EXPECT_TRUE(ChainHas(ARCFILE_ERROR_FILE_IO_ERROR, "sizes do not fit sectors")) << ErrorText();
        uint64_t offset = 100;
        uint32_t amount = 10;
        // The address lookup uses the same sector arithmetic, so it must refuse these sizes too.
        EXPECT_FALSE(file.Handler()->GetPhysicalAddressSpan(&offset, &amount, false));
    }

    // A sector size of 0 divides nothing.
    archive.Archive()->m_sectorSize = 0;
    ClearErrors();
    ArchivedFile zero(archive, 0, "big");
    Bytes out;
    EXPECT_FALSE(zero.Read(5, 100, &out));
    EXPECT_TRUE(ChainHas(ARCFILE_ERROR_FILE_IO_ERROR, "sizes do not fit sectors")) << ErrorText();
}

TEST_F(SectorTable, HostileChecksumTablesAreRefused) {
    struct Case {
        const char* what;
        TableEdit edit;
        int32_t code;
        const char* text;
    };
    // With six sectors, the checksum table lies between entries 6 and 7 and holds at most 6 * 4 =
    // 24 bytes. The edits make it 25 bytes, then one byte less than nothing, then 4 bytes. The
    // last passes the range check and fails only when it does not decompress to 24 bytes, hence
    // the other code.
    const std::vector<Case> cases = {
        {"longer than n words", [](auto& t, auto&) { t[7] = t[6] + 6 * 4 + 1; }, ARCFILE_ERROR_FILE_IO_ERROR,
         "fail to validate checksum"},
        {"ending before it starts", [](auto& t, auto&) { t[7] = t[6] - 1; }, ARCFILE_ERROR_FILE_IO_ERROR,
         "fail to validate checksum"},
        {"not decompressing to n words", [](auto& t, auto&) { t[7] = t[6] + 4; }, ARCFILE_ERROR_FILE_INVALID,
         "fail to decompress checksum"},
    };
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    for (size_t i = 0; i < cases.size(); ++i) {
        FixtureFile file = SectorFile("sum" + std::to_string(i), Pattern(6 * kSector - 20));
        file.m_sectors.m_checksums = FixtureChecksums::kEverySector;
        file.m_sectors.m_editTable = cases[i].edit;
        writer.AddFile(file);
    }
    FixtureArchive archive(writer, m_dir);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        ClearErrors();
        // The handler belongs to the fixture and lives through all the cases, so its count starts
        // again for each file.
        m_handler.m_readChecksum = 0;
        ArchivedFile file(archive, uint32_t(i), "sum" + std::to_string(i), Recorded());
        Bytes out;
        EXPECT_FALSE(file.Read(0, 100, &out));
        EXPECT_TRUE(ChainHas(cases[i].code, cases[i].text)) << ErrorText();
        // One failed load is reported once.
        EXPECT_EQ(m_handler.m_readChecksum, 1);
        EXPECT_EQ(file.Sector()->Checksums(), nullptr);
        // A bad checksum table fails the whole load. The file is not read on without checksums, as
        // one with no checksum entry would be.
        EXPECT_FALSE(file.Sector()->TablesLoaded());
    }

    // A checksum table that ends past the file's stored bytes.
    ClearErrors();
    FileOptions shorter;
    // The stored size now ends 10 bytes after the last sector. The sectors still fit, so it is the
    // checksum table that is refused.
    shorter.m_storedSize = archive.Layout().m_sectorTables[0][6] + 10;
    ArchivedFile file(archive, 0, "sum0", shorter);
    Bytes out;
    EXPECT_FALSE(file.Read(0, 100, &out));
    EXPECT_TRUE(ChainHas(ARCFILE_ERROR_FILE_IO_ERROR, "fail to validate checksum")) << ErrorText();
}

TEST_F(SectorTable, AFailedLoadIsRetriedByTheNextRead) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    const Bytes data = Pattern(4 * kSector);
    writer.AddFile(SectorFile("retry", data, Flags::kCompressed | Flags::kEnciphered));
    FixtureArchive archive(writer, m_dir);
    const uint64_t at = archive.FileOffsetOf(0);
    // The first 8 stored bytes are the first two table entries. They are kept before the patch
    // because the same bytes must be put back for the second read.
    const Bytes good = archive.ReadBack(at, 8);
    archive.Patch(at, Bytes(8, 0));
    ArchivedFile file(archive, 0, "retry");
    Bytes out;
    EXPECT_FALSE(file.Read(0, 100, &out));
    EXPECT_EQ(file.Record()->m_readEntry, &System_Vessa::IOHandler::InitializeAndReadEntry);
    EXPECT_TRUE(
        ChainHas(ARCFILE_ERROR_INVALID_PARAMETER, "InitializeAndRead - fail to repair offset 0 amount 100"));
    archive.Patch(at, good);
    // The same open file is read again, so this shows that the failed load left nothing behind
    // that blocks a new one.
    ASSERT_TRUE(file.Read(0, uint32_t(data.size()), &out)) << ErrorText();
    EXPECT_EQ(out, data);
    // The successful load moves the record to the entry that skips table loading.
    EXPECT_EQ(file.Record()->m_readEntry, &System_Vessa::IOHandler::ReadDataEntry);
}

TEST_F(SectorTable, AFailedSectorLeavesZerosAndIsReportedToTheErrorHandler) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    const Bytes data = Pattern(5 * kSector);
    FixtureFile file = SectorFile("sectors", data, Flags::kCompressed | Flags::kEnciphered);
    file.m_sectors.m_checksums = FixtureChecksums::kEverySector;
    writer.AddFile(file);
    FixtureArchive archive(writer, m_dir);
    const std::vector<uint32_t>& table = archive.Layout().m_sectorTables[0];
    // One flipped byte in sectors 1 and 3: their checksums no longer match.
    for (uint32_t sector : {1u, 3u}) {
        Bytes byte = archive.ReadBack(archive.FileOffsetOf(0) + table[sector] + 2, 1);
        // Flipping a bit changes the byte whatever it was, while a fixed value might happen to
        // equal it.
        byte[0] ^= 0x40;
        archive.Patch(archive.FileOffsetOf(0) + table[sector] + 2, byte);
    }

    {
        ArchivedFile reader(archive, 0, "sectors", Recorded());
        // The filler differs from 0, so zeros found afterwards were written by the read.
        Bytes out(data.size(), 0xCC);
        uint32_t got = 0;
        // Sector 0 is intact, yet its bytes must not be delivered either: the request fails as a
        // whole.
        EXPECT_FALSE(reader.ReadInto(0, uint32_t(data.size()), out.data(), &got));
        EXPECT_EQ(out, Bytes(data.size(), 0));  // nothing half-decoded, nothing stored, nothing stale
        // Sector 3 is bad too but is not reached, since the handler refused to go on after sector
        // 1.
        EXPECT_EQ(m_handler.m_badSectors, std::vector<uint32_t>{1});
        EXPECT_EQ(m_handler.m_nonStreamable, 1);
        EXPECT_TRUE(ChainHas(ARCFILE_ERROR_FILE_INVALID, "ProcessSectors - transform error 1,"));
        EXPECT_TRUE(ChainHas(ARCFILE_ERROR_INVALID_PARAMETER, "ReadData - fail to repair non-streamed file"));
    }

    // A handler that collects bad sectors lets the read finish; the bad
    // sectors read as zeros, the others as written.
    m_handler.m_badSectors.clear();
    m_handler.m_letSectorsThrough = true;
    for (const auto& [offset, amount] :
         std::vector<std::pair<uint32_t, uint32_t>>{{0, 5 * kSector}, {700, 1500}}) {
        m_handler.m_badSectors.clear();
        // A new reader for each range starts without a cached sector, so the bad ones are decoded
        // and reported again.
        ArchivedFile reader(archive, 0, "sectors", Recorded());
        Bytes out;
        ASSERT_TRUE(reader.Read(offset, amount, &out)) << ErrorText();
        Bytes expected(data.begin() + offset, data.begin() + offset + amount);
        for (uint32_t sector : {1u, 3u}) {
            // Only the part of a bad sector inside the range is zeroed. For offset 700 and 1500
            // bytes, sector 1 covers file bytes 700 to 1023, output 0 to 323, and sector 3 covers
            // 1536 to 2047, output 836 to 1347.
            for (uint32_t i = sector * kSector; i < (sector + 1) * kSector; ++i) {
                if (i >= offset && i < offset + amount) {
                    expected[i - offset] = 0;
                }
            }
        }
        EXPECT_EQ(out, expected);
        EXPECT_EQ(m_handler.m_badSectors, (std::vector<uint32_t>{1, 3}));
    }
}

TEST_F(SectorTable, MutatedSectorFilesNeverReadOutOfBounds) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    std::vector<Bytes> datas;
    const std::vector<std::vector<FixtureMethod>> methods = {
        {FixtureMethod::kZlib, FixtureMethod::kPlain, FixtureMethod::kSparse},
        {FixtureMethod::kBzip2, FixtureMethod::kLzma},
        {FixtureMethod::kSparseZlib, FixtureMethod::kSparseBzip2, FixtureMethod::kImplode}};
    for (size_t i = 0; i < methods.size(); ++i) {
        // The sizes are 1536, 1613 and 1690 bytes, so one file ends on a full sector and the
        // others on a short one.
        datas.push_back(Pattern(3 * kSector + 77 * i, uint32_t(i)));
        FixtureFile file = SectorFile("m" + std::to_string(i), datas.back(),
                                      Flags::kCompressed | (i == 1 ? Flags::kEnciphered : 0));
        file.m_sectors.m_methods = methods[i];
        file.m_sectors.m_checksums = i == 2 ? FixtureChecksums::kEverySector : FixtureChecksums::kByMethod;
        writer.AddFile(file);
    }
    datas.push_back(Pattern(2 * kSector + 5, 9));
    writer.AddFile(
        SectorFile("imploded", datas.back(), Flags::kImploded | Flags::kEnciphered | Flags::kAdjustedKey));
    FixtureArchive archive(writer, m_dir);
    // With bad sectors let through, decoding carries on after the first failure and more spoiled
    // input reaches the coders.
    m_handler.m_letSectorsThrough = true;
    // The fixed seed makes a failing round come back on the next run, and the block and round in
    // the message lead to it.
    std::mt19937 random(1234);
    for (uint32_t block = 0; block < datas.size(); ++block) {
        const uint64_t start = archive.FileOffsetOf(block);
        const uint32_t stored = archive.Layout().m_blockTable[block].m_storedSize;
        const Bytes original = archive.ReadBack(start, stored);
        for (int round = 0; round < 150; ++round) {
            // Every round starts from the intact bytes, so damage does not add up over rounds and
            // most of the file stays meaningful.
            Bytes spoiled = original;
            const int flips = 1 + int(random() % 4);
            for (int f = 0; f < flips; ++f) {
                // Mostly the table, sometimes anywhere.
                const size_t at = random() % 3 ? random() % std::min<size_t>(40, stored) : random() % stored;
                spoiled[at] = uint8_t(random());
            }
            archive.Patch(start, spoiled);
            ArchivedFile file(archive, block, block == 3 ? "imploded" : "m" + std::to_string(block),
                              Recorded());
            const uint32_t offset = uint32_t(random() % datas[block].size());
            // The amount can be 0 and can reach past the end of the file, so clamping is tested
            // along with the damage.
            const uint32_t amount = uint32_t(random() % (datas[block].size() + 10));
            // The 64 extra bytes are a guard zone. The handler is never told of them, so a changed
            // one means a write past the request.
            Bytes out(amount + 64, 0xCC);
            uint32_t got = 0;
            if (!file.ReadInto(offset, amount, out.data(), &got)) {
                // A refused table leaves the buffer alone; a failed read of
                // sectors leaves zeros.
                const uint32_t clamped = uint32_t(std::min<uint64_t>(amount, datas[block].size() - offset));
                // The first byte tells which of the two outcomes happened, and the loop then
                // demands it of every byte. A buffer that is partly zeroed or partly decoded
                // fails.
                const uint8_t fill = clamped ? out[0] : 0;
                ASSERT_TRUE(fill == 0 || fill == 0xCC);
                for (uint32_t i = 0; i < clamped; ++i) {
                    ASSERT_EQ(out[i], fill) << "block " << block << " round " << round << " byte " << i;
                }
            }
            // This holds for reads that succeed as well. It starts at the requested amount, not at
            // the clamped one.
            for (size_t i = amount; i < out.size(); ++i) {
                ASSERT_EQ(out[i], 0xCC) << "written past the request";
            }
            // Keeps the error chain from growing over the 4 * 150 rounds.
            ClearErrors();
        }
        archive.Patch(start, original);
    }
}

}  // namespace
