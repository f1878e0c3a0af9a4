// The symbol table and its name pool: closing entries, ordering of aliases,
// merging of segments (checked against a plain sorted model), and pool chunks.
#include "core/symbols/SymbolTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace System_StackCrawl {
namespace {

// Frees the table when the test ends.
struct Table : SymbolTable {
    // Also runs when a failed ASSERT leaves the test early, so the entries and names are released
    // on that path too.
    ~Table() { Free(); }
};

// A failed ASSERT in here returns from this helper only; the calling test is marked as failed but
// goes on.
void Add(SymbolTable& table, uint64_t address, const std::string& name, uint32_t rank = kRankGlobal) {
    ASSERT_TRUE(table.AddSymbol(address, name.data(), name.size(), rank));
}

// Turns the three outcomes of Find into text: no entry at or below the address, an entry without a
// name, or a named one.
std::string NameAt(const SymbolTable& table, uint64_t address) {
    const SymbolEntry* entry = table.Find(address);
    if (entry == nullptr) {
        return "<none>";
    }
    return entry->m_name == nullptr ? "<closing>" : entry->m_name;
}

TEST(SymbolTable, ASegmentEndsInAClosingEntry) {
    Table table;
    table.BeginSegment();
    Add(table, 0x1100, "second");
    Add(table, 0x1000, "first");  // collected out of order
    ASSERT_TRUE(table.CommitSegment(0x1000, 0x1FFF));
    // Two symbols and the closing entry, which sits at the segment's inclusive end 0x1FFF.
    EXPECT_EQ(table.Count(), 3u);
    // Find answers with the last entry at or below the address, so below the first symbol there is
    // nothing to return.
    EXPECT_EQ(NameAt(table, 0x0FFF), "<none>");
    EXPECT_EQ(NameAt(table, 0x1000), "first");
    EXPECT_EQ(NameAt(table, 0x10FF), "first");
    EXPECT_EQ(NameAt(table, 0x1100), "second");
    EXPECT_EQ(NameAt(table, 0x1FFE), "second");
    // Above the last symbol, at the segment's end and beyond: the closing entry.
    EXPECT_EQ(NameAt(table, 0x1FFF), "<closing>");
    EXPECT_EQ(NameAt(table, 0x9000), "<closing>");
    EXPECT_TRUE(table.HasClosingEntry(0x1FFF));
    EXPECT_FALSE(table.HasClosingEntry(0x1100));

    char text[64];
    EXPECT_TRUE(LookupSymbolIn(table, 0x1110, text, sizeof(text)));
    // 0x1110 - 0x1100 is 0x10, printed in decimal as 16.
    EXPECT_STREQ(text, "second + 16");
    EXPECT_TRUE(LookupSymbolIn(table, 0x1000, text, sizeof(text)));
    EXPECT_STREQ(text, "first + 0");
    // An address on the closing entry and one below the first symbol fail alike, although Find
    // returns an entry for the former.
    EXPECT_FALSE(LookupSymbolIn(table, 0x1FFF, text, sizeof(text)));
    EXPECT_FALSE(LookupSymbolIn(table, 0x0FFF, text, sizeof(text)));
    // Eight bytes take the 7 characters of "second " and the terminator; a cut text still counts
    // as success.
    EXPECT_TRUE(LookupSymbolIn(table, 0x1110, text, 8));  // cut, terminated
    EXPECT_STREQ(text, "second ");

    // A segment that ends before it starts adds nothing.
    table.BeginSegment();
    Add(table, 0x3000, "lost");
    // The refused commit also drops what was collected, so "lost" cannot slip into the next
    // segment.
    EXPECT_FALSE(table.CommitSegment(0x3000, 0x2FFF));
    EXPECT_EQ(table.Count(), 3u);
    EXPECT_EQ(table.PendingCount(), 0u);
}

TEST(SymbolTable, AliasesAtOneAddressAnswerTheStrongestName) {
    Table table;
    table.BeginSegment();
    Add(table, 0x2000, "local_name", kRankLocal);
    Add(table, 0x2000, "weak_name", kRankWeak);
    Add(table, 0x2000, "global_b", kRankGlobal);
    Add(table, 0x2000, "global_a", kRankGlobal);
    Add(table, 0x2100, "only_local", kRankLocal);
    ASSERT_TRUE(table.CommitSegment(0x2000, 0x2FFF));
    // Entries at one address are ordered by rank and then by name, and Find takes the last of
    // them. Both globals outrank the weak and local names, and global_b sorts after global_a,
    // whichever was added first.
    EXPECT_EQ(NameAt(table, 0x2000), "global_b");
    EXPECT_EQ(NameAt(table, 0x2050), "global_b");
    EXPECT_EQ(NameAt(table, 0x2100), "only_local");
}

TEST(SymbolTable, SegmentsMergeIntoOneSortedTable) {
    using Model = std::vector<std::tuple<uint64_t, uint32_t, std::string>>;
    Table table;
    Model model;
    // The fixed seed and plain remainders give the same sequence on each run, so a failure can be
    // repeated.
    std::mt19937_64 random(7);
    for (int round = 0; round < 60; ++round) {
        // Segments overlap earlier ones now and then, as a segment loaded
        // twice does; its earlier entries stay.
        const uint64_t start = (random() % 64) * 0x1000;
        // A segment reaches 0x800 to 0x27FF past its start, while starts are only 0x1000 apart, so
        // neighbours overlap often.
        const uint64_t end = start + 0x800 + random() % 0x2000;
        table.BeginSegment();
        const int symbols = int(random() % 40);
        for (int i = 0; i < symbols; ++i) {
            // The + 1 lets a symbol fall on the end address itself, where it shares its place with
            // the closing entry.
            const uint64_t address = start + random() % (end - start + 1);
            const auto rank = uint32_t(1 + random() % 3);
            const std::string name = "s" + std::to_string(random() % 1000);
            Add(table, address, name, rank);
            model.emplace_back(address, rank, name);
        }
        ASSERT_TRUE(table.CommitSegment(start, end));
        // Added even when the round drew no symbols: an empty segment still contributes its
        // closing entry.
        model.emplace_back(end, kRankClosing, "");
    }
    // Tuples compare by address, then rank, then name, which is the order the table has to keep.
    std::sort(model.begin(), model.end());
    ASSERT_EQ(table.Count(), model.size());
    for (size_t i = 0; i < model.size(); ++i) {
        const SymbolEntry& entry = table.Entries()[i];
        ASSERT_EQ(entry.m_address, std::get<0>(model[i])) << i;
        ASSERT_EQ(entry.m_rank, std::get<1>(model[i])) << i;
        ASSERT_EQ(std::string(entry.m_name ? entry.m_name : ""), std::get<2>(model[i])) << i;
    }
    for (int probe = 0; probe < 2000; ++probe) {
        // Probes reach up to 0x45FFF, beyond the highest possible segment end of 0x417FF, so
        // addresses above the whole table are covered too.
        const uint64_t address = random() % (70 * 0x1000);
        const auto above = std::upper_bound(model.begin(), model.end(), address,
                                            [](uint64_t a, const auto& e) { return a < std::get<0>(e); });
        const SymbolEntry* entry = table.Find(address);
        if (above == model.begin()) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            // The expected entry is the one just before the first higher address. Comparing
            // pointers and not names also settles which of several aliases was chosen.
            EXPECT_EQ(entry, table.Entries() + (above - model.begin() - 1));
        }
    }
}

TEST(SymbolTable, GrowsPastManyPagesOfEntries) {
    Table table;
    table.BeginSegment();
    const uint64_t count = 200000;
    // Counts down, so the commit receives its symbols in fully reversed order. The decrement
    // inside the condition ends the loop after 0 without the unsigned counter being used wrapped.
    for (uint64_t i = count; i-- > 0;) {
        Add(table, 0x100000 + i * 4, "f" + std::to_string(i));
    }
    // The end is 4 past the last symbol, so the closing entry shares no address with a function.
    ASSERT_TRUE(table.CommitSegment(0x100000, 0x100000 + count * 4));
    EXPECT_EQ(table.Count(), count + 1);
    // Symbols lie 4 bytes apart, so + 3 is the last address that still belongs to f12345.
    EXPECT_EQ(NameAt(table, 0x100000 + 12345 * 4 + 3), "f12345");
    // The names with their terminators take 1,488,890 bytes, which is about 23 chunks of 65536.
    EXPECT_GT(table.Pool().ChunkCount(), 10u);
}

TEST(NamePool, NamesLieBackToBackInChunksOf64K) {
    NamePool pool;
    const char* first = pool.Add("alpha");
    // Only 3 of the 4 characters are taken, and the pool adds the terminator itself.
    const char* second = pool.Add("beta", 3);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "alpha");
    EXPECT_STREQ(second, "bet");
    // "alpha" takes 5 characters and a terminator, so the next name starts at 6; "bet" then brings
    // the total to 10.
    EXPECT_EQ(second, first + 6);
    EXPECT_EQ(pool.ChunkCount(), 1u);
    EXPECT_EQ(pool.Add(nullptr), nullptr);

    // 65536 bytes hold 65 names of 1000 characters after the 10 bytes above.
    const std::string thousand(1000, 'x');
    const char* last = nullptr;
    for (int i = 0; i < 65; ++i) {
        last = pool.Add(thousand.c_str());
    }
    // 10 + 65 * 1001 is 65075, leaving 461 bytes: too few for another 1001, so the next name opens
    // a second chunk.
    EXPECT_EQ(pool.ChunkCount(), 1u);
    EXPECT_EQ(last, first + 10 + 64 * 1001);
    const char* next = pool.Add(thousand.c_str());
    EXPECT_EQ(pool.ChunkCount(), 2u);
    EXPECT_NE(next, last + 1001);

    // A name larger than a chunk gets one of its own; the current chunk
    // takes the next name.
    const std::string huge(NamePool::kChunkSize + 100, 'h');
    const char* big = pool.Add(huge.c_str());
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::string(big), huge);
    EXPECT_EQ(pool.ChunkCount(), 3u);
    // The oversized name opened the third chunk, yet this one continues directly behind the last
    // name in the second.
    EXPECT_EQ(pool.Add("after"), next + 1001);
    // Checked again to show that the small name was not written over the large one.
    EXPECT_EQ(std::string(big), huge);
    pool.Free();
    EXPECT_EQ(pool.ChunkCount(), 0u);

    // The same when the very first name is the oversized one.
    const char* alone = pool.Add(huge.c_str());
    const char* small = pool.Add("small");
    EXPECT_EQ(std::string(alone), huge);
    EXPECT_STREQ(small, "small");
    EXPECT_EQ(pool.ChunkCount(), 2u);
    pool.Free();
}

TEST(SymbolTable, ProcessPoolCopiesNames) {
    char name[] = "pooled_name";
    const char* copy = PoolString(name);
    // Changing the source afterwards proves that the pool holds its own characters and not the
    // caller's pointer.
    name[0] = 'X';
    EXPECT_STREQ(copy, "pooled_name");
    EXPECT_EQ(PoolString(nullptr), nullptr);
}

}  // namespace
}  // namespace System_StackCrawl
