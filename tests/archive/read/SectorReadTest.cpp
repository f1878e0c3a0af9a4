// Reading sector-based files written by the fixture writer: every method,
// enciphered with and without key adjustment, imploded and single-unit
// files, checksum tables, reads at head, middle and tail over many sizes,
// and the one-sector cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive/sectors/SectorReadHandler.h"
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

// Writes archives whose files differ in size, method, cipher and checksums, opens each block
// through ArchivedFile and compares what is read with the data it was written from. Blocks are
// found by number, in the order of the AddFile calls, so the writing and reading loops of a test
// must run over the same list in the same order. Expected data is often not kept but made again by
// calling Pattern with the same arguments. The cache tests go further: they read, spoil stored
// bytes on disk and read again, so that success or failure shows whether the disk was used.
constexpr uint32_t kSector = 512;  // sector shift 0

// The range must lie inside the data. Nothing is clamped here, so callers cut the length to what
// is left before they call.
Bytes Slice(const Bytes& data, size_t offset, size_t length) {
    return Bytes(data.begin() + ptrdiff_t(offset), data.begin() + ptrdiff_t(offset + length));
}

FixtureFile SectorFile(const std::string& name, Bytes data, uint32_t flags,
                       std::vector<FixtureMethod> methods = {},
                       FixtureChecksums checksums = FixtureChecksums::kNone) {
    FixtureFile file;
    file.m_name = name;
    file.m_data = std::move(data);
    file.m_flags = flags;
    file.m_sectors.m_methods = std::move(methods);
    file.m_sectors.m_checksums = checksums;
    return file;
}

// Reads of every kind over a file: whole, each sector boundary neighbourhood,
// heads, middles and tails, and ranges crossing several sectors.
void ExpectReadsMatch(const ArchivedFile& file, const Bytes& data) {
    const uint64_t size = data.size();
    // The second range asks for 100 bytes more than the file has, which must succeed and be cut
    // short.
    std::vector<std::pair<uint64_t, uint32_t>> ranges = {{0, uint32_t(size)}, {0, uint32_t(size) + 100}};
    // The guard on size - 1 keeps an empty file from wrapping to a huge offset. The offset equal
    // to the size is wanted: a read there must succeed and give no bytes.
    for (uint64_t offset : {uint64_t(0), uint64_t(1), uint64_t(10), uint64_t(kSector - 1), uint64_t(kSector),
                            uint64_t(kSector + 1), size / 2, size > 0 ? size - 1 : 0, size}) {
        // 3 * 512 + 7 = 1543 bytes touch at least four sectors where the file is long enough, and
        // 100000 is more than any file used here holds.
        for (uint32_t amount : {1u, 10u, kSector - 1, kSector, kSector + 1, 3 * kSector + 7, 100000u}) {
            if (offset <= size) {
                ranges.emplace_back(offset, amount);
            }
        }
    }
    for (const auto& [offset, amount] : ranges) {
        SCOPED_TRACE(testing::Message() << "offset " << offset << " amount " << amount);
        Bytes out;
        // A failed ASSERT leaves only this helper, so the calling test carries on with its next
        // file.
        ASSERT_TRUE(file.Read(offset, amount, &out)) << ErrorText();
        // Offsets past the end were left out above, so the subtraction cannot wrap. For 513 bytes,
        // a read of 10 at offset 512 expects min(10, 1) = 1 byte.
        const size_t expected = size_t(std::min<uint64_t>(amount, size - offset));
        ASSERT_EQ(out.size(), expected);
        EXPECT_EQ(out, Slice(data, size_t(offset), expected));
    }
}

class SectorRead : public testing::Test {
protected:
    void SetUp() override { ClearErrors(); }
    KvTest::TempDir m_dir;
};

TEST_F(SectorRead, ReadsAtHeadMiddleAndTailOverManySizes) {
    // The sizes sit on, just below and just above sector edges, where the count of sectors or the
    // length of the last one changes.
    const std::vector<size_t> sizes = {1, 2, 511, 512, 513, 1023, 1024, 1025, 4096, 5000, 20000};
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    for (size_t i = 0; i < sizes.size(); ++i) {
        writer.AddFile(SectorFile("size" + std::to_string(i), Pattern(sizes[i], uint32_t(i)),
                                  Flags::kCompressed,
                                  {FixtureMethod::kZlib, FixtureMethod::kPlain, FixtureMethod::kSparse}));
    }
    FixtureArchive archive(writer, m_dir);
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        ArchivedFile file(archive, uint32_t(i), "size" + std::to_string(i));
        ASSERT_NE(file.Sector(), nullptr);
        // The size and the seed must be the ones given to the writer, or the regenerated data
        // would not match.
        ExpectReadsMatch(file, Pattern(sizes[i], uint32_t(i)));
        // The count rounds up: 512 bytes give 1 sector, 513 give 2 and 1025 give 3. The formula
        // needs a size of at least 1, which holds for the whole list.
        EXPECT_EQ(file.Sector()->SectorCount(), uint32_t((sizes[i] - 1) / kSector + 1));
    }
}

TEST_F(SectorRead, EveryMethodEnciphersAndChecksAsWritten) {
    const std::vector<FixtureMethod> methods = {FixtureMethod::kZlib,       FixtureMethod::kBzip2,
                                                FixtureMethod::kLzma,       FixtureMethod::kSparse,
                                                FixtureMethod::kSparseZlib, FixtureMethod::kSparseBzip2,
                                                FixtureMethod::kImplode,    FixtureMethod::kPlain};
    const std::vector<uint32_t> ciphers = {0, Flags::kEnciphered, Flags::kEnciphered | Flags::kAdjustedKey};
    const std::vector<FixtureChecksums> checksums = {FixtureChecksums::kNone, FixtureChecksums::kByMethod,
                                                     FixtureChecksums::kEverySector};
    struct Case {
        std::string name;
        Bytes data;
    };
    std::vector<Case> cases;
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    // Checksum kind varies fastest, then cipher, then method: 8 * 3 * 3 = 72 files. The checks on
    // the index further down decode this order, so the loops cannot be reordered alone.
    for (FixtureMethod method : methods) {
        for (uint32_t cipher : ciphers) {
            for (FixtureChecksums check : checksums) {
                const std::string name = "Data\\m" + std::to_string(int(method)) + "c" +
                                         std::to_string(cipher) + "k" + std::to_string(int(check)) + ".bin";
                // The length and seed come from the number of cases so far, so no two files hold
                // the same data. The shortest is 2600 bytes, long enough for the partial read
                // below.
                Bytes data = Pattern(2600 + cases.size() * 13, uint32_t(cases.size()));
                writer.AddFile(SectorFile(name, data, Flags::kCompressed | cipher, {method}, check));
                cases.push_back({name, std::move(data)});
            }
        }
    }
    FixtureArchive archive(writer, m_dir);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ArchivedFile file(archive, uint32_t(i), cases[i].name);
        Bytes out;
        ASSERT_TRUE(file.Read(0, uint32_t(cases[i].data.size()), &out)) << ErrorText();
        EXPECT_EQ(out, cases[i].data);
        // Bytes 700 to 2199 start inside sector 1 and end inside sector 4, so the read needs a
        // partial head, the whole sectors 2 and 3, and a partial tail.
        ASSERT_TRUE(file.Read(700, 1500, &out)) << ErrorText();
        EXPECT_EQ(out, Slice(cases[i].data, 700, 1500));
        // Every sector of every file was written by its method, so the coded
        // units really went through the coders.
        EXPECT_EQ(file.Sector()->IsEnciphered(), i % 9 >= 3);
        EXPECT_EQ(file.Sector()->Checksums() != nullptr, i % 3 != 0);
    }
}

TEST_F(SectorRead, ImplodedFilesExplodeInEveryModeAndStoreIncompressibleSectorsPlain) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(1);  // 1024-byte sectors
    struct Case {
        uint8_t mode;
        uint8_t bits;
        uint32_t cipher;
    };
    const std::vector<Case> cases = {{0, 4, 0},
                                     {0, 5, 0},
                                     {0, 6, Flags::kEnciphered},
                                     {1, 4, 0},
                                     {1, 6, Flags::kEnciphered | Flags::kAdjustedKey}};
    Bytes data = Pattern(5000, 7);
    Bytes noise(1024);
    // A fixed seed gives the same noise on every run, so whether the sector shrinks does not vary.
    std::mt19937 random(99);
    for (uint8_t& byte : noise) {
        byte = uint8_t(random());
    }
    // Inserting at 1024 lines the noise up with sector 1 exactly; shifted by a few bytes, it would
    // share its sector with data that does shrink. The file grows to 6024 bytes, six sectors.
    data.insert(data.begin() + 1024, noise.begin(), noise.end());  // sector 1 does not shrink
    for (size_t i = 0; i < cases.size(); ++i) {
        FixtureFile file = SectorFile("imploded" + std::to_string(i), data,
                                      Flags::kImploded | cases[i].cipher, {}, FixtureChecksums::kEverySector);
        file.m_sectors.m_implodeLiteralMode = cases[i].mode;
        file.m_sectors.m_implodeDictionaryBits = cases[i].bits;
        writer.AddFile(file);
    }
    FixtureFile unit = SectorFile("imploded-unit", Pattern(3000, 3), Flags::kImploded | Flags::kSingleUnit);
    writer.AddFile(unit);
    FixtureArchive archive(writer, m_dir);
    const std::vector<uint32_t>& table = archive.Layout().m_sectorTables[0];
    // Neighbouring table entries bracket one sector, so entries 1 and 2 give the stored length of
    // sector 1. A full 1024 bytes means that imploding saved nothing.
    EXPECT_EQ(table[2] - table[1], 1024u);  // the noise sector is stored as it is
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ArchivedFile file(archive, uint32_t(i), "imploded" + std::to_string(i));
        // The ranges are built from 512-byte steps although sectors here are 1024 bytes, so
        // offsets 511 to 513 fall in the middle of sector 0.
        ExpectReadsMatch(file, data);
    }
    // The single unit was added after all the cases, so its block number is the number of cases.
    ArchivedFile single(archive, uint32_t(cases.size()), "imploded-unit");
    ExpectReadsMatch(single, Pattern(3000, 3));
}

TEST_F(SectorRead, SingleUnitFilesReadWithoutATable) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    const std::vector<FixtureMethod> methods = {FixtureMethod::kZlib, FixtureMethod::kLzma,
                                                FixtureMethod::kBzip2, FixtureMethod::kSparse,
                                                FixtureMethod::kPlain};
    for (size_t i = 0; i < methods.size(); ++i) {
        writer.AddFile(SectorFile("unit" + std::to_string(i), Pattern(3000, uint32_t(i)),
                                  Flags::kCompressed | Flags::kSingleUnit | (i % 2 ? Flags::kEnciphered : 0),
                                  {methods[i]}));
    }
    writer.AddFile(SectorFile("empty", {}, Flags::kCompressed | Flags::kSingleUnit));
    FixtureArchive archive(writer, m_dir);
    for (size_t i = 0; i < methods.size(); ++i) {
        SCOPED_TRACE(i);
        ArchivedFile file(archive, uint32_t(i), "unit" + std::to_string(i));
        // Checked before any read: a single unit has no table to fetch, so its tables count as
        // loaded from the start and the record already uses the plain read entry.
        ASSERT_TRUE(file.Sector()->TablesLoaded());
        EXPECT_EQ(file.Record()->m_readEntry, &System_Vessa::IOHandler::ReadDataEntry);
        ExpectReadsMatch(file, Pattern(3000, uint32_t(i)));
    }
    ArchivedFile empty(archive, uint32_t(methods.size()), "empty");
    Bytes out;
    // An empty unit still answers a read with success and zero bytes, and counts no sectors.
    EXPECT_TRUE(empty.Read(0, 100, &out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(empty.Sector()->SectorCount(), 0u);
}

TEST_F(SectorRead, AFileOfWholeSectorsEndsWithAFullSector) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    writer.AddFile(SectorFile("whole", Pattern(4 * kSector), Flags::kCompressed));
    FixtureArchive archive(writer, m_dir);
    ArchivedFile file(archive, 0, "whole");
    Bytes out;
    // 2048 bytes are exactly four sectors, so the remainder of size by sector is 0. The last
    // sector must then be 512 bytes long, not empty.
    ASSERT_TRUE(file.Read(3 * kSector, kSector, &out)) << ErrorText();
    EXPECT_EQ(out, Slice(Pattern(4 * kSector), 3 * kSector, kSector));
    EXPECT_EQ(file.Sector()->SectorCount(), 4u);
    EXPECT_EQ(file.Sector()->SectorLength(3), kSector);
}

TEST_F(SectorRead, AnOffsetTableWithoutItsChecksumEntryReadsWithoutChecksums) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    FixtureFile file = SectorFile("short-table", Pattern(3000), Flags::kCompressed | Flags::kEnciphered);
    file.m_sectors.m_checksumEntry = false;
    writer.AddFile(file);
    FixtureFile tiny = SectorFile("tiny", Bytes(5, 'x'), Flags::kCompressed, {FixtureMethod::kPlain});
    tiny.m_sectors.m_checksumEntry = false;  // 8 table bytes and 5 data bytes: less than n + 2 entries
    writer.AddFile(tiny);
    FixtureArchive archive(writer, m_dir);
    // The first entry is where the first sector starts, which is also the table's size in bytes.
    // 3000 bytes make 6 sectors, so 6 starts and one end give 7 * 4 = 28.
    EXPECT_EQ(archive.Layout().m_sectorTables[0][0], (6u + 1) * 4);
    ArchivedFile reader(archive, 0, "short-table");
    ExpectReadsMatch(reader, Pattern(3000));
    // A missing checksum entry is no error: the pointer stays null and the sectors are read
    // unchecked.
    EXPECT_EQ(reader.Sector()->Checksums(), nullptr);
    ArchivedFile small(archive, 1, "tiny");
    Bytes out;
    ASSERT_TRUE(small.Read(0, 5, &out)) << ErrorText();
    EXPECT_EQ(out, Bytes(5, 'x'));
}

TEST_F(SectorRead, ChecksumsOfZeroAreSkippedAndAComputedZeroIsAllOnes) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    // A plain sector of zeros has an Adler-32 (from 0) of 0.
    Bytes data(3 * kSector, 0);
    // Sector 0 stays all zeros, while sectors 1 and 2 are filled with a letter so that their
    // checksums cannot be confused with its own.
    std::fill(data.begin() + kSector, data.end(), 'z');
    // The two methods alternate over three sectors: plain, zlib, plain. By method, the plain ones
    // get a checksum and the zlib one does not.
    FixtureFile file = SectorFile("zeros", data, Flags::kCompressed,
                                  {FixtureMethod::kPlain, FixtureMethod::kZlib}, FixtureChecksums::kByMethod);
    file.m_sectors.m_checksumTableMethod = FixtureMethod::kSparse;
    writer.AddFile(file);
    FixtureArchive archive(writer, m_dir);
    ArchivedFile reader(archive, 0, "zeros");
    Bytes out;
    ASSERT_TRUE(reader.Read(0, uint32_t(data.size()), &out)) << ErrorText();
    EXPECT_EQ(out, data);
    const uint32_t* checksums = reader.Sector()->Checksums();
    ASSERT_NE(checksums, nullptr);
    // A stored 0 stands for no checksum, so a sector whose checksum works out to 0 is written as
    // all ones to keep it checked.
    EXPECT_EQ(checksums[0], 0xFFFFFFFFu);
    EXPECT_EQ(checksums[1], 0u);  // zlib sector: no checksum
    EXPECT_NE(checksums[2], 0u);
}

TEST_F(SectorRead, ReadingARangeTwiceDecodesItOnce) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    const Bytes data = Pattern(3 * kSector + 100);
    writer.AddFile(SectorFile("cached", data, Flags::kCompressed));
    FixtureArchive archive(writer, m_dir);
    ArchivedFile reader(archive, 0, "cached");
    Bytes out;
    ASSERT_TRUE(reader.Read(10, 10, &out));
    EXPECT_EQ(out, Slice(data, 10, 10));
    // The small read decoded the whole of sector 0 into the cache, which remembers it by number.
    EXPECT_EQ(reader.Sector()->Cache().m_index, 0);

    // Spoil sector 0 on disk: the second read is served from the cache.
    const std::vector<uint32_t>& table = archive.Layout().m_sectorTables[0];
    // Table entries count from the start of the file's stored bytes, hence the added file offset.
    // The patch has the same length as the stored sector, so its neighbours stay intact.
    archive.Patch(archive.FileOffsetOf(0) + table[0], Bytes(table[1] - table[0], 0x55));
    ASSERT_TRUE(reader.Read(10, 10, &out));
    EXPECT_EQ(out, Slice(data, 10, 10));
    // Another sector replaces it; sector 0 then has to be decoded again, and fails.
    ASSERT_TRUE(reader.Read(kSector + 3, 5, &out));
    EXPECT_EQ(reader.Sector()->Cache().m_index, 1);
    EXPECT_FALSE(reader.Read(10, 10, &out));
    // A failed decode leaves the cache marked empty with -1. If it kept a sector number, a later
    // read could be served with bytes that were never decoded.
    EXPECT_EQ(reader.Sector()->Cache().m_index, -1);
}

TEST_F(SectorRead, UnalignedReadsDecodeOnlyHeadAndTailThroughTheCache) {
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(0);
    const Bytes data = Pattern(6 * kSector);
    writer.AddFile(SectorFile("span", data, Flags::kCompressed));
    FixtureArchive archive(writer, m_dir);
    ArchivedFile reader(archive, 0, "span");
    Bytes out;
    // The range runs from 517 to 2052: 507 bytes from the end of sector 1, all 1024 bytes of
    // sectors 2 and 3, and 5 bytes from the start of sector 4.
    ASSERT_TRUE(reader.Read(kSector + 5, 3 * kSector, &out));
    EXPECT_EQ(out, Slice(data, kSector + 5, 3 * kSector));
    EXPECT_EQ(reader.Sector()->Cache().m_index, 4);  // the tail's sector
    // The middle sectors went straight into the caller's buffer: spoiling
    // them on disk breaks a new middle read but not a cached tail read.
    const std::vector<uint32_t>& table = archive.Layout().m_sectorTables[0];
    // Entries 2 and 4 bracket sectors 2 and 3 together, so sector 4 on disk is left alone.
    archive.Patch(archive.FileOffsetOf(0) + table[2], Bytes(table[4] - table[2], 0x55));
    ASSERT_TRUE(reader.Read(4 * kSector, 4, &out));
    EXPECT_EQ(out, Slice(data, 4 * kSector, 4));
    // Sectors 2 and 3 were not kept by the first read, so they must come from the spoiled disk
    // bytes again.
    EXPECT_FALSE(reader.Read(2 * kSector, 2 * kSector, &out));
}

}  // namespace
