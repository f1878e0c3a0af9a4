// The block-MD5 index of an archive record: block indices by the MD5 of
// their block, built once under the archive lock.
#include <array>
#include <cstring>
#include <mutex>

#include "archive/delta/DeltaFile.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/tables/InitializeTables.h"

namespace System_Vessa {
namespace {

// Maps block MD5s to block indices in a table kept on the record, filled once and then searched,
// both under the record's m_lock.
std::array<uint8_t, 16> Key(const uint8_t md5[16]) {
    std::array<uint8_t, 16> key;
    std::memcpy(key.data(), md5, key.size());
    return key;
}

}  // namespace

void BuildBlockMD5Index(ArchiveRecord* record) {
    if (record == nullptr || !InitializeTables(record)) {
        return;
    }
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
    if (record->m_blockMD5IndexBuilt) {
        return;
    }
    if (record->m_blockMD5Index.empty()) {
        // Indices go in ascending, the order the walk in FindBlockByMD5 counts on; the bound keeps
        // them within int32_t.
        for (size_t i = 0; i < record->m_blocks.size() && i <= size_t(INT32_MAX); ++i) {
            record->m_blockMD5Index.emplace(Key(record->m_blocks[i].m_md5), int32_t(i));
        }
    }
    record->m_blockMD5IndexBuilt = 1;
}

int32_t FindBlockByMD5(ArchiveRecord* record, const uint8_t md5[16], int32_t startIndex) {
    // May come before the null check, since the build itself returns on a null record.
    BuildBlockMD5Index(record);
    if (record == nullptr || md5 == nullptr) {
        return -1;
    }
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
    const auto [first, end] = record->m_blockMD5Index.equal_range(Key(md5));
    if (first == end) {
        return -1;
    }
    if (startIndex == -1) {
        return first->second;
    }
    int32_t walked = -1;
    // If blocks 2, 5 and 9 share the MD5, start 4 gives 5, while start 10 runs off the end and
    // gives 9.
    for (auto it = first; it != end; ++it) {
        walked = it->second;
        if (walked >= startIndex) {
            return walked;
        }
    }
    return walked;
}

}  // namespace System_Vessa
