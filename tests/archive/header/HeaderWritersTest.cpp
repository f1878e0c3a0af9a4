// The header writers: what each version writes, the stored sector shift and
// header MD5, a written header read back by the scan, and the layout of a
// new file with user data.
#include "archive/header/HeaderWriters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "archive/handles/ArchiveRecord.h"
#include "archive/header/OpenArchive.h"
#include "core/hash/MD5.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/header/ArchiveOpenSupport.h"

namespace HeaderTest {
namespace {

// Reads a little-endian number of up to 8 bytes: 0x2C, 0x01 with width 2 gives 0x2C + 0x100 = 300.
// at() throws when too few bytes were written, so a short header fails the test instead of being
// read past its end.
uint64_t Get(const Bytes& bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= uint64_t(bytes.at(offset + i)) << (8 * i);
    }
    return value;
}

// A record that writes into a memory file, without a slot.
struct WritingRecord {
    WritingRecord() {
        // The buffer starts empty, so its later size is the number of bytes written. EXPECT is
        // used because an ASSERT cannot return from a constructor.
        EXPECT_TRUE(m_buffer.SetSize(0));
        record = AllocateArchiveRecord();
        EXPECT_TRUE(System_Vessa::CreateMemoryFileHandle(&record->m_file, &m_buffer));
    }
    // The destructor's body runs before the members are destroyed, so the record is freed while
    // the buffer under its file still exists.
    ~WritingRecord() { FreeArchiveRecord(record); }
    Bytes Written() const { return Bytes(m_buffer.Data(), m_buffer.Data() + m_buffer.Size()); }

    Korvanta::Util::HeapBuffer m_buffer;
    ArchiveRecord* record = nullptr;
};

class HeaderWritersTest : public ArchiveTest {};

TEST_F(HeaderWritersTest, EachVersionWritesItsHeaderSize) {
    struct Case {
        uint16_t m_version;
        size_t m_size;
    };
    // Version 4 falls back to the 68-byte form; only version 3 gets the full 208 bytes with the
    // MD5.
    for (const Case c : {Case{0, 32}, Case{1, 44}, Case{2, 68}, Case{3, 208}, Case{4, 68}}) {
        SCOPED_TRACE(c.m_version);
        WritingRecord writing;
        ArchiveRecord* record = writing.record;
        record->m_header.m_formatVersion = c.m_version;
        // The value needs 33 bits. The 32-bit size at offset 8 must keep the low part, 0x23456789.
        record->m_header.m_archiveSize64 = 0x123456789ull;
        record->m_header.m_hashTablePosition = 0x40;
        // The shift at offset 14 comes from this field: 4096 / 512 = 8, so 3.
        record->m_sectorSize = 4096;
        ASSERT_TRUE(WriteArchiveHeader(record));
        const Bytes written = writing.Written();
        ASSERT_EQ(written.size(), c.m_size);
        EXPECT_EQ(Get(written, 0, 4), kArchiveHeaderMagic);
        EXPECT_EQ(Get(written, 4, 4), c.m_size);
        EXPECT_EQ(Get(written, 8, 4), 0x23456789u);
        EXPECT_EQ(Get(written, 12, 2), c.m_version);
        EXPECT_EQ(Get(written, 14, 2), 3u);
        EXPECT_EQ(Get(written, 16, 4), 0x40u);
        if (c.m_size == 208) {
            // The digest covers the 192 bytes before it and is stored right behind them, at 192 to
            // 207.
            const Korvanta::Hash::MD5Value md5 = Korvanta::Hash::MD5DigestValue(written.data(), 192);
            EXPECT_TRUE(std::equal(md5.begin(), md5.end(), written.begin() + 192));
        }
        EXPECT_EQ(uint32_t(record->m_header.m_magic), 0u) << "the record's own image stays as it was";
    }
}

TEST_F(HeaderWritersTest, SectorShiftIsTheLogOfSectorsOf512) {
    struct Case {
        uint32_t m_size;
        uint16_t m_shift;
    };
    // Sizes that are no power of two round down: 1000 counts as one sector of 512 and gives 0, and
    // 16385 gives 5 like 16384. A size of 0 also gives 0.
    for (const Case c : {Case{512, 0}, Case{1000, 0}, Case{1024, 1}, Case{4096, 3}, Case{16384, 5},
                         Case{16385, 5}, Case{0, 0}}) {
        EXPECT_EQ(SectorShiftForSize(c.m_size), c.m_shift) << c.m_size;
    }
}

TEST_F(HeaderWritersTest, WrittenHeaderIsFoundByTheScan) {
    KvTest::ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    writer.AddFile("a.txt", Bytes(50, 'a'));
    Bytes bytes = writer.Build();
    WritingRecord writing;
    {
        OpenedArchive original(bytes, 0);
        ASSERT_TRUE(original.Ok());
        writing.record->m_header = original.Record()->m_header;
    }
    // The new sector size is set in the record and not in the copied header, so the reopened
    // archive shows which of the two the writer uses: 16384 / 512 = 32 is stored as 5 and read
    // back as 512 << 5.
    writing.record->m_sectorSize = 16384;
    ASSERT_TRUE(WriteArchiveHeader(writing.record));
    const Bytes header = writing.Written();
    std::copy(header.begin(), header.end(), bytes.begin());
    OpenedArchive reopened(bytes, 0);
    ASSERT_TRUE(reopened.Ok());
    EXPECT_EQ(reopened.Record()->m_sectorSize, 16384u);
    // The first 14 bytes run from the tag to the version. The shift follows at offset 14 and is
    // left out, because the writer does not update it in the record's own header.
    EXPECT_EQ(std::memcmp(&reopened.Record()->m_header, &writing.record->m_header, 14), 0);
}

TEST_F(HeaderWritersTest, UserDataLayout) {
    struct Case {
        uint32_t m_size;
        int32_t m_rawChunk;
        bool m_ok;
        uint32_t m_storedSize;
        uint32_t m_base;
    };
    // With the 12-byte block header, 500 bytes end exactly at 512 and 501 need 1024. For 1000
    // bytes in chunks of 512, 1012 rounds up to 1024, which is 2 chunks and 2 * 16 = 32 bytes of
    // MD5s; 1032 + 12 then rounds up to 1536. With 300 the space is a single chunk and nothing is
    // added. With no data, 512 bytes in chunks of 100 make 6 begun chunks, so 96.
    const Case cases[] = {
        {300, 0, true, 300, 512},
        {500, 0, true, 500, 512},
        {501, 0, true, 501, 1024},
        {300, 100, false, 0, 0},
        {300, 511, false, 0, 0},
        // Room for one MD5 per raw chunk of the space before the archive.
        {1000, 512, true, 1032, 1536},
        {300, 512, true, 300, 512},
        {0, 100, true, 96, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m_size << " " << c.m_rawChunk);
        WritingRecord writing;
        ArchiveRecord* record = writing.record;
        record->m_rawChunkRequest = c.m_rawChunk;
        // The expected archive end is the base plus this header size, so it has to be set before
        // the call.
        record->m_header.m_headerSize = 44;
        ASSERT_EQ(WriteUserDataHeader(record, c.m_size), c.m_ok);
        if (!c.m_ok) {
            // A refused chunk size must be noticed before the first write, so the file stays
            // empty.
            EXPECT_TRUE(writing.Written().empty());
            continue;
        }
        EXPECT_EQ(record->m_userDataPosition, 12);
        // The record keeps the size that was asked for. The room added for MD5s appears only in
        // the stored size at offset 4.
        EXPECT_EQ(record->m_userDataSize, c.m_size);
        EXPECT_EQ(record->m_baseOffset, int64_t(c.m_base));
        EXPECT_EQ(record->m_archiveEnd, int64_t(c.m_base + 44));
        const Bytes written = writing.Written();
        // Only the block header is written. The user data and the space up to the base are not
        // filled by this call.
        ASSERT_EQ(written.size(), 12u);
        EXPECT_EQ(Get(written, 0, 4), kUserDataMagic);
        EXPECT_EQ(Get(written, 4, 4), c.m_storedSize);
        EXPECT_EQ(Get(written, 8, 4), c.m_base);
    }
}

}  // namespace
}  // namespace HeaderTest
