// The symbol table: entries {address, pooled name} ascending by address, each
// loaded segment closed by an entry {segment end, null}. Table and pool only
// grow and live in whole pages; the process-wide one is used under the lookup lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/symbols/NamePool.h"
#include "core/symbols/PageArray.h"

namespace System_StackCrawl {

// Orders entries at one address; a lookup answers the highest.
constexpr uint32_t kRankClosing = 0;
constexpr uint32_t kRankLocal = 1;
constexpr uint32_t kRankWeak = 2;
constexpr uint32_t kRankGlobal = 3;

struct SymbolEntry {
    uint64_t m_address;
    const char* m_name;  // in the pool; null for a closing entry
    uint32_t m_rank;
};

class SymbolTable {
public:
    SymbolTable() = default;
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // Starts collecting the entries of one segment (dropping any collected
    // but not committed).
    void BeginSegment();
    // Pools the first nameLength bytes of name and collects the entry; false
    // when no memory could be had.
    bool AddSymbol(uint64_t address, const char* name, size_t nameLength, uint32_t rank);
    // Adds the closing entry {end, null}, sorts the collected entries and
    // merges them into the table with the entries already lying in
    // [segmentStart, end], so the table stays sorted. False (nothing added)
    // when end is below segmentStart or no memory could be had.
    bool CommitSegment(uint64_t segmentStart, uint64_t end);

    // The last entry whose address is at or below the address; null when none.
    const SymbolEntry* Find(uint64_t address) const;
    // True when a segment ending at end has been committed.
    bool HasClosingEntry(uint64_t end) const;

    size_t Count() const { return m_entries.Size(); }
    const SymbolEntry* Entries() const { return m_entries.Data(); }
    size_t PendingCount() const { return m_pending.Size(); }
    NamePool& Pool() { return m_pool; }

    // Frees the entries, every pool chunk and the chunk list.
    void Free();

private:
    PageArray<SymbolEntry> m_entries;
    PageArray<SymbolEntry> m_pending;
    NamePool m_pool;
};

// `LookupSymbol` on a given table: true when a named entry at or below the
// address exists; out = "%s + %llu" with its name and the distance.
bool LookupSymbolIn(const SymbolTable& table, uint64_t address, char* out, size_t size);

// The process-wide table, created on first use. Use it under the lookup lock.
SymbolTable& ProcessSymbolTable();
void InitSymbolTables();
// Frees the process-wide table's entries and pool.
void FreeSymbolTables();
// The pooled copy of the name in the process-wide pool (null for null).
const char* PoolString(const char* name);

}  // namespace System_StackCrawl
