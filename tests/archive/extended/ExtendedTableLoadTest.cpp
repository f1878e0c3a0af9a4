// Loading and saving the extended table bodies: sizes from the counts, the
// fixture writer's bodies read back entry by entry, round trips through
// the savers, and stored headers whose counts, widths or lengths disagree
// refused before anything is copied.
#include <gtest/gtest.h>

#include <memory>

#include "archive/extended/BlockEntryTable.h"
#include "archive/extended/HashEntryTable.h"
#include "tests/archive/extended/ExtendedTestSupport.h"

namespace KvTest::ExtendedTest {
namespace {

// Tests of the two table bodies by themselves, without the block header or cipher around them. A
// good body from the fixture writer is loaded, inspected, changed through the accessors and saved
// again, or damaged in one header word to see the loader return null. The hash table body is a
// header of 8 words, one name byte per slot and a packed index array. The block table body has a
// header of 19 words, followed by flag words, packed entries and packed second hashes. The
// deleters let unique_ptr own loaded tables, so a refused load is simply an empty pointer.
struct HetDeleter {
    void operator()(HashEntryTable* t) const { DestroyHashEntryTable(t); }
};
struct BetDeleter {
    void operator()(BlockEntryTable* t) const { DestroyBlockEntryTable(t); }
};
using HetPtr = std::unique_ptr<HashEntryTable, HetDeleter>;
using BetPtr = std::unique_ptr<BlockEntryTable, BetDeleter>;

HetPtr LoadHet(const Bytes& body) {
    return HetPtr(LoadHashEntryTable(body.data(), body.size()));
}
// The flags choose which optional columns are set up beside the entries, and the default of 0 asks
// for none.
BetPtr LoadBet(const Bytes& body, uint32_t flags = 0) {
    return BetPtr(LoadBlockEntryTable(body.data(), body.size(), flags));
}

TEST(HashEntryTableTest, SlotsAndIndexWidthFollowTheFileCount) {
    struct Case {
        uint32_t m_maxEntries, m_slots, m_indexBits;
    };
    // Slots are the count times 4/3, rounded down: 75 gives 100, 1000 gives 1333 and 1 stays 1.
    // The index is as wide as the count itself needs, so 75 takes 7 bits and 1000 takes 10.
    for (const Case& c :
         {Case{3, 4, 2}, Case{75, 100, 7}, Case{1, 1, 1}, Case{0, 0, 0}, Case{1000, 1333, 10}}) {
        HashEntryTable het;
        ASSERT_TRUE(het.Init(c.m_maxEntries, 64));
        EXPECT_EQ(het.m_slotCount, c.m_slots) << c.m_maxEntries;
        EXPECT_EQ(het.m_indexBits, c.m_indexBits) << c.m_maxEntries;
        EXPECT_EQ(het.m_slotBits, c.m_indexBits) << c.m_maxEntries;
        EXPECT_EQ(het.m_nameHashes, std::vector<uint8_t>(c.m_slots, 0));
        // Init leaves the index array unallocated, yet the data size below already counts it. For
        // 75 files that is 32 header bytes, 100 name bytes and 700 bits rounded up to 88 bytes,
        // 220 in total.
        EXPECT_FALSE(het.m_indexArray.m_present);
        EXPECT_EQ(het.DataSize(), 32 + c.m_slots + (uint64_t(c.m_slots) * c.m_indexBits + 7) / 8);
    }
}

TEST(HashEntryTableTest, MasksForTheHashWidth) {
    HashEntryTable het;
    ASSERT_TRUE(het.Init(10, 64));
    // The full width is a case of its own, because shifting a 64-bit value by 64 is undefined and
    // the usual (1 << bits) - 1 can't be used.
    EXPECT_EQ(het.m_andMask, ~uint64_t(0));
    EXPECT_EQ(het.m_orMask, uint64_t(1) << 63);
    het.SetHashBits(40);
    EXPECT_EQ(het.m_hashBits, 40u);
    EXPECT_EQ(het.m_andMask, (uint64_t(1) << 40) - 1);
    // The OR mask sets the highest bit of the chosen width, bit 39 for 40 bits, which keeps the
    // name byte from being 0, the mark of a free slot.
    EXPECT_EQ(het.m_orMask, uint64_t(1) << 39);
    // 7 and 65 lie just outside the accepted widths of 8 to 64.
    EXPECT_FALSE(het.Init(10, 7));
    EXPECT_FALSE(het.Init(10, 65));
}

TEST(HashEntryTableTest, FixtureBodyLoadsAndSavesBackUnchanged) {
    const Sample sample = MakeSample(9);
    const HetPtr het = LoadHet(sample.m_bodies.m_het);
    ASSERT_TRUE(het);
    EXPECT_EQ(het->m_maxEntries, 9u);
    EXPECT_EQ(het->m_slotCount, 12u);
    EXPECT_EQ(het->m_hashBits, 64u);
    // A name byte other than 0 means a used slot, so 9 of the 12 slots are taken and 3 are free.
    EXPECT_EQ(
        std::count_if(het->m_nameHashes.begin(), het->m_nameHashes.end(), [](uint8_t b) { return b != 0; }),
        9);
    // 32 header bytes, 12 name bytes and 12 indexes of 4 bits in 6 bytes make 50.
    EXPECT_EQ(het->DataSize(), sample.m_bodies.m_het.size());
    Bytes saved(het->DataSize());
    ASSERT_TRUE(SaveHashEntryTableToBuffer(het.get(), saved.data(), saved.size()));
    EXPECT_EQ(saved, sample.m_bodies.m_het);
    // A buffer one byte too small is refused outright instead of receiving a shortened table.
    EXPECT_FALSE(SaveHashEntryTableToBuffer(het.get(), saved.data(), saved.size() - 1));
    EXPECT_FALSE(SaveHashEntryTableToBuffer(het.get(), nullptr, saved.size()));
}

TEST(HashEntryTableTest, ClearFreesTheIndexAndEmptiesEverySlot) {
    const Sample sample = MakeSample(5);
    const HetPtr het = LoadHet(sample.m_bodies.m_het);
    ASSERT_TRUE(het);
    // The slot count survives clearing, so the table keeps its size and can be filled again.
    het->Clear();
    EXPECT_FALSE(het->m_indexArray.m_present);
    EXPECT_EQ(het->m_nameHashes, std::vector<uint8_t>(het->m_slotCount, 0));
    // Saved without an index array, every index field reads as free.
    Bytes saved(het->DataSize());
    ASSERT_TRUE(SaveHashEntryTableToBuffer(het.get(), saved.data(), saved.size()));
    EXPECT_TRUE(
        std::all_of(saved.begin() + 32 + het->m_slotCount, saved.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Stored HET header words: 0 dataSize, 1 maxEntries, 2 slotCount, 3 hashBits,
// 4 slotBits, 5 extraBits, 6 indexBits, 7 indexArrayBytes.
TEST(HashEntryTableTest, InconsistentHeadersAreRefused) {
    const Bytes good = MakeSample(9).m_bodies.m_het;  // 12 slots, 4-bit slots, 6 index bytes
    // The untouched body must load, or the refusals below would prove nothing.
    ASSERT_TRUE(LoadHet(good));
    struct Case {
        const char* m_what;
        size_t m_word;
        uint32_t m_value;
    };
    // Values sit next to the limits where possible. The file and slot counts must agree: 10 files
    // would call for 13 slots and not 12, and 13 slots are too many for 9 files. 12 slots of 4
    // bits fill exactly 6 index bytes, so 5 and 7 both fail, and slots of 5 bits would need 8.
    const Case cases[] = {
        {"dataSize beyond the data", 0, uint32_t(good.size() + 1)},
        {"dataSize shorter than the arrays", 0, uint32_t(good.size() - 1)},
        {"no files", 1, 0},
        {"more files than the slots", 1, 10},
        {"files beyond the limit", 1, 0x80000000u},
        {"no slots", 2, 0},
        {"more slots than the files give", 2, 13},
        {"slots beyond the data", 2, 0xFFFFFFFFu},
        {"hash width 0", 3, 0},
        {"hash width 7", 3, 7},
        {"hash width 65", 3, 65},
        {"index wider than its slot", 6, 5},
        {"index wider than 32 bits", 6, 33},
        {"slot wider than 64 bits", 4, 65},
        {"extra bits beyond the slot", 5, 1},
        {"index array longer than the slots", 7, 7},
        {"index array shorter than the slots", 7, 5},
        {"index array beyond the data", 7, 0xFFFFFFF0u},
        {"slots wider than the index array", 4, 5},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so one changed word is the sole reason for the refusal.
        Bytes body = good;
        SetWord(body, c.m_word, c.m_value);
        EXPECT_FALSE(LoadHet(body)) << c.m_what;
    }
    // Short data.
    EXPECT_FALSE(LoadHashEntryTable(nullptr, 100));
    // 31 bytes are one short of the 8-word header, so the header itself can't be read.
    EXPECT_FALSE(LoadHashEntryTable(good.data(), 31));
    EXPECT_FALSE(LoadHashEntryTable(good.data(), good.size() - 1));
}

TEST(BlockEntryTableTest, FixtureEntriesReadBack) {
    const Sample sample = MakeSample(10);
    const BetPtr bet = LoadBet(sample.m_bodies.m_bet);
    ASSERT_TRUE(bet);
    ASSERT_EQ(bet->m_entryCount, 10u);
    EXPECT_EQ(bet->m_flagWords.size(), 2u);
    // The width comes from the stored header. Two flag words with 2 index bits leave the values 2
    // and 3 without a word to name.
    EXPECT_EQ(bet->m_flagIndexBits, 2u);
    EXPECT_EQ(bet->m_nameHash2Bits, 56u);
    for (uint32_t i = 0; i < 10; ++i) {
        BlockEntry entry;
        ASSERT_TRUE(ReadBlockEntryTableEntry(bet.get(), i, &entry)) << i;
        EXPECT_EQ(entry.m_position, sample.m_blocks[i].m_position) << i;
        EXPECT_EQ(entry.m_storedSize, sample.m_blocks[i].m_storedSize) << i;
        EXPECT_EQ(entry.m_fileSize, sample.m_blocks[i].m_fileSize) << i;
        EXPECT_EQ(entry.m_flags, sample.m_blocks[i].m_flags) << i;
    }
    BlockEntry entry;
    // Index 10 is the first past the end.
    EXPECT_FALSE(ReadBlockEntryTableEntry(bet.get(), 10, &entry));
    EXPECT_EQ(bet->DataSize(), sample.m_bodies.m_bet.size());
    Bytes saved(bet->DataSize());
    ASSERT_TRUE(SaveBlockTableToBuffer(bet.get(), saved.data(), saved.size()));
    EXPECT_EQ(saved, sample.m_bodies.m_bet);
    EXPECT_FALSE(SaveBlockTableToBuffer(bet.get(), saved.data(), saved.size() - 1));
}

TEST(BlockEntryTableTest, OneFlagWordTakesNoIndexBits) {
    // With true as the second argument the sample gives its files the same flags. The index field
    // then has no bits, and reading it as 0 selects the single word for every entry.
    const Sample sample = MakeSample(6, true);
    const BetPtr bet = LoadBet(sample.m_bodies.m_bet);
    ASSERT_TRUE(bet);
    EXPECT_EQ(bet->m_flagWords, std::vector<uint32_t>{0x80000000u});
    EXPECT_EQ(bet->m_flagIndexBits, 0u);
    for (uint32_t i = 0; i < 6; ++i) {
        BlockEntry entry;
        ASSERT_TRUE(ReadBlockEntryTableEntry(bet.get(), i, &entry));
        EXPECT_EQ(entry.m_flags, 0x80000000u);
    }
}

// Stored BET words: 0 dataSize, 1 entryCount, 3 entryBits, 4-8 offsets
// (position, file size, stored size, flag index, spare), 9-13 widths,
// 14 nameHash2EntryBits, 15 nameHash2ExtraBits, 16 nameHash2Bits,
// 17 nameHash2ArrayBytes, 18 flagWordCount.
TEST(BlockEntryTableTest, InconsistentHeadersAreRefused) {
    const Bytes good = MakeSample(10).m_bodies.m_bet;
    ASSERT_TRUE(LoadBet(good));
    // The entry width is taken from the body itself, so the cases below can place fields right at
    // the end of an entry whatever the writer chose.
    const uint32_t entryBits = Word(good, 3);
    struct Case {
        const char* m_what;
        size_t m_word;
        uint32_t m_value;
    };
    // A field has to lie inside its entry, offset plus width. A position starting at the entry
    // width has no room, and a file size starting one bit earlier has room for a single bit. The
    // second hash fills its 56-bit entry, so a width of 57 or one extra bit is too much. The body
    // has two flag words, and claiming a third shifts the later arrays past the end of the data.
    const Case cases[] = {
        {"dataSize beyond the data", 0, uint32_t(good.size() + 1)},
        {"dataSize shorter than the arrays", 0, uint32_t(good.size() - 1)},
        {"more entries than the arrays hold", 1, 11},
        {"entries beyond the limit", 1, 0x40000000u},
        {"entries wider than the data", 3, entryBits + 8},
        {"position beyond its entry", 4, entryBits},
        {"file size beyond its entry", 5, entryBits - 1},
        {"flag index beyond its entry", 7, 0xFFFFFFFFu},
        {"spare field beyond its entry", 8, entryBits + 1},
        {"position wider than 64 bits", 9, 65},
        {"file size wider than its entry", 10, entryBits + 1},
        {"stored size wider than its entry", 11, 0xFFFFFFFFu},
        {"flag index wider than 32 bits", 12, 33},
        {"spare bits beyond the entry", 13, entryBits},
        {"second hash entries wider than 64 bits", 14, 65},
        {"second hash wider than its entry", 16, 57},
        {"extra second-hash bits beyond the entry", 15, 1},
        {"second hash array shorter than the entries", 17, Word(good, 17) - 1},
        {"second hash array beyond the data", 17, 0xFFFFFFFFu},
        {"flag words beyond the data", 18, 0x40000000u},
        {"one flag word more than the data", 18, 3},
    };
    for (const Case& c : cases) {
        Bytes body = good;
        SetWord(body, c.m_word, c.m_value);
        EXPECT_FALSE(LoadBet(body)) << c.m_what;
    }
    // Entries of no bits at all.
    Bytes empty = good;
    // Clears the entry width, the field offsets and widths, and the second-hash sizes, while the
    // count stays at 10. Entries without bits take no space, so the data could not limit how many
    // a header claims, and such a table is refused.
    for (size_t word = 3; word <= 17; ++word) {
        SetWord(empty, word, 0);
    }
    EXPECT_FALSE(LoadBet(empty));
    SetWord(empty, 1, 0);
    // With no entries the same zero widths are accepted. The stored data size is unchanged, so a
    // body longer than its arrays is no reason to refuse.
    EXPECT_TRUE(LoadBet(empty)) << "a table of no entries";
    EXPECT_FALSE(LoadBlockEntryTable(nullptr, 100, 0));
    // 75 bytes are one short of the 19-word header.
    EXPECT_FALSE(LoadBlockEntryTable(good.data(), 75, 0));
}

TEST(BlockEntryTableTest, FlagIndexOutsideTheListMakesOnlyThatEntryUnreadable) {
    const Sample sample = MakeSample(4);
    const BetPtr bet = LoadBet(sample.m_bodies.m_bet);
    ASSERT_TRUE(bet);
    // Entry 2 starts at twice the entry width, and its flag index field is set to 3, which fits
    // the field but lies past the flag words.
    ASSERT_TRUE(
        WriteBits(bet->m_entryArray, 2 * bet->m_entryBits + bet->m_flagIndexOffset, bet->m_flagIndexBits, 3));
    BlockEntry entry;
    EXPECT_FALSE(ReadBlockEntryTableEntry(bet.get(), 2, &entry));
    // The position field is still intact in the array, but a failed read hands back a zeroed entry
    // instead of a half-filled one.
    EXPECT_EQ(entry.m_position, 0u);
    EXPECT_EQ(entry.m_flags, 0u);
    EXPECT_TRUE(ReadBlockEntryTableEntry(bet.get(), 1, &entry));
    EXPECT_TRUE(ReadBlockEntryTableEntry(bet.get(), 3, &entry));
}

TEST(BlockEntryTableTest, StoringChecksFieldsAndFlags) {
    const Sample sample = MakeSample(4);
    const BetPtr bet = LoadBet(sample.m_bodies.m_bet);
    ASSERT_TRUE(bet);
    BlockEntry entry{};
    ASSERT_TRUE(ReadBlockEntryTableEntry(bet.get(), 1, &entry));
    entry.m_fileSize = 5;
    // The flags are borrowed from entry 0 because storing looks them up in the existing list of
    // flag words and keeps their index.
    entry.m_flags = sample.m_blocks[0].m_flags;
    ASSERT_TRUE(StoreBlockEntryTableEntry(bet.get(), 1, entry));
    BlockEntry back{};
    ASSERT_TRUE(ReadBlockEntryTableEntry(bet.get(), 1, &back));
    EXPECT_EQ(back.m_fileSize, 5u);
    EXPECT_EQ(back.m_flags, sample.m_blocks[0].m_flags);
    EXPECT_EQ(back.m_position, entry.m_position);

    BlockEntry wide = entry;
    // The smallest value that needs one bit more than the field has.
    wide.m_position = uint64_t(1) << bet->m_positionBits;
    EXPECT_FALSE(StoreBlockEntryTableEntry(bet.get(), 1, wide));
    BlockEntry unknownFlags = entry;
    // A flag word missing from the list is refused and not appended, since the width of the index
    // field is fixed.
    unknownFlags.m_flags = 0x80010000u;
    EXPECT_FALSE(StoreBlockEntryTableEntry(bet.get(), 1, unknownFlags));
    EXPECT_FALSE(StoreBlockEntryTableEntry(bet.get(), 4, entry));
    // The refused stores left the entry as the last good one wrote it.
    ASSERT_TRUE(ReadBlockEntryTableEntry(bet.get(), 1, &back));
    EXPECT_EQ(back.m_fileSize, 5u);
}

TEST(BlockEntryTableTest, SignatureBitsAndAttributeColumnsOnlyWhenAskedFor) {
    const Sample sample = MakeSample(10);
    const BetPtr plain = LoadBet(sample.m_bodies.m_bet);
    ASSERT_TRUE(plain);
    // Without the open flag there are no signature bits: setting one fails, and reading one gives
    // false.
    EXPECT_FALSE(SetSignatureBit(plain.get(), 3, true));
    EXPECT_FALSE(GetSignatureBit(plain.get(), 3));
    EXPECT_TRUE(plain->m_md5s.empty() && plain->m_crc32s.empty() && plain->m_fileTimes.empty());

    const uint32_t all =
        kOpenKeepMD5 | kOpenKeepCRC32 | kOpenKeepFileTime | kOpenSignatureBits | kOpenKeepDeltaBits;
    const BetPtr bet = LoadBet(sample.m_bodies.m_bet, all);
    ASSERT_TRUE(bet);
    ASSERT_EQ(bet->m_md5s.size(), 10u);
    // One bit per entry, so 10 entries take 2 bytes.
    ASSERT_EQ(bet->m_deltaBits.size(), 2u);
    EXPECT_TRUE(SetSignatureBit(bet.get(), 3, true));
    EXPECT_FALSE(SetSignatureBit(bet.get(), 10, true));
    // The last entry is used in each column, which also shows that the columns reach that far.
    bet->m_fileTimes[9] = 0x1122334455667788ull;
    bet->m_crc32s[9] = 0xCAFEF00D;
    bet->m_md5s[9][15] = 0x42;
    bet->m_deltaBits[1] = 0x40;  // entry 9: bit 7 - 1 of byte 1
    BlockEntry entry;
    ASSERT_TRUE(ReadBlockEntryWithAttributes(bet.get(), 9, &entry));
    EXPECT_EQ(entry.m_fileTime, 0x1122334455667788ull);
    EXPECT_EQ(entry.m_crc32, 0xCAFEF00Du);
    EXPECT_EQ(entry.m_md5[15], 0x42);
    EXPECT_EQ(entry.m_deltaFlag, 1);
    EXPECT_EQ(entry.m_signatureFlag, 0);
    // Entry 3 has its signature bit but no delta bit, and entry 9 the reverse, so mixing up the
    // two arrays would show.
    ASSERT_TRUE(ReadBlockEntryWithAttributes(bet.get(), 3, &entry));
    EXPECT_EQ(entry.m_signatureFlag, 1);
    EXPECT_EQ(entry.m_deltaFlag, 0);
}

TEST(BlockEntryTableTest, SecondHashWidthFollowsTheHashWidth) {
    const BetPtr bet = LoadBet(MakeSample(5).m_bodies.m_bet);
    ASSERT_TRUE(bet);
    const uint64_t before = GetNameHash2(bet.get(), 2);
    SetNameHash2Bits(bet.get(), 64);  // already 56 bits: kept
    EXPECT_EQ(GetNameHash2(bet.get(), 2), before);
    // Another width replaces the array: 20 - 8 leaves 12 bits, 5 entries take 60, and the old
    // hashes are gone because they can't be used at the new width. Names must then be inserted
    // again.
    SetNameHash2Bits(bet.get(), 20);
    EXPECT_EQ(bet->m_nameHash2Bits, 12u);
    EXPECT_EQ(bet->m_nameHash2EntryBits, 12u);
    EXPECT_EQ(GetNameHash2(bet.get(), 2), 0u);
    EXPECT_EQ(bet->m_nameHash2Array.m_bitCount, 60u);
    // 0xABC uses the full 12 bits, and entry 4 is the last one.
    EXPECT_TRUE(SetNameHash2(bet.get(), 4, 0xABC));
    EXPECT_EQ(GetNameHash2(bet.get(), 4), 0xABCu);
    EXPECT_FALSE(SetNameHash2(bet.get(), 5, 1));
    SetNameHash2Bits(bet.get(), 8);  // below 9 bits: nothing happens
    EXPECT_EQ(bet->m_nameHash2Bits, 12u);
}

}  // namespace
}  // namespace KvTest::ExtendedTest
