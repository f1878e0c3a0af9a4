// The verified-write layer over a real file: which writes it takes, the
// read-back check, the size it tracks, and its checksum table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/file/File.h"
#include "core/hash/Checksums.h"
#include "core/iolayers/CoreLayers.h"
#include "core/iolayers/IOAlignUnit.h"
#include "core/iolayers/VerificationTable.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "tests/core/file/PosixTestSupport.h"
#include "tests/core/iostack/IOStackTestSupport.h"
#include "tests/support/TempDir.h"

using namespace System_Vessa;
using Bytes = std::vector<uint8_t>;
namespace File = Korvanta::File;

namespace {

// Writes through the verified-write layer to a temporary file of 2 MiB + 500 bytes and checks what
// reached the disk. The layer works in units of 1 MiB, so the file is units 0 and 1 plus a
// 500-byte tail in unit 2. After a write the tests look up the unit's checksum in the record's
// verification state, while the record is still open. The last test drives the checksum table
// alone, without a file.
constexpr int64_t kMiB = 1048576;

// The same seed gives the same bytes; the tests use a different seed for each block, so old and
// new data can be told apart.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Flips the first byte of every read, between the file and the check.
bool CorruptingRead(const IOLayer* node, IORequest* request) {
    bool done = PassDown(node, request);
    if (done && request->m_count > 0) {
        // The flip follows the pass down, since the buffer is filled only then; XOR with 0xFF
        // changes any byte value, so the difference is certain.
        static_cast<uint8_t*>(request->m_buffer)[0] ^= 0xFF;
    }
    return done;
}
const IOLayer kCorruptingLayer = MakeIOLayer(0x20000, {{kIORead, CorruptingRead}});

class VerifiedWrites : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = m_dir / "verified.bin";
        m_content = Pattern(static_cast<size_t>(2 * kMiB + 500), 1);
        KvTest::WriteText(m_path, std::string(m_content.begin(), m_content.end()));
    }
    // Layers are listed from the bottom up: the corrupting layer sits right beneath the verifying
    // one, so it alters the read-back while the write still reaches the file unchanged.
    std::unique_ptr<KvTest::StackedRecord> Open(bool corrupt = false) {
        IORequest open{};
        open.m_name = m_path.c_str();
        open.m_mode = File::kOpenRead | File::kOpenWrite | File::kOpenShare;
        if (corrupt) {
            return std::make_unique<KvTest::StackedRecord>(
                std::initializer_list<const IOLayer*>{&FileLayer::kTemplate, &BaseOffsetLayer::kTemplate,
                                                      &kCorruptingLayer, &VerifiedWriteLayer::kTemplate},
                open);
        }
        return std::make_unique<KvTest::StackedRecord>(
            std::initializer_list<const IOLayer*>{&FileLayer::kTemplate, &BaseOffsetLayer::kTemplate,
                                                  &VerifiedWriteLayer::kTemplate},
            open);
    }
    // Reads the file by its path, not through the record, so it shows what the stack really put
    // there.
    Bytes OnDisk() const {
        std::string text = KvTest::ReadText(m_path);
        return Bytes(text.begin(), text.end());
    }

    KvTest::TempDir m_dir;
    std::string m_path;
    // The expected file content; tests that compare the whole file apply their accepted writes to
    // it first.
    Bytes m_content;
};

TEST_F(VerifiedWrites, OnlyWholeUnitsOrTheFilesTailAreTaken) {
    auto record = Open();
    ASSERT_TRUE(record->Opened());
    EXPECT_EQ(record->GetSize(), 2 * kMiB + 500);
    EXPECT_FALSE(record->Write(100, Pattern(10, 2)));
    EXPECT_FALSE(record->Write(kMiB, Pattern(1000, 3)));  // in the middle, not a whole unit
    EXPECT_EQ(OnDisk(), m_content);

    Bytes tail = Pattern(1000, 4);
    ASSERT_TRUE(record->Write(2 * kMiB, tail));  // reaches past the end
    EXPECT_EQ(record->GetSize(), 2 * kMiB + 1000);
    Bytes unit = Pattern(static_cast<size_t>(kMiB), 5);
    ASSERT_TRUE(record->Write(0, unit));
    const VerificationState* state = record->Record()->m_verification;
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->m_table.IsPending(0));
    EXPECT_FALSE(state->m_table.IsPending(1));
    EXPECT_TRUE(state->m_table.IsPending(2));
    EXPECT_EQ(state->m_table.Entry(0), Korvanta::Hash::Adler32(unit.data(), unit.size()));
    EXPECT_EQ(state->m_table.Entry(2), Korvanta::Hash::Adler32(tail.data(), tail.size()));
    ASSERT_TRUE(record->Close());

    std::copy(unit.begin(), unit.end(), m_content.begin());
    // Unit 0 is replaced, unit 1 stays as it was, and the 1000-byte tail takes the place of the
    // old 500 bytes.
    m_content.resize(static_cast<size_t>(2 * kMiB));
    m_content.insert(m_content.end(), tail.begin(), tail.end());
    EXPECT_EQ(OnDisk(), m_content);
}

TEST_F(VerifiedWrites, AReadBackThatDiffersFailsTheWriteButTheDataStays) {
    auto record = Open(true);
    ASSERT_TRUE(record->Opened());
    Bytes unit = Pattern(static_cast<size_t>(kMiB), 6);
    EXPECT_FALSE(record->Write(kMiB, unit));
    // A failed check leaves no checksum pending, though the bytes are already on disk.
    EXPECT_FALSE(record->Record()->m_verification->m_table.IsPending(1));
    ASSERT_TRUE(record->Close());
    Bytes disk = OnDisk();
    EXPECT_EQ(Bytes(disk.begin() + kMiB, disk.begin() + 2 * kMiB), unit);
}

TEST_F(VerifiedWrites, SetSizeMovesTheTrackedSizeAndForgetsUnitsPastIt) {
    auto record = Open();
    ASSERT_TRUE(record->Write(0, Pattern(static_cast<size_t>(kMiB), 7)));
    ASSERT_TRUE(record->Write(kMiB, Pattern(static_cast<size_t>(kMiB), 8)));
    const VerificationState* state = record->Record()->m_verification;
    // Unit 1 starts at 1 MiB, so 10 of its bytes remain and its checksum stays; at exactly 1 MiB
    // nothing of it is left and it is dropped.
    ASSERT_TRUE(record->SetSize(kMiB + 10));
    EXPECT_EQ(record->GetSize(), kMiB + 10);
    EXPECT_TRUE(state->m_table.IsPending(0));
    EXPECT_TRUE(state->m_table.IsPending(1));  // it keeps bytes below the new size
    ASSERT_TRUE(record->SetSize(kMiB));
    EXPECT_FALSE(state->m_table.IsPending(1));
    EXPECT_EQ(state->m_table.Entry(1), 0u);
    EXPECT_EQ(OnDisk().size(), static_cast<size_t>(kMiB));
    // The same size again asks nothing beneath.
    EXPECT_TRUE(record->SetSize(kMiB));
    EXPECT_TRUE(record->Flush());
}

TEST_F(VerifiedWrites, BehindTheUnitCacheAnyWriteIsVerified) {
    HArcFile* handle = nullptr;
    ASSERT_TRUE(OpenFileHandle(m_path.c_str(), kCreatorVerified | kCreatorReadWrite, nullptr, &handle));
    Bytes small = Pattern(300, 9);
    ASSERT_TRUE(HArcFile::Write(handle, small.data(), 1000, 300));
    Bytes big = Pattern(static_cast<size_t>(kMiB + 177), 10);
    // Starts 400 bytes into unit 1 and ends at 2 MiB + 577, inside unit 2 and 77 bytes past the
    // old end.
    ASSERT_TRUE(HArcFile::Write(handle, big.data(), kMiB + 400, static_cast<uint32_t>(big.size())));
    EXPECT_EQ(HArcFile::GetSize(handle), 2 * kMiB + 577);
    ASSERT_TRUE(HArcFile::Flush(handle));
    // The table belongs to the record, so it is checked before the handle's release closes it.
    const VerificationTable& table = handle->m_record->m_verification->m_table;
    EXPECT_TRUE(table.IsPending(0) && table.IsPending(1) && table.IsPending(2));
    HArcFile::Release(handle);
    std::copy(small.begin(), small.end(), m_content.begin() + 1000);
    // The expected copy must grow first, or the next line would write past its end.
    m_content.resize(static_cast<size_t>(2 * kMiB + 577));
    std::copy(big.begin(), big.end(), m_content.begin() + kMiB + 400);
    EXPECT_EQ(OnDisk(), m_content);
}

TEST(VerificationTable, GrowsByDoublingAndFindsPendingUnits) {
    VerificationTable table;
    EXPECT_EQ(table.GroupCount(), 0u);
    EXPECT_EQ(table.Entry(5), 0u);
    // The numbers fit groups of 32 units: 3 / 32 = 0, 40 / 32 = 1, 100 / 32 = 3 and 300 / 32 = 9.
    ASSERT_TRUE(table.Record(3, 0x1111));
    EXPECT_EQ(table.GroupCount(), 1u);
    ASSERT_TRUE(table.Record(40, 0x2222));
    EXPECT_EQ(table.GroupCount(), 2u);
    ASSERT_TRUE(table.Record(100, 0x3333));  // group 3: 2 doubles to 4
    EXPECT_EQ(table.GroupCount(), 4u);
    ASSERT_TRUE(table.Record(300, 0x4444));  // group 9: 4, 8, 16
    EXPECT_EQ(table.GroupCount(), 16u);
    EXPECT_EQ(table.Entry(3), 0x1111u);
    EXPECT_EQ(table.Entry(40), 0x2222u);
    EXPECT_EQ(table.Entry(4), 0u);

    uint64_t unit = 0;
    ASSERT_TRUE(table.FindNextPending(&unit));
    EXPECT_EQ(unit, 3u);
    // The argument is both the start of the search and its result; when nothing is found it keeps
    // its value, as 301 does below.
    unit = 4;
    ASSERT_TRUE(table.FindNextPending(&unit));
    EXPECT_EQ(unit, 40u);
    unit = 301;
    EXPECT_FALSE(table.FindNextPending(&unit));
    EXPECT_EQ(unit, 301u);

    // Drops unit 40 itself and those above it, so a search from 4 finds nothing, while unit 3
    // stays.
    table.DropFrom(40);
    EXPECT_TRUE(table.IsPending(3));
    EXPECT_FALSE(table.IsPending(40));
    EXPECT_FALSE(table.IsPending(300));
    unit = 4;
    EXPECT_FALSE(table.FindNextPending(&unit));
}

}  // namespace
