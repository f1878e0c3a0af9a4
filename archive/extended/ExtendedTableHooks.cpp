// The extended tables' side of table loading, registered with the table
// code when the library is loaded, so that every archive opened to use
// extended tables finds them.
#include <algorithm>

#include "archive/extended/BlockEntryTable.h"
#include "archive/extended/BuildExtendedTables.h"
#include "archive/extended/ExtendedTableBlock.h"
#include "archive/extended/ExtendedTableHooks.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/special/NameTable.h"
#include "archive/tables/TableHooks.h"

namespace {

bool BuildBlockTable(ArchiveRecord* record) {
    return BuildExtendedTables(record, true);
}

// The names come from "(listfile)". An archive without one builds no
// table, and its classic hash table keeps serving.
bool BuildHashTable(ArchiveRecord* record) {
    return LoadListfileIntoHashEntryTable(record, nullptr, 0, true) && record->m_hashEntryTable;
}

bool ReadEntry(const ArchiveRecord* record, uint32_t index, BlockEntry* entry) {
    return ReadBlockEntryWithAttributes(record->m_blockEntryTable.Get(), index, entry);
}

void SetMD5(ArchiveRecord* record, uint32_t index, const uint8_t md5[16]) {
    BlockEntryTable* bet = record->m_blockEntryTable.Get();
    if (bet != nullptr && index < bet->m_md5s.size()) {
        std::copy(md5, md5 + 16, bet->m_md5s[index].begin());
    }
}

bool GetSignature(const ArchiveRecord* record, uint32_t index) {
    return GetSignatureBit(record->m_blockEntryTable.Get(), index);
}

void SetSignature(ArchiveRecord* record, uint32_t index, bool value) {
    SetSignatureBit(record->m_blockEntryTable.Get(), index, value);
}

constexpr ExtendedTableHooks kHooks = {LoadExtendedTables, BuildBlockTable, BuildHashTable, ReadEntry, SetMD5,
                                       GetSignature,       SetSignature};

[[maybe_unused]] const bool g_registered = (RegisterExtendedTableHooks(&kHooks), true);

}  // namespace

const ExtendedTableHooks* GetExtendedTableSupport() {
    return &kHooks;
}
