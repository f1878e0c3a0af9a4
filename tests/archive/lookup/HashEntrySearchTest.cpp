// The classic hash-table search: the archive's preferred locale and platform
// against exact, neutral and foreign copies of a name, as a table run
// through the lookup itself; probe chains through deleted and up to empty
// entries; full tables walked once.
#include "archive/lookup/HashEntrySearch.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "archive/lookup/FileLookup.h"
#include "tests/archive/lookup/LookupTestSupport.h"

namespace LookupTest {
namespace {

// Builds eight-slot hash tables in memory, opens them as archives and checks which entry a search
// for one name settles on. The first test goes through GetFileBlockEntry and reads the winner as a
// block index; the others call SearchClassicHashTable and compare slot numbers. StartOf finds the
// start slot with a mask, so the table size must stay a power of two. Archives opened here must be
// closed before their test ends, as the fixture counts busy slots.
constexpr size_t kTableSize = 8;
constexpr const char* kName = "Data\\Locale.txt";

// A table whose probe for kName meets the given entries in order from its
// start slot; the rest is empty. Block i is the block of the i-th entry.
std::vector<HashEntry> ChainOf(const std::vector<HashEntry>& chain) {
    std::vector<HashEntry> table(kTableSize, kEmptyEntry);
    const size_t start = StartOf(kName, kTableSize);
    for (size_t i = 0; i < chain.size(); ++i) {
        // The modulo carries the chain past the last slot: with start slot 6, four entries land in
        // 6, 7, 0 and 1. A chain longer than the table would overwrite its own first entries.
        table[(start + i) % kTableSize] = chain[i];
    }
    return table;
}

std::vector<BlockEntry> Blocks(size_t count) {
    std::vector<BlockEntry> blocks;
    for (size_t i = 0; i < count; ++i) {
        blocks.push_back(ExistingBlock(1000 + 100 * i));
    }
    return blocks;
}

using LocaleSearchTest = LookupFixture;

// A copy is acceptable when its locale and its platform each equal the archive's or are zero. One
// that equals both ends the search at once; otherwise the last acceptable copy wins. For 0x409 and
// 2 with copies {0x409, 0} and {0, 2}, neither is exact, so copy 1 is found.
TEST_F(LocaleSearchTest, PreferredLocaleAndPlatformAgainstTheCopiesOfAName) {
    struct Copy {
        uint16_t m_locale;
        uint8_t m_platform;
    };
    struct Case {
        const char* m_what;
        uint16_t m_locale;
        uint8_t m_platform;
        std::vector<Copy> m_copies;
        int32_t m_found;  // the winning copy, -1 for none
    };
    const Case cases[] = {
        {"the preferred locale beats a neutral copy before it", 0x409, 0, {{0, 0}, {0x409, 0}}, 1},
        {"the preferred locale found first wins at once", 0x409, 0, {{0x409, 0}, {0, 0}}, 0},
        {"only a neutral copy", 0x409, 0, {{0, 0}}, 0},
        {"only a foreign locale", 0x409, 0, {{0x407, 0}}, -1},
        {"a foreign locale is passed over for a neutral copy", 0x409, 0, {{0x407, 0}, {0, 0}}, 1},
        {"two neutral copies: the later in probe order", 0x409, 0, {{0, 0}, {0, 0}, {0x407, 0}}, 1},
        {"an exact platform beats the neutral platform", 0x409, 2, {{0x409, 0}, {0x409, 2}}, 1},
        {"a foreign platform is refused", 0x409, 2, {{0x409, 1}}, -1},
        {"neutral locale with the preferred platform", 0x409, 2, {{0, 2}}, 0},
        {"of two acceptable copies the later wins", 0x409, 2, {{0x409, 0}, {0, 2}}, 1},
        {"a neutral archive takes only neutral copies", 0, 0, {{0x409, 0}, {0, 1}}, -1},
        {"a neutral archive and a neutral copy", 0, 0, {{0x409, 0}, {0, 0}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<HashEntry> chain;
        for (size_t i = 0; i < c.m_copies.size(); ++i) {
            // The block index is the copy's own number, so the index the lookup returns names the
            // winning copy.
            chain.push_back(EntryFor(kName, uint32_t(i), c.m_copies[i].m_locale, c.m_copies[i].m_platform));
        }
        const ArchiveHandle handle =
            OpenInMemory(ChainOf(chain), Blocks(chain.size()), c.m_locale, c.m_platform);
        ArchiveRecord* record = nullptr;
        // Starts at a value no case expects, so a -1 afterwards was written by the call.
        int32_t blockIndex = 7;
        const int32_t status =
            GetFileBlockEntry(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), kName, nullptr, 0, nullptr,
                              &record, &blockIndex, nullptr, 0, 0xFFFFFFFF);
        EXPECT_EQ(status, c.m_found < 0 ? kLookupNotFound : kLookupInArchive) << c.m_what;
        EXPECT_EQ(blockIndex, c.m_found) << c.m_what;
        // The lookup hands out a reference besides the one the open handle holds; if kept, it
        // would fail the slot count in TearDown.
        ReleaseArchivePtrIfAny(record);
        Close(handle);
    }
}

TEST_F(LocaleSearchTest, WithoutTheNeutralFallbackOnlyAnExactCopyCounts) {
    const ArchiveHandle handle = OpenInMemory(
        ChainOf({EntryFor(kName, 0, 0, 0), EntryFor(kName, 1, 0x409, 3), EntryFor(kName, 2, 0x409, 0)}),
        Blocks(3), 0x409, 3);
    ArchiveRecord* record = Get(handle);
    EXPECT_EQ(SearchClassicHashTable(record, kName, false),
              int64_t((StartOf(kName, kTableSize) + 1) % kTableSize));
    // Changed on the open record, as the search reads the platform anew. No copy is exact for
    // platform 4, so false gives -1, while true refuses the copy with platform 3 and takes offset
    // 2, the later of the two acceptable ones.
    record->m_platform = 4;
    EXPECT_EQ(SearchClassicHashTable(record, kName, false), -1);
    EXPECT_EQ(SearchClassicHashTable(record, kName, true),
              int64_t((StartOf(kName, kTableSize) + 2) % kTableSize));
    Close(handle);
}

TEST_F(LocaleSearchTest, ProbeChainsRunThroughDeletedEntriesAndEndAtEmptyOnes) {
    const HashEntry other = EntryFor("Other", 0);
    HashEntry deletedCopy = EntryFor(kName, 0);
    // The name's hashes stay in the entry and only the block index marks it deleted, so a search
    // that compared hashes alone would stop here.
    deletedCopy.m_blockIndex = kHashEntryDeleted;
    HashEntry deletedOther = other;
    deletedOther.m_blockIndex = kHashEntryDeleted;
    const size_t start = StartOf(kName, kTableSize);
    struct Case {
        const char* m_what;
        std::vector<HashEntry> m_chain;
        int64_t m_found;  // offset from the start slot
    };
    const Case cases[] = {
        {"behind a deleted entry", {other, deletedOther, EntryFor(kName, 1)}, 2},
        {"a deleted copy of the name is skipped", {deletedCopy, EntryFor(kName, 1)}, 1},
        {"an empty entry ends the chain", {other, kEmptyEntry, EntryFor(kName, 1)}, -1},
        {"an empty start slot finds nothing", {kEmptyEntry, EntryFor(kName, 1)}, -1},
        {"the chain wraps round the table's end",
         {other, other, other, other, other, other, other, EntryFor(kName, 1)},
         7},
    };
    for (const Case& c : cases) {
        const ArchiveHandle handle = OpenInMemory(ChainOf(c.m_chain), Blocks(2));
        const int64_t found = SearchClassicHashTable(Get(handle), kName, true);
        // Offset 7 is the slot just before the start: with start slot 5 the probe visits 5, 6, 7,
        // 0, 1, 2 and 3 and finds the name in 4.
        EXPECT_EQ(found, c.m_found < 0 ? -1 : int64_t((start + size_t(c.m_found)) % kTableSize)) << c.m_what;
        Close(handle);
    }
}

TEST_F(LocaleSearchTest, AFullTableWithoutTheNameIsWalkedOnce) {
    // No slot is empty, so nothing in the table stops the probe; the search has to give up after
    // eight slots or it would go round forever.
    std::vector<HashEntry> full(kTableSize, EntryFor("Other", 0));
    // A foreign copy of the name itself does not end the walk either.
    full[StartOf(kName, kTableSize)] = EntryFor(kName, 0, 0x407);
    const ArchiveHandle handle = OpenInMemory(full, Blocks(1), 0x409);
    EXPECT_EQ(SearchClassicHashTable(Get(handle), kName, true), -1);
    Close(handle);
}

TEST_F(LocaleSearchTest, AnEmptyTableFindsNothing) {
    const ArchiveHandle handle = OpenInMemory({}, {});
    EXPECT_EQ(SearchClassicHashTable(Get(handle), kName, true), -1);
    Close(handle);
}

}  // namespace
}  // namespace LookupTest
