// The attribute layer over a file in memory: digests computed from the
// hashed prefix, the catch-up of reads that skip ahead, the signature check
// with its retry and its report, and partial states kept across opens.
#include "archive/filelayers/AttributeLayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "core/error/ErrorState.h"
#include "core/hash/Checksums.h"
#include "core/hash/MD5.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "core/memory/Buffers.h"
#include "core/string/Copy.h"

namespace {

using namespace System_Vessa;
using Bytes = std::vector<uint8_t>;

// The i / 7 term keeps the bytes from repeating every 256: index 0 gives 0 and index 256 gives 36.
// A byte depends only on its index, so Pattern(999) is the beginning of Pattern(1000).
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 131 + i / 7) & 0xFF);
    }
    return bytes;
}

Korvanta::Hash::MD5Value MD5Of(const Bytes& bytes) {
    return Korvanta::Hash::MD5DigestValue(bytes.data(), bytes.size());
}

// Copies the raw bytes of the entry's digest into a value that can be compared with ==.
Korvanta::Hash::MD5Value BlockMD5(const BlockEntry& entry) {
    Korvanta::Hash::MD5Value value;
    std::memcpy(value.data(), entry.m_md5, value.size());
    return value;
}

// Tells whether a digest is still unset, which works because the tests start from
// value-initialised block entries.
bool IsZero(const Korvanta::Hash::MD5Value& value) {
    return value == Korvanta::Hash::MD5Value{};
}

// The signature the tests' signature map answers for every name.
Korvanta::Hash::MD5Value g_signature;
// Ignores the archive and the name, so a test picks the answer by setting g_signature before it
// opens the file.
bool LookUpSignature(ArchiveRecord*, const char*, uint8_t signature[16]) {
    std::memcpy(signature, g_signature.data(), 16);
    return true;
}

// Collects the file name and text of each mismatch report; SetUp empties it, so counts refer to
// one test.
std::vector<std::pair<std::string, std::string>> g_reports;
void Report(const char* fileName, const char* report) {
    g_reports.emplace_back(fileName, report);
}

// An archive record (without a slot: the layer only needs its fields) whose
// block 0 is the file, and that file in memory under the attribute layer.
class AttributeLayerTest : public ::testing::Test {
protected:
    // Installs the hooks the layer calls out to. The attribute state switch is not set here, so
    // tests of signatures turn it on themselves.
    void SetUp() override {
        m_archive = AllocateArchiveRecord();
        ASSERT_NE(m_archive, nullptr);
        Korvanta::String::Copy(m_archive->m_name, "base.vsa", sizeof m_archive->m_name);
        // The file under test uses block index 1, so the table needs at least two entries.
        m_archive->m_blocks.resize(2);
        g_reports.clear();
        SetMismatchReporter(Report);
        RegisterSignatureLookup(LookUpSignature);
        Korvanta::File::SetErrorChain(nullptr);
    }

    // The file is closed first, because its record points to the archive and closing may still
    // save a digest state there. The hooks are global and are cleared so that nothing carries over
    // into the next test.
    void TearDown() override {
        CloseFile();
        FreeArchiveRecord(m_archive);
        SetMismatchReporter(nullptr);
        SetAttributeStateSwitch(nullptr);
        RegisterSignatureLookup(nullptr);
        RegisterPatchBaseLookup(nullptr);
        Korvanta::File::SetErrorChain(nullptr);
    }

    // Closes the previous file before refilling m_content, which the open file reads from. The
    // signature argument goes only into the entry used for the open; the archive's stored entry is
    // left alone, so tests that watch its flag set it themselves.
    void OpenFile(const Bytes& content, uint32_t checksumFlags, uint32_t openFlags = 0,
                  uint8_t signature = 0) {
        CloseFile();
        m_archive->m_checksumFlags = checksumFlags;
        m_content.SetSize(content.size());
        std::memcpy(m_content.Data(), content.data(), content.size());
        m_entry = BlockEntry{};
        m_entry.m_fileSize = content.size();
        m_entry.m_storedSize = content.size();
        m_entry.m_signatureFlag = signature;
        FileRecord* record = FileRecord::Allocate("dir\\file.bin", 0);
        ASSERT_NE(record, nullptr);
        record->m_archive = m_archive;
        record->m_block = m_entry;
        record->m_blockIndex = 1;
        IORequest request{};
        request.m_buffer = &m_content;
        request.m_mode = openFlags;
        request.m_blockEntry = &m_entry;
        ASSERT_TRUE(OpenRecordHandle(record, kLayerMemory | kLayerAttribute, &request, &m_file));
    }

    void CloseFile() {
        HArcFile::Release(m_file);
        m_file = nullptr;
    }

    // Returns false on failure and leaves out untouched. On success out holds just the bytes
    // delivered, which may be fewer than asked for.
    bool Read(uint64_t offset, uint32_t amount, Bytes* out = nullptr) {
        Bytes buffer(amount);
        uint32_t got = 0;
        if (!HArcFile::Read(m_file, buffer.data(), offset, amount, &got)) {
            return false;
        }
        buffer.resize(got);
        if (out != nullptr) {
            *out = buffer;
        }
        return true;
    }

    bool Write(uint64_t offset, const Bytes& data, size_t from, size_t length) {
        return HArcFile::Write(m_file, data.data() + from, offset, static_cast<uint32_t>(length));
    }

    AttributeState* State() const { return m_file->m_record->m_attributeState; }
    // The archive's own entry, where finished digests arrive, as opposed to m_entry, which only
    // describes the file to the open.
    const BlockEntry& Stored() const { return m_archive->m_blocks[1]; }

    ArchiveRecord* m_archive = nullptr;
    Korvanta::Util::HeapBuffer m_content;
    BlockEntry m_entry{};
    HArcFile* m_file = nullptr;
};

// Bit 1 of the checksum flags asks for the CRC and bit 4 for the MD5, so 5 stores both and 0
// stores neither.
TEST_F(AttributeLayerTest, WritesFrontToBackStoreTheDigestsTheArchiveKeeps) {
    const Bytes data = Pattern(5000);
    struct Case {
        uint32_t checksumFlags;
        bool crc;
        bool md5;
    };
    for (const Case c :
         {Case{5, true, true}, Case{1, true, false}, Case{4, false, true}, Case{0, false, false}}) {
        // Clears digests left by the previous case, which would otherwise hide a digest that was
        // not stored or look like one that should be absent.
        m_archive->m_blocks[1] = BlockEntry{};
        OpenFile(Bytes(data.size()), c.checksumFlags);
        // Six writes of 777 bytes and a last one of 338 cover the 5000 bytes without gaps, so the
        // digest completes with the last write.
        for (size_t at = 0; at < data.size(); at += 777) {
            ASSERT_TRUE(Write(at, data, at, std::min<size_t>(777, data.size() - at)));
        }
        EXPECT_EQ(Stored().m_crc32, c.crc ? Korvanta::Hash::CRC32(data.data(), data.size()) : 0u)
            << c.checksumFlags;
        EXPECT_EQ(BlockMD5(Stored()), c.md5 ? MD5Of(data) : Korvanta::Hash::MD5Value{}) << c.checksumFlags;
    }
}

// The digest runs over a growing prefix. Bytes below its end are not hashed again, so a write that
// overlaps it adds only what lies beyond.
TEST_F(AttributeLayerTest, RewritingThePrefixChangesNothingAndOnlyTheExtendingPartCounts) {
    const Bytes data = Pattern(3000);
    OpenFile(Bytes(data.size()), 4);
    ASSERT_TRUE(Write(0, data, 0, 2000));
    ASSERT_TRUE(Write(500, data, 500, 1000));  // ends inside the prefix
    EXPECT_EQ(State()->m_hashedLength, 2000);
    // Covers 1500 to 3000 with the prefix at 2000, so only the last 1000 bytes are added.
    ASSERT_TRUE(Write(1500, data, 1500, 1500));  // overlaps it and completes the file
    EXPECT_EQ(BlockMD5(Stored()), MD5Of(data));
}

// A gap before a read is filled in when it is small enough; otherwise the prefix stays put and can
// be continued later from where it stopped.
TEST_F(AttributeLayerTest, ReadsThatSkipALittleCatchUpAndLargeSkipsLeaveThePrefix) {
    const Bytes data = Pattern(20000);
    OpenFile(data, 4);
    ASSERT_TRUE(Read(0, 100));
    ASSERT_TRUE(Read(1100, 100));  // a gap of 1000: read and hashed beneath
    EXPECT_EQ(State()->m_hashedLength, 1200);
    // The gap runs from 1200 to 6000. A tenth of the 20000-byte file is 2000, so 4800 exceeds both
    // limits.
    ASSERT_TRUE(Read(6000, 100));  // a gap of 4800: above 1024 and a tenth of the file
    EXPECT_EQ(State()->m_hashedLength, 1200);
    ASSERT_TRUE(Read(10000, 10000));  // the end, but not the prefix's end: nothing completes
    EXPECT_EQ(State()->m_hashedLength, 1200);
    EXPECT_TRUE(IsZero(BlockMD5(Stored())));
    ASSERT_TRUE(Read(1200, 18800));
    EXPECT_EQ(BlockMD5(Stored()), MD5Of(data));
}

TEST_F(AttributeLayerTest, ACatchUpOfMoreThanOnePieceIsAllowedWithinATenthOfTheFile) {
    const Bytes data = Pattern(40000);
    OpenFile(data, 4);
    ASSERT_TRUE(Read(0, 10));
    // Set by hand so that the check below can tell whether the catch-up changed it.
    m_file->m_record->m_position = 0;
    // The gap of 2990 bytes splits into pieces of 1024, 1024 and 942.
    ASSERT_TRUE(Read(3000, 10));  // 2990 > 1024 but below 4000: caught up in three pieces
    EXPECT_EQ(State()->m_hashedLength, 3010);
    EXPECT_EQ(m_file->m_record->m_position, 0);  // the catch-up leaves the record's position alone
    ASSERT_TRUE(Read(3010, 40000 - 3010));
    EXPECT_EQ(BlockMD5(Stored()), MD5Of(data));
}

// When the digest of the whole file equals the signature, the read succeeds and the flag in the
// archive's entry is cleared.
TEST_F(AttributeLayerTest, ASignedFileThatMatchesReadsAndLosesItsSignatureFlag) {
    const Bytes data = Pattern(4096);
    g_signature = MD5Of(data);
    // Any non-null pointer turns the switch on; the fixture's own address serves as one.
    SetAttributeStateSwitch(this);
    m_archive->m_blocks[1].m_signatureFlag = 1;
    OpenFile(data, 5, 0, 1);
    EXPECT_EQ(State()->m_finish, CheckSignature);
    Bytes read;
    ASSERT_TRUE(Read(0, 4096, &read));
    EXPECT_EQ(read, data);
    EXPECT_EQ(m_archive->m_blocks[1].m_signatureFlag, 0);
    EXPECT_TRUE(g_reports.empty());
}

// The first mismatch of a file read in one go only fails the read and resets the digest, leaving
// room for a repair and a second try. Once the record is marked as repaired, the next mismatch is
// reported and the signature flag is cleared.
TEST_F(AttributeLayerTest, AMismatchReadWholeFailsOnceSilentlyThenIsReportedAfterARepair) {
    const Bytes data = Pattern(1000);
    // The digest of a file one byte shorter, so it cannot match the content.
    g_signature = MD5Of(Pattern(999));
    SetAttributeStateSwitch(this);
    m_archive->m_blocks[1].m_signatureFlag = 1;
    OpenFile(data, 0, 0, 1);

    EXPECT_FALSE(Read(0, 1000));
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(State()->m_hashedLength, 0);  // started over for the retry
    EXPECT_EQ(m_archive->m_blocks[1].m_signatureFlag, 1);

    // Stands in for a repair. The content stays wrong, so the second read fails as well.
    m_file->m_record->m_repaired = 1;
    EXPECT_FALSE(Read(0, 1000));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].first, "dir\\file.bin");
    std::string hex;
    char digit[3];
    for (uint8_t byte : MD5Of(data)) {
        std::snprintf(digit, sizeof digit, "%02X", byte);
        hex += digit;
    }
    EXPECT_EQ(g_reports[0].second, hex + " 1000 0\nbase.vsa\n");
    EXPECT_EQ(m_archive->m_blocks[1].m_signatureFlag, 0);
}

// The digest is built from two reads here, so the mismatch gets no silent first failure: the read
// that completes it fails and reports.
TEST_F(AttributeLayerTest, AMismatchAfterSeveralReadsIsReportedAtOnce) {
    const Bytes data = Pattern(1000);
    g_signature = MD5Of(Pattern(999));
    SetAttributeStateSwitch(this);
    OpenFile(data, 0, 0, 1);
    ASSERT_TRUE(Read(0, 600));
    EXPECT_FALSE(Read(600, 400));
    EXPECT_EQ(g_reports.size(), 1u);
}

// The report follows the chain of patch bases; a link without a base ends it.
const FileRecord* g_base = nullptr;
// Names g_base as the base of any other record. Asked about g_base itself it still returns true
// but gives no base, which ends the chain as a broken link.
bool PatchBaseOf(const FileRecord* record, const FileRecord** base) {
    if (record == g_base) {
        *base = nullptr;  // the base is itself patched, but its own base is gone
        return true;
    }
    *base = g_base;
    return true;
}

// The report has one line per link: the archive name for the opened file, a fixed text for a base
// outside any archive, and another where a base is missing.
TEST_F(AttributeLayerTest, TheReportNamesEveryBaseOfThePatchChain) {
    FileRecord* base = FileRecord::Allocate("base.bin", 0);
    ASSERT_NE(base, nullptr);
    g_base = base;  // no archive: a file outside any archive
    RegisterPatchBaseLookup(PatchBaseOf);
    const Bytes data = Pattern(100);
    g_signature = {};
    SetAttributeStateSwitch(this);
    OpenFile(data, 0, 0, 1);
    // Marks the record as repaired so that the first mismatch already produces the report.
    m_file->m_record->m_repaired = 1;
    EXPECT_FALSE(Read(0, 100));
    ASSERT_EQ(g_reports.size(), 1u);
    const std::string& report = g_reports[0].second;
    // Skips the 32 hex digits of the digest, which the mismatch test above already checks.
    EXPECT_EQ(report.substr(32), " 100 0\nbase.vsa\n<<Direct File>>\n<<Broken Delta File Found>>\n");
    FileRecord::Free(base);
}

// Closing a partly hashed file stores its state in the archive under the block index. The next
// open takes it out of the list again and goes on from there, so the two opens together check the
// whole file.
TEST_F(AttributeLayerTest, APartlyReadSignedFileContinuesWhereTheLastOpenStopped) {
    const Bytes data = Pattern(3000);
    g_signature = MD5Of(data);
    SetAttributeStateSwitch(this);
    m_archive->m_blocks[1].m_signatureFlag = 1;
    OpenFile(data, 0, 0, 1);
    ASSERT_TRUE(Read(0, 1000));
    CloseFile();
    ASSERT_EQ(m_archive->m_digestStates.size(), 1u);
    EXPECT_EQ(m_archive->m_digestStates[0].m_blockIndex, 1);

    OpenFile(data, 0, 0, 1);
    EXPECT_TRUE(m_archive->m_digestStates.empty());
    EXPECT_EQ(State()->m_hashedLength, 1000);
    ASSERT_TRUE(Read(1000, 2000));  // completes the digest begun by the first open
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(m_archive->m_blocks[1].m_signatureFlag, 0);
}

// Shows two ways to leave the layer inert for a signed file: a read-write open and the switch
// being off. With no update function set, reads succeed whatever the signature says, and closing
// halfway saves no state.
TEST_F(AttributeLayerTest, ReadWriteOpensAndTheSwitchOffNeverCheckSignatures) {
    const Bytes data = Pattern(500);
    g_signature = {};
    SetAttributeStateSwitch(this);
    OpenFile(data, 0, kOpenFileReadWrite, 1);
    EXPECT_EQ(State()->m_update, nullptr);  // no checksums kept: inert
    ASSERT_TRUE(Read(0, 500));
    SetAttributeStateSwitch(nullptr);
    OpenFile(data, 0, 0, 1);
    EXPECT_EQ(State()->m_update, nullptr);
    ASSERT_TRUE(Read(0, 250));
    CloseFile();
    EXPECT_TRUE(m_archive->m_digestStates.empty());
    EXPECT_TRUE(g_reports.empty());
}

// The digest completes when the prefix reaches the file size, so a size change must reach the
// state. Here the file grows from 100 to 2000 bytes, and the CRC must cover all 2000.
TEST_F(AttributeLayerTest, SetSizeMovesWhereTheDigestsComplete) {
    const Bytes data = Pattern(2000);
    OpenFile(Bytes(100), 1);
    ASSERT_TRUE(HArcFile::SetSize(m_file, 2000));
    EXPECT_EQ(State()->m_fileSize, 2000);
    ASSERT_TRUE(Write(0, data, 0, 2000));
    EXPECT_EQ(Stored().m_crc32, Korvanta::Hash::CRC32(data.data(), data.size()));
}

}  // namespace
