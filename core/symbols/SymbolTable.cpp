// Sorting and merging without the heap: the collected entries are sorted in
// their own pages, the table's tail is moved up, and both runs are merged
// backwards into the gap.
#include "core/symbols/SymbolTable.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/lock/Atomic.h"
#include "core/string/Printf.h"
#include "core/symbols/LookupLock.h"

namespace System_StackCrawl {
namespace {

// Keeps symbol entries sorted by address and answers which one lies at or below an address. A
// segment is loaded by BeginSegment, AddSymbol for its symbols, and CommitSegment, which merges
// the collected run into the table; until then Find does not see it. The sort and the merge share
// one order: address, then rank, then name, with null names first. Pointers answered by Find hold
// only until the next commit or Free, since both can replace the pages.
bool Before(const SymbolEntry& a, const SymbolEntry& b) {
    if (a.m_address != b.m_address) {
        return a.m_address < b.m_address;
    }
    if (a.m_rank != b.m_rank) {
        return a.m_rank < b.m_rank;
    }
    if (a.m_name == nullptr || b.m_name == nullptr) {
        return a.m_name == nullptr && b.m_name != nullptr;
    }
    return std::strcmp(a.m_name, b.m_name) < 0;
}

// Index of the first entry whose address is greater than the address.
size_t UpperBound(const SymbolEntry* entries, size_t count, uint64_t address) {
    return size_t(std::upper_bound(entries, entries + count, address,
                                   [](uint64_t a, const SymbolEntry& e) { return a < e.m_address; }) -
                  entries);
}

// Index of the first entry whose address is at least the address.
size_t LowerBound(const SymbolEntry* entries, size_t count, uint64_t address) {
    return size_t(std::lower_bound(entries, entries + count, address,
                                   [](const SymbolEntry& e, uint64_t a) { return e.m_address < a; }) -
                  entries);
}

}  // namespace

void SymbolTable::BeginSegment() {
    m_pending.Clear();
}

bool SymbolTable::AddSymbol(uint64_t address, const char* name, size_t nameLength, uint32_t rank) {
    const char* pooled = m_pool.Add(name, nameLength);
    return pooled != nullptr && m_pending.Append({address, pooled, rank});
}

bool SymbolTable::CommitSegment(uint64_t segmentStart, uint64_t end) {
    if (end < segmentStart || !m_pending.Append({end, nullptr, kRankClosing})) {
        m_pending.Clear();
        return false;
    }
    SymbolEntry* pending = m_pending.Data();
    const size_t added = m_pending.Size();
    std::sort(pending, pending + added, Before);

    const size_t count = m_entries.Size();
    size_t total = 0;
    // Room is made before anything moves, so a failure leaves the table's contents as they were.
    // The entries pointer is read only afterwards, because Reserve may replace the pages.
    if (!Korvanta::Memory::CheckedAdd(count, added, &total) || !m_entries.Reserve(total)) {
        m_pending.Clear();
        return false;
    }
    SymbolEntry* entries = m_entries.Data();
    // Only entries in [segmentStart, end] take part in the merge, so the collected addresses must
    // lie there too, or the table loses its order.
    const size_t low = LowerBound(entries, count, segmentStart);
    const size_t high = UpperBound(entries, count, end);
    // Opens the gap. With table 10, 40, 90 and collected 30, 45, 50 for the segment 30 to 50, low
    // is 1 and high is 2; 90 moves to index 5, then 50, 45, 40 and 30 go to indexes 4 down to 1.
    std::memmove(static_cast<void*>(entries + high + added), entries + high,
                 (count - high) * sizeof(SymbolEntry));
    size_t from = high, next = added, to = high + added;
    // The write position stays next places above from, so no unread entry is overwritten; once
    // next is 0, the remaining entries already stand where they belong.
    while (next > 0) {
        if (from > low && Before(pending[next - 1], entries[from - 1])) {
            entries[--to] = entries[--from];
        } else {
            entries[--to] = pending[--next];
        }
    }
    m_entries.SetSize(total);
    m_pending.Clear();
    return true;
}

const SymbolEntry* SymbolTable::Find(uint64_t address) const {
    // Of several entries at one address the last, with the highest rank, wins: with ranks 1 and 3
    // at 0x10 and one entry at 0x20, address 0x18 gives index 2 and so the rank 3 entry.
    const size_t index = UpperBound(m_entries.Data(), m_entries.Size(), address);
    return index == 0 ? nullptr : &m_entries[index - 1];
}

bool SymbolTable::HasClosingEntry(uint64_t end) const {
    const SymbolEntry* entries = m_entries.Data();
    const size_t count = m_entries.Size();
    for (size_t i = LowerBound(entries, count, end); i < count && entries[i].m_address == end; ++i) {
        if (entries[i].m_name == nullptr) {
            return true;
        }
    }
    return false;
}

void SymbolTable::Free() {
    m_entries.Free();
    m_pending.Free();
    m_pool.Free();
}

bool LookupSymbolIn(const SymbolTable& table, uint64_t address, char* out, size_t size) {
    const SymbolEntry* entry = table.Find(address);
    if (entry == nullptr || entry->m_name == nullptr || entry->m_name[0] == '\0') {
        return false;
    }
    Korvanta::String::SNPrintf(out, size, "%s + %llu", entry->m_name,
                               static_cast<unsigned long long>(address - entry->m_address));
    return true;
}

namespace {

// Never destroyed: lookups may still run while exit-time destructors do.
alignas(SymbolTable) unsigned char g_tableStorage[sizeof(SymbolTable)];
SymbolTable* g_table = nullptr;
Korvanta::Lock::OnceRecord g_tableOnce;

void CreateTable(void*) {
    g_table = new (g_tableStorage) SymbolTable();
}

}  // namespace

void InitSymbolTables() {
    Korvanta::Lock::CallOnce(&g_tableOnce, CreateTable, nullptr);
}

SymbolTable& ProcessSymbolTable() {
    InitSymbolTables();
    return *g_table;
}

void FreeSymbolTables() {
    LookupLock lock;
    // The table object itself stays and can be filled again; entry pointers and pooled names
    // handed out before are no longer valid.
    ProcessSymbolTable().Free();
}

const char* PoolString(const char* name) {
    LookupLock lock;
    return ProcessSymbolTable().Pool().Add(name);
}

}  // namespace System_StackCrawl
