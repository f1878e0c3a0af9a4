// Holders of the name list and the two builders of the name table: the
// classic one checks the listfile against every used hash entry and sorts
// by name; the extended one keeps the listfile's own order. Stored
// listfiles and the writer rely on both orders, so neither is changed.
#include "archive/special/NameTable.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "archive/cipher/ArchiveCipher.h"
#include "archive/extended/ExtendedHashSearch.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/special/NameList.h"
#include "archive/tables/InitializeTables.h"
#include "core/string/Compare.h"

namespace {

// AcquireNameList counts holders and, for the first, loads the tables, fills the name list and
// picks a builder by the hash table at hand. CheckListfile sorts a copy of the used hash entries,
// looks names up by their two hashes and marks what it finds, while BuildNameTable asks the
// extended table. Both leave their verdict in m_complete, which later holders get without a
// rebuild.
struct UsedEntry {
    uint32_t m_hashA;
    uint32_t m_hashB;
    uint32_t m_blockIndex;
    bool m_matched;
};

// Hash B leads and hash A breaks ties. The sort and the search in Matching must share this order,
// or the binary search would miss entries. The block index takes no part, so entries with equal
// hashes form one range.
bool ByHashes(const UsedEntry& a, const UsedEntry& b) {
    return a.m_hashB != b.m_hashB ? a.m_hashB < b.m_hashB : a.m_hashA < b.m_hashA;
}

bool AddName(ArchiveRecord* record, const char* name, uint32_t blockIndex) {
    try {
        record->m_names.push_back({name, blockIndex});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The gathered entries carrying the name's hashes: a range of the sorted vector.
std::pair<std::vector<UsedEntry>::iterator, std::vector<UsedEntry>::iterator> Matching(
    std::vector<UsedEntry>& used, const char* name) {
    const UsedEntry key{System_Vessa::HashFileName(name, 1), System_Vessa::HashFileName(name, 2), 0, false};
    return std::equal_range(used.begin(), used.end(), key, ByHashes);
}

}  // namespace

void CheckListfile(ArchiveRecord* record) {
    record->m_names.clear();
    // Cleared first, so that the early returns leave the table marked incomplete.
    record->m_listfileState.m_complete = 0;
    std::vector<UsedEntry> used;
    try {
        for (const HashEntry& entry : record->m_hashes) {
            // Entries with index 0xFFFFFFFE or 0xFFFFFFFF are passed over and so can't count as
            // unmatched below.
            if (entry.m_blockIndex <= 0xFFFFFFFDu) {
                used.push_back({entry.m_hashA, entry.m_hashB, entry.m_blockIndex, false});
            }
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    std::sort(used.begin(), used.end(), ByHashes);

    bool stored = true;
    for (const char* special : {kListfileName, kAttributesName, kSignatureName, kPatchMetadataName}) {
        auto [first, last] = Matching(used, special);
        if (first != last) {
            // A special file is stored with 0xFFFFFFFF in place of its block index. Once a push
            // has failed, no further one is tried, but the marking goes on.
            stored = stored && AddName(record, special, 0xFFFFFFFFu);
            for (auto it = first; it != last; ++it) {
                it->m_matched = true;
            }
        }
    }
    if (record->m_nameList) {
        for (const char* name : record->m_nameList->Names()) {
            auto [first, last] = Matching(used, name);
            if (first == last) {
                std::fprintf(stderr, "Listfile references unknown file \"%s\"!\n", name);
                continue;
            }
            // A name that fits several entries is stored once, with the block of the first, yet
            // the whole range is marked as named.
            stored = stored && AddName(record, name, first->m_blockIndex);
            for (auto it = first; it != last; ++it) {
                it->m_matched = true;
            }
        }
    }
    std::sort(record->m_names.begin(), record->m_names.end(),
              [](const ArchiveNameEntry& a, const ArchiveNameEntry& b) {
                  const int order = Korvanta::String::CompareNoCase(a.m_name, b.m_name);
                  return order != 0 ? order < 0 : a.m_blockIndex < b.m_blockIndex;
              });
    const bool unmatched =
        std::any_of(used.begin(), used.end(), [](const UsedEntry& entry) { return !entry.m_matched; });
    // A failed push also leaves the flag at 0, but only unmatched entries are reported.
    if (unmatched || !stored) {
        if (unmatched) {
            std::fprintf(stderr, "Archive \"%s\" has an incomplete listfile!\n", record->m_name);
        }
        return;
    }
    record->m_listfileState.m_complete = 1;
}

void BuildNameTable(ArchiveRecord* record) {
    record->m_names.clear();
    bool stored = true;
    if (record->m_nameList) {
        for (const char* name : record->m_nameList->Names()) {
            if (Korvanta::String::Equal(name, kSignatureName) ||
                Korvanta::String::Equal(name, kListfileName) ||
                Korvanta::String::Equal(name, kAttributesName)) {
                continue;
            }
            // The signed answer is stored as it comes: -1 would become 0xFFFFFFFF, and the name
            // keeps its place in the table.
            const int32_t block = FindNameInHashEntryTable(record->m_hashEntryTable.Get(), name,
                                                           record->m_blockEntryTable.Get());
            stored = stored && AddName(record, name, uint32_t(block));
        }
    }
    record->m_listfileState.m_complete = stored ? 1 : 0;
}

bool AcquireNameList(ArchiveRecord* record) {
    // The count goes up even when the answer is false, so a failed acquire needs its release too.
    if (record->m_listfileState.m_holders++ > 0) {
        return record->m_listfileState.m_complete != 0;
    }
    InitializeTables(record);
    if (!record->m_nameList) {
        Korvanta::Vessa::NameList* list = Korvanta::Vessa::NewNameList();
        if (list == nullptr) {
            return false;
        }
        record->m_nameList.Reset(list, Korvanta::Vessa::DestroyNameList);
        // The result is not looked at: the builders work with whatever names the list holds, even
        // none.
        ReadListfile(list, record);
    }
    // The extended table is used only when the classic vector is empty; with both present,
    // CheckListfile runs.
    if (record->m_hashes.empty() && record->m_hashEntryTable) {
        BuildNameTable(record);
    } else {
        CheckListfile(record);
    }
    return record->m_listfileState.m_complete != 0;
}

void ReleaseNameList(ArchiveRecord* record) {
    if (--record->m_listfileState.m_holders <= 0) {
        // The swap gives the storage back, which clear() need not do. The name list stays, so the
        // next first holder rebuilds the table without reading the file again.
        std::vector<ArchiveNameEntry>().swap(record->m_names);
        record->m_listfileState.m_complete = 0;
    }
}
