// Lookups through the extended tables of version-3 archives opened to use
// them, and the fall back to the classic tables when the extended ones are
// missing, truncated, wider than their data or count beyond their sizes;
// a mutation loop over the stored extended blocks never crashes and, when
// the blocks are refused, leaves every file found.
#include <gtest/gtest.h>

#include <random>

#include "archive/extended/BlockEntryTable.h"
#include "archive/extended/HashEntryTable.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/lookup/FileLookup.h"
#include "archive/tables/BlockEntries.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/lookup/LookupTestSupport.h"

namespace LookupTest {
namespace {

using KvTest::ArchiveFixtureWriter;
using Bytes = std::vector<uint8_t>;

// The tests look at the record's tables right after the open, before any lookup, so the tables
// must be loaded by then.
constexpr uint32_t kReadExtended = kOpenExtendedTables | kOpenLoadTables;

// Writes the low bytes of the value first. The width may be at most 8, as a shift by 64 bits would
// be undefined. An offset beyond the buffer makes at() throw, so a wrong offset in a case shows up
// instead of corrupting memory.
void PutWord(Bytes& bytes, size_t offset, uint64_t value, size_t width = 4) {
    for (size_t i = 0; i < width; ++i) {
        bytes.at(offset + i) = uint8_t(value >> (8 * i));
    }
}

// The position of a name in m_names is also its block index, and the layout holds what the writer
// recorded for that block.
struct Sample {
    std::vector<std::string> m_names;
    Bytes m_bytes;
    KvTest::FixtureLayout m_layout;
};

// A version-3 archive of a dozen files with both kinds of tables, after
// the given edits.
Sample MakeArchive(bool compress, ArchiveFixtureWriter::ExtendedEdit bodies = nullptr,
                   ArchiveFixtureWriter::HeaderEdit header = nullptr, bool extended = true) {
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    writer.SetExtendedTables(extended);
    writer.SetCompressTables(compress);
    Sample sample;
    // Sizes from 30 to 41 bytes and the patch flag on files 0, 3, 6 and 9 make the blocks differ,
    // so an answer with the wrong entry is noticed by its position or flags.
    for (int i = 0; i < 12; ++i) {
        sample.m_names.push_back((i % 2 ? "Data\\File" : "Other\\Item") + std::to_string(i) + ".dat");
        writer.AddFile(sample.m_names.back(), Bytes(30 + i, uint8_t(i)),
                       i % 3 == 0 ? KvTest::FixtureFlags::kPatch : 0);
    }
    // The edits have to be registered before Build, which produces the image they change.
    if (bodies) {
        writer.EditExtendedTables(std::move(bodies));
    }
    if (header) {
        writer.EditHeader(std::move(header));
    }
    sample.m_bytes = writer.Build();
    // Read after Build, since the positions and stored sizes are known only once the image is
    // written.
    sample.m_layout = writer.Layout();
    return sample;
}

// Every name answers with its own block at its own position.
void ExpectEveryNameFound(ArchiveHandle handle, const Sample& sample, const std::string& what) {
    for (size_t i = 0; i < sample.m_names.size(); ++i) {
        Answer answer;
        Lookup(&answer, handle, sample.m_names[i].c_str());
        // An ASSERT leaves only this helper, not the test that called it; loops that should stop
        // have to ask HasFailure themselves.
        ASSERT_EQ(answer.m_status, kLookupInArchive) << what << ": " << sample.m_names[i];
        ASSERT_EQ(answer.m_blockIndex, int32_t(i)) << what;
        // The entry is read through the record, so the same check serves whichever kind of table
        // was loaded.
        const BlockEntry entry = GetBlockEntryByIndex(answer.m_record, uint32_t(i));
        EXPECT_EQ(entry.m_position, sample.m_layout.m_blockTable[i].m_position) << what;
        EXPECT_EQ(entry.m_flags, sample.m_layout.m_blockTable[i].m_flags) << what;
        EXPECT_EQ(GetFileBlockPosition(answer.m_record, sample.m_names[i].c_str()),
                  int64_t(sample.m_layout.m_blockTable[i].m_position))
            << what;
    }
    // Guards against tables that answer for just about any name.
    Answer missing;
    Lookup(&missing, handle, "Data\\Missing.dat");
    EXPECT_EQ(missing.m_status, kLookupNotFound) << what;
}

using ExtendedLookupTest = LookupFixture;

TEST_F(ExtendedLookupTest, ReadOnlyOpensAskingForThemUseTheExtendedTables) {
    for (bool compress : {false, true}) {
        const Sample sample = MakeArchive(compress);
        // Declared before the open and alive until after Close, so the memory lasts as long as the
        // handle does.
        Korvanta::Util::HeapBuffer buffer;
        const ArchiveHandle handle = OpenFixtureBytes(sample.m_bytes, &buffer, kReadExtended);
        ASSERT_NE(handle, 0u);
        ArchiveRecord* record = Get(handle);
        // With the classic tables empty, the lookups below can only be answered by the extended
        // ones.
        EXPECT_TRUE(record->m_hashes.empty());
        EXPECT_TRUE(record->m_blocks.empty());
        ASSERT_TRUE(record->m_hashEntryTable);
        ASSERT_TRUE(record->m_blockEntryTable);
        EXPECT_EQ(record->m_compressedTables, compress ? 1 : 0);
        ExpectEveryNameFound(handle, sample, compress ? "compressed" : "plain");

        // A view hashes its prefixed name.
        const ArchiveHandle view = OpenView(handle, "Data\\");
        Answer answer;
        // The prefix makes this Data\file3.DAT, which must hash like the stored Data\File3.dat,
        // block 3, in spite of the letter case.
        Lookup(&answer, view, "file3.DAT");
        EXPECT_EQ(answer.m_status, kLookupInArchive);
        EXPECT_EQ(answer.m_blockIndex, 3);
        Close(view);
        Close(handle);
    }
}

TEST_F(ExtendedLookupTest, OtherOpensUseTheClassicTables) {
    // One image serves both cases. It does hold extended tables, so only the open flags keep them
    // from being used; asking for them does not help a writable open.
    const Sample sample = MakeArchive(false);
    struct Case {
        const char* m_what;
        uint32_t m_flags;
    };
    for (const Case& c :
         {Case{"writable", kReadExtended | kOpenWritable}, Case{"not asked for", kOpenLoadTables}}) {
        Korvanta::Util::HeapBuffer buffer;
        const ArchiveHandle handle = OpenFixtureBytes(sample.m_bytes, &buffer, c.m_flags);
        ASSERT_NE(handle, 0u) << c.m_what;
        ArchiveRecord* record = Get(handle);
        EXPECT_FALSE(record->m_hashEntryTable) << c.m_what;
        EXPECT_FALSE(record->m_blockEntryTable) << c.m_what;
        EXPECT_FALSE(record->m_hashes.empty()) << c.m_what;
        ExpectEveryNameFound(handle, sample, c.m_what);
        Close(handle);
    }
}

// Refused extended tables leave the classic hash table serving, over a
// block table rebuilt from the classic one.
void ExpectFallBack(const Sample& sample, const std::string& what) {
    Korvanta::Util::HeapBuffer buffer;
    const ArchiveHandle handle = OpenFixtureBytes(sample.m_bytes, &buffer, kReadExtended);
    // Refused extended tables are no reason to refuse the archive.
    ASSERT_NE(handle, 0u) << what;
    ArchiveRecord* record = Get(handle);
    EXPECT_FALSE(record->m_hashEntryTable) << what;
    EXPECT_FALSE(record->m_hashes.empty()) << what;
    ExpectEveryNameFound(handle, sample, what);
    Close(handle);
}

TEST_F(ExtendedLookupTest, AnArchiveWithoutExtendedTablesFallsBack) {
    ExpectFallBack(MakeArchive(false, nullptr, nullptr, false), "no extended tables");
}

TEST_F(ExtendedLookupTest, HostileExtendedBodiesFallBackToTheClassicTables) {
    struct Case {
        const char* m_what;
        bool m_het;  // else the block table's body
        // Counted in 32-bit words from the start of the body, so word 9 lies at byte 36.
        size_t m_word;
        uint32_t m_value;
    };
    // The first row clears words 1 and 2 together, through the extra write in the callback below;
    // the second clears word 2 alone.
    const Case cases[] = {
        {"a hash table without slots", true, 1, 0},  // maxEntries 0 ...
        {"a hash table without slots", true, 2, 0},  // ... and slotCount 0
        {"slots wider than the index array", true, 4, 64},
        {"an index array beyond the data", true, 7, 0x7FFFFFF0},
        {"more files than the limit", true, 1, 0xFFFFFFFF},
        {"a hash data size beyond the body", true, 0, 0x10000},
        {"entries beyond the arrays", false, 1, 0xFFFFFFFF},
        {"entries wider than the data", false, 3, 0xFFFFFFFF},
        {"a position wider than 64 bits", false, 9, 65},
        {"flag words beyond the data", false, 18, 0x10000000},
        {"a second-hash array shorter than its entries", false, 17, 3},
        {"a block data size beyond the body", false, 0, 0x10000},
    };
    for (bool compress : {false, true}) {
        for (const Case& c : cases) {
            // Capturing the case by reference is fine here: the writer that holds the callback is
            // local to MakeArchive and gone when it returns.
            const Sample sample = MakeArchive(compress, [&](Bytes& het, Bytes& bet) {
                PutWord(c.m_het ? het : bet, 4 * c.m_word, c.m_value);
                // Only the first row meets this condition, and it edits the hash table's body, so
                // writing to that body is right.
                if (c.m_word == 1 && c.m_value == 0) {
                    PutWord(het, 8, 0);
                }
            });
            ExpectFallBack(sample, std::string(c.m_what) + (compress ? " (compressed)" : ""));
        }
        ExpectFallBack(MakeArchive(compress, [](Bytes& het, Bytes&) { het.resize(het.size() / 2); }),
                       "a truncated hash body");
        // Forty bytes keep words 0 to 9 only, so the fields at words 17 and 18 that the cases
        // above edit are missing altogether.
        ExpectFallBack(MakeArchive(compress, [](Bytes&, Bytes& bet) { bet.resize(40); }),
                       "a truncated block body");
    }
}

TEST_F(ExtendedLookupTest, HostileBlockPlacesAndSizesFallBackToTheClassicTables) {
    struct Case {
        const char* m_what;
        // Each value is written 8 bytes wide. The cases use 52 and 60 for the positions of the
        // block and hash table blocks, and 100 and 92 for their stored sizes.
        size_t m_offset;  // in the header image
        uint64_t m_value;
    };
    // Measured on an unedited archive. The figures hold for the edited ones too, since the same
    // files are written with the same settings.
    const Sample plain = MakeArchive(false);
    const KvTest::FixtureLayout& layout = plain.m_layout;
    const Case cases[] = {
        {"a hash block cut to its head", 92, 12},
        {"a hash block cut inside its head", 92, 11},
        {"a hash block of no bytes", 92, 0},
        {"a hash block cut short", 92, layout.m_hetStoredSize - 5},
        {"a block table block cut short", 100, 40},
        {"a hash block beyond the file", 92, uint64_t(1) << 40},
        {"a block table block ending beyond the file", 100, layout.m_betStoredSize + 1000000},
        {"a hash block placed beyond the file", 60, uint64_t(1) << 33},
        {"a hash block where the block table is: wrong tag", 60, layout.m_betPosition},
        {"a block table block at the header", 52, 0},
    };
    for (const Case& c : cases) {
        ExpectFallBack(
            MakeArchive(false, nullptr, [&](Bytes& image) { PutWord(image, c.m_offset, c.m_value, 8); }),
            c.m_what);
    }
}

TEST_F(ExtendedLookupTest, EveryTruncationOfTheStoredBlocks) {
    for (bool compress : {false, true}) {
        const Sample whole = MakeArchive(compress);
        for (uint64_t offset : {92u, 100u}) {
            const uint64_t stored =
                offset == 92 ? whole.m_layout.m_hetStoredSize : whole.m_layout.m_betStoredSize;
            // The full size is left out, as with it the tables would load and the fall back would
            // not happen.
            for (uint64_t size = 0; size < stored; ++size) {
                // Only the size in the header changes while the block's bytes stay in the file, so
                // the loader has to notice the cut from the size it was given.
                const Sample cut =
                    MakeArchive(compress, nullptr, [&](Bytes& image) { PutWord(image, offset, size, 8); });
                ExpectFallBack(cut, "stored size " + std::to_string(size) + " at " + std::to_string(offset));
                // Stops at the first bad size; otherwise the thousands of checks that follow could
                // bury it in repeats.
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

// Random bytes of the stored extended blocks changed. Whatever loads must
// be read safely; whatever is refused must leave the classic tables whole.
TEST_F(ExtendedLookupTest, MutatedExtendedBlocksNeverCrash) {
    // A fixed seed makes failures repeatable. The standard leaves the distribution's method to the
    // library, so another standard library may pick other bytes for the same round.
    std::mt19937 random(20261221);
    for (bool compress : {false, true}) {
        const Sample sample = MakeArchive(compress);
        const KvTest::FixtureLayout& layout = sample.m_layout;
        // Layout positions count from the start of the archive, while the mutated bytes count from
        // the start of the file.
        const uint64_t base = layout.m_archiveOffset;
        // The range runs from the start of the earlier block to the end of the later one,
        // whichever order they were written in. The distribution includes its upper bound, hence
        // end - 1.
        const uint64_t first = base + std::min(layout.m_hetPosition, layout.m_betPosition);
        const uint64_t end = base + std::max(layout.m_hetPosition + layout.m_hetStoredSize,
                                             layout.m_betPosition + layout.m_betStoredSize);
        std::uniform_int_distribution<uint64_t> where(first, end - 1);
        int fellBack = 0;
        for (int round = 0; round < 600; ++round) {
            Bytes bytes = sample.m_bytes;
            const int changes = 1 + round % 4;
            for (int i = 0; i < changes; ++i) {
                // Flipping one bit is sure to change the byte, though with up to four changes a
                // second flip of the same bit can undo the first.
                bytes[where(random)] ^= uint8_t(1u << (random() % 8));
            }
            Korvanta::Util::HeapBuffer buffer;
            const ArchiveHandle handle = OpenFixtureBytes(bytes, &buffer, kReadExtended);
            ASSERT_NE(handle, 0u) << round;
            ArchiveRecord* record = Get(handle);
            if (!record->m_hashEntryTable) {
                ++fellBack;
                // The names, positions and flags are compared with the unmutated sample, so damage
                // that reached the classic tables would show.
                ExpectEveryNameFound(handle, sample, "round " + std::to_string(round));
            } else {
                for (const std::string& name : sample.m_names) {
                    Answer answer;
                    Lookup(&answer, handle, name.c_str());
                    // Changed bits may hide a file, so not finding it is accepted. An index that
                    // is returned must still lie within the block table.
                    if (answer.m_status == kLookupInArchive) {
                        EXPECT_LT(uint32_t(answer.m_blockIndex), record->m_blockEntryTable->m_entryCount);
                    }
                }
                // Runs one past the last entry on purpose: with 12 entries, index 12 is asked for
                // as well. The results are ignored; what counts is that the reads do no harm.
                for (uint32_t i = 0; i <= record->m_blockEntryTable->m_entryCount; ++i) {
                    GetBlockEntryByIndex(record, i);
                }
            }
            Close(handle);
            if (HasFailure()) {
                return;
            }
        }
        // Most single changes of a header word or a compressed body are refused.
        EXPECT_GT(fellBack, 0) << compress;
    }
}

}  // namespace
}  // namespace LookupTest
