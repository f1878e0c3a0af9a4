// The extended name hash and the search and insertion over the extended
// hash table: names of the fixture writer's tables found, case and
// separators folded, names sharing a name byte told apart by the second
// hash, full tables walked once, and forged slots that point past the
// block table.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "archive/extended/BlockEntryTable.h"
#include "archive/extended/ExtendedHashSearch.h"
#include "archive/extended/ExtendedNameHash.h"
#include "archive/extended/HashEntryTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "tests/archive/extended/ExtendedTestSupport.h"

namespace KvTest::ExtendedTest {
namespace {

// Tests of name lookup and insertion across a pair of tables that work as one. A name's hash picks
// a starting slot in the hash table, the top byte of the hash is compared with the slot's name
// byte, and the slot's index leads to a block whose remaining hash bits, kept in the block table,
// must match too. A name byte of 0 marks a free slot. The tests get their pair either from stored
// bodies or empty, and this struct destroys both tables at the end of the test. Where a record
// takes them over, they are released from here first.
struct Tables {
    std::unique_ptr<HashEntryTable, void (*)(HashEntryTable*)> m_het{nullptr, DestroyHashEntryTable};
    std::unique_ptr<BlockEntryTable, void (*)(BlockEntryTable*)> m_bet{nullptr, DestroyBlockEntryTable};
};

// Either pointer is null if its body is refused, so callers assert both before use.
Tables Load(const FixtureExtended::Bodies& bodies) {
    Tables t;
    t.m_het.reset(LoadHashEntryTable(bodies.m_het.data(), bodies.m_het.size()));
    t.m_bet.reset(LoadBlockEntryTable(bodies.m_bet.data(), bodies.m_bet.size(), 0));
    return t;
}

// An empty hash table over a block table of `count` entries with 64-bit hashes.
Tables Empty(uint32_t count) {
    Tables t;
    t.m_bet.reset(NewBlockEntryTable());
    // The entry count has to be set before the second-hash width, since that array is sized as
    // count times width. A 64-bit hash leaves 56 bits for it once the name byte is taken off.
    t.m_bet->Init(count, 0);
    SetNameHash2Bits(t.m_bet.get(), 64);
    t.m_het.reset(NewHashEntryTable());
    t.m_het->Init(count, 64);
    return t;
}

TEST(ExtendedNameHashTest, AgreesWithTheFixtureWriterAndFoldsCaseAndSeparators) {
    for (const char* name : {"", "a", "(listfile)", "Data\\Sub\\File.TXT", "x/y/z"}) {
        EXPECT_EQ(HashFileNameJenkins(name), FixtureExtendedNameHash(name)) << name;
    }
    EXPECT_EQ(HashFileNameJenkins("DATA/SUB\\FILE.txt"), HashFileNameJenkins("data\\sub\\file.TXT"));
    EXPECT_NE(HashFileNameJenkins("data\\a"), HashFileNameJenkins("data\\b"));
    // A null name hashes like the empty one instead of being read.
    EXPECT_EQ(HashFileNameJenkins(nullptr), HashFileNameJenkins(""));
    // Only the first 259 characters count.
    const std::string prefix(259, 'q');
    // These differ from character 260 on, past the limit. The pair below has a prefix of 258, so
    // its difference is character 259, the last one that counts.
    EXPECT_EQ(HashFileNameJenkins((prefix + "one").c_str()), HashFileNameJenkins((prefix + "two").c_str()));
    EXPECT_NE(HashFileNameJenkins((prefix.substr(1) + "1").c_str()),
              HashFileNameJenkins((prefix.substr(1) + "2").c_str()));
}

TEST(ExtendedHashSearchTest, EveryFixtureNameIsFoundAtItsBlock) {
    const Sample sample = MakeSample(40);
    const Tables t = Load(sample.m_bodies);
    ASSERT_TRUE(t.m_het && t.m_bet);
    for (uint32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), sample.m_names[i].c_str(), t.m_bet.get()),
                  int32_t(i));
    }
    // Found in spite of the other case and separator, because both spellings hash alike.
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), "data/file7.BIN", t.m_bet.get()), 7);
    // The sample's names run from File0 to File39, so 40 is the first one absent.
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), "Data\\File40.bin", t.m_bet.get()), -1);
    // Without a block table the second hash cannot be compared, and the search reports not found.
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), "Data\\File1.bin", nullptr), -1);
}

TEST(ExtendedHashSearchTest, SixtyFourBitHashesUseTheTopByteAndTheLowFiftySixBits) {
    Tables t = Empty(8);
    ASSERT_TRUE(InsertIntoHashEntryTable(t.m_het.get(), "Some\\Name", 5, t.m_bet.get()));
    // Setting the top bit keeps the name byte at 0x80 or above, so a used slot can't be mistaken
    // for a free one. The table is empty before the insertion, so the name lands in its starting
    // slot, v modulo 10 for 8 entries.
    const uint64_t v = HashFileNameJenkins("Some\\Name") | (uint64_t(1) << 63);
    const uint32_t slot = uint32_t(v % t.m_het->m_slotCount);
    EXPECT_EQ(t.m_het->m_nameHashes[slot], uint8_t(v >> 56));
    EXPECT_EQ(GetNameHash2(t.m_bet.get(), 5), v & 0x00FFFFFFFFFFFFFFull);
    uint64_t index = 0;
    // Index fields are packed without padding, so the field of a slot starts at slot times the
    // slot width in bits.
    ASSERT_TRUE(
        ReadBits(t.m_het->m_indexArray, uint64_t(slot) * t.m_het->m_slotBits, t.m_het->m_indexBits, &index));
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), "some/name", t.m_bet.get()), 5);
}

// Names whose hashes share the top byte are stored under the same name
// byte; only the second hash keeps them apart.
TEST(ExtendedHashSearchTest, NamesSharingTheNameByteAreBothFound) {
    std::map<uint8_t, std::string> seen;
    std::string first, second;
    // With the top bit forced on, just 128 name bytes are possible, so the loop finds a shared one
    // after 129 names at the latest.
    for (int i = 0; second.empty(); ++i) {
        const std::string name = "n" + std::to_string(i);
        const uint8_t top = uint8_t((HashFileNameJenkins(name.c_str()) | (uint64_t(1) << 63)) >> 56);
        // A failed emplace leaves the earlier name in the map, and the iterator points to it.
        auto [it, fresh] = seen.emplace(top, name);
        if (!fresh) {
            first = it->second;
            second = name;
        }
    }
    Tables t = Empty(2);  // 2 slots: the two names share one probe chain
    ASSERT_TRUE(InsertIntoHashEntryTable(t.m_het.get(), first.c_str(), 0, t.m_bet.get()));
    ASSERT_TRUE(InsertIntoHashEntryTable(t.m_het.get(), second.c_str(), 1, t.m_bet.get()));
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), first.c_str(), t.m_bet.get()), 0);
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), second.c_str(), t.m_bet.get()), 1);
}

TEST(ExtendedHashSearchTest, InsertionRefusesDuplicatesFullTablesAndForeignBlocks) {
    Tables t = Empty(3);  // 4 slots
    EXPECT_TRUE(InsertIntoHashEntryTable(t.m_het.get(), "a", 0, t.m_bet.get()));
    // "A" folds to the hash of "a" and is refused, although block 1 and three slots are still
    // free.
    EXPECT_FALSE(InsertIntoHashEntryTable(t.m_het.get(), "A", 1, t.m_bet.get()));
    // Block 3 is the first index past the three entries. The refusal leaves no trace, as the same
    // name goes in at block 1 right after.
    EXPECT_FALSE(InsertIntoHashEntryTable(t.m_het.get(), "b", 3, t.m_bet.get()));
    EXPECT_TRUE(InsertIntoHashEntryTable(t.m_het.get(), "b", 1, t.m_bet.get()));
    EXPECT_TRUE(InsertIntoHashEntryTable(t.m_het.get(), "c", 2, t.m_bet.get()));
    // The fourth slot takes a name whose second hash overwrites block 2's;
    // then the table is full.
    EXPECT_TRUE(InsertIntoHashEntryTable(t.m_het.get(), "d", 2, t.m_bet.get()));
    EXPECT_FALSE(InsertIntoHashEntryTable(t.m_het.get(), "e", 0, t.m_bet.get()));
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), "d", t.m_bet.get()), 2);
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), "a", t.m_bet.get()), 0);
}

TEST(ExtendedHashSearchTest, AFullTableWithoutTheNameIsWalkedOnce) {
    const Sample sample = MakeSample(3);  // 4 slots, 3 used
    FixtureExtended::Bodies bodies = sample.m_bodies;
    // Occupy the free slot with a name byte that matches nothing.
    for (size_t slot = 0; slot < 4; ++slot) {
        // The name bytes follow the 32-byte header, one per slot.
        if (bodies.m_het[32 + slot] == 0) {
            // At 64 bits the stored name bytes have their top bit set, so 0x01 counts as used but
            // equals none of them.
            bodies.m_het[32 + slot] = 0x01;
        }
    }
    const Tables t = Load(bodies);
    ASSERT_TRUE(t.m_het && t.m_bet);
    // No free slot is left to end the probing, so the search has to stop by itself after one
    // round.
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), "not there", t.m_bet.get()), -1);
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), sample.m_names[2].c_str(), t.m_bet.get()), 2);
}

TEST(ExtendedHashSearchTest, SlotsPointingPastTheBlockTableFindNothing) {
    const Sample sample = MakeSample(6);
    const Tables t = Load(sample.m_bodies);
    ASSERT_TRUE(t.m_het && t.m_bet);
    const uint64_t v = FixtureExtendedNameHash(sample.m_names[4]) | (uint64_t(1) << 63);
    uint32_t slot = uint32_t(v % t.m_het->m_slotCount);
    // Follows the probe order of the search, from v modulo the slot count onwards, to the slot
    // holding this name byte.
    while (t.m_het->m_nameHashes[slot] != uint8_t(v >> 56)) {
        slot = (slot + 1) % t.m_het->m_slotCount;
    }
    // Index 7 fits the 3-bit field but lies beyond the six blocks.
    ASSERT_TRUE(
        WriteBits(t.m_het->m_indexArray, uint64_t(slot) * t.m_het->m_slotBits, t.m_het->m_indexBits, 7));
    // The name byte still matches, but the index is checked against the entry count and is not
    // returned as 7.
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), sample.m_names[4].c_str(), t.m_bet.get()), -1);
}

TEST(ExtendedHashSearchTest, TablesWithoutSlotsFindAndTakeNothing) {
    // With 0 slots the hash cannot be reduced modulo the slot count, so both calls must give up
    // before dividing.
    Tables t = Empty(0);
    EXPECT_EQ(t.m_het->m_slotCount, 0u);
    EXPECT_EQ(FindNameInHashEntryTable(t.m_het.get(), "a", t.m_bet.get()), -1);
    EXPECT_FALSE(InsertIntoHashEntryTable(t.m_het.get(), "a", 0, t.m_bet.get()));
}

TEST(ExtendedHashSearchTest, GrowingTheHashEmptiesTheTableAndWidensTheSecondHash) {
    ArchiveRecord* record = AllocateArchiveRecord();
    ASSERT_NE(record, nullptr);
    Tables t = Empty(4);
    ASSERT_TRUE(InsertIntoHashEntryTable(t.m_het.get(), "a", 1, t.m_bet.get()));
    // Ownership moves to the record, and release() leaves the local pointer null so the table is
    // not destroyed twice.
    record->m_hashEntryTable.Reset(t.m_het.release(), DestroyHashEntryTable);
    EXPECT_FALSE(GrowHashBits(record, 40));  // no block table yet
    record->m_blockEntryTable.Reset(t.m_bet.release(), DestroyBlockEntryTable);
    // The hash already has 64 bits, the widest allowed, so it cannot grow past that.
    EXPECT_FALSE(GrowHashBits(record, 64));
    // The argument is the width to grow past: 40 gives a hash of 41 bits, and the second hash
    // takes 41 - 8 = 33 of them.
    ASSERT_TRUE(GrowHashBits(record, 40));
    HashEntryTable* het = record->m_hashEntryTable.Get();
    BlockEntryTable* bet = record->m_blockEntryTable.Get();
    EXPECT_EQ(het->m_hashBits, 41u);
    EXPECT_EQ(het->m_andMask, (uint64_t(1) << 41) - 1);
    EXPECT_EQ(bet->m_nameHash2Bits, 33u);
    // Slots placed under the old width are useless under the new one, so the table is emptied and
    // names have to be inserted again, as the next line does.
    EXPECT_EQ(FindNameInHashEntryTable(het, "a", bet), -1);
    ASSERT_TRUE(InsertIntoHashEntryTable(het, "a", 1, bet));
    EXPECT_EQ(FindNameInHashEntryTable(het, "A", bet), 1);
    // Same steps as the insertion: cut the hash to 41 bits, set bit 40 so the name byte isn't 0,
    // then keep the low 33 bits as the second hash.
    const uint64_t v = (HashFileNameJenkins("a") & het->m_andMask) | het->m_orMask;
    EXPECT_EQ(GetNameHash2(bet, 1), v & (het->m_andMask >> 8));
    FreeArchiveRecord(record);
}

}  // namespace
}  // namespace KvTest::ExtendedTest
