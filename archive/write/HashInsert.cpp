// Hash-table insertion by linear probing, growth by rebuilding: the names
// the archive knows (its listfile and the names added since) are matched to
// the used entries by their two name hashes, and each entry is placed anew.
#include "archive/write/HashInsert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "archive/cipher/ArchiveCipher.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/special/NameTable.h"

namespace {

// Puts names into the archive's hash table and enlarges it when no slot can be had.
// InsertHashEntry tries Probe first, and on failure rebuilds the table larger and probes once
// more. A slot follows from a hash of the name that entries do not store, so RebuildHashTable has
// to find a name for each used entry and gives up if one is unknown.
constexpr uint32_t kGrownSize = 65536;
constexpr uint32_t kWarnAbove = 1048575;

struct NamedHashes {
    uint32_t m_hashA;
    uint32_t m_hashB;
    const char* m_name;
};

// The sort and the binary search in RebuildHashTable must both use this order, second hash first.
bool ByHashes(const NamedHashes& a, const NamedHashes& b) {
    return a.m_hashB != b.m_hashB ? a.m_hashB < b.m_hashB : a.m_hashA < b.m_hashA;
}

bool Probe(ArchiveRecord* archive, const char* name, const BlockEntry& blockEntry, uint32_t blockIndex) {
    std::vector<HashEntry>& hashes = archive->m_hashes;
    const size_t size = hashes.size();
    if (size == 0) {
        return false;
    }
    size_t slot = HashProbeStart(System_Vessa::HashFileName(name, System_Vessa::kHashTableIndex), size);
    for (size_t step = 0; step < size; ++step, slot = HashProbeNext(slot, size)) {
        if (IsHashEntryInUse(hashes[slot])) {
            continue;
        }
        try {
            // Appended before the slot is filled, so running out of memory leaves the hash table
            // untouched. The entry lands at blockIndex only if the caller passed the current block
            // count.
            archive->m_blocks.push_back(blockEntry);
        } catch (const std::bad_alloc&) {
            return false;
        }
        HashEntry& entry = hashes[slot];
        entry.m_hashA = System_Vessa::HashFileName(name, System_Vessa::kHashNameA);
        entry.m_hashB = System_Vessa::HashFileName(name, System_Vessa::kHashNameB);
        entry.m_locale = archive->m_locale;
        entry.m_platform = archive->m_platform;
        entry.m_reserved = 0;
        entry.m_blockIndex = blockIndex;
        return true;
    }
    return false;
}

}  // namespace

bool InsertHashEntry(ArchiveRecord* archive, const char* name, const BlockEntry& blockEntry,
                     uint32_t blockIndex) {
    if (Probe(archive, name, blockEntry, blockIndex)) {
        return true;
    }
    const size_t size = archive->m_hashes.size();
    // Small tables jump straight to 65536, so 4096 becomes 65536, while 131072 doubles to 262144.
    const uint64_t newSize = size <= 32768 ? kGrownSize : uint64_t(size) * 2;
    if (newSize > kWarnAbove) {
        std::fprintf(stderr, "ArcFileCreateFile: warning - hash table about to exceed 2^24 items!\n");
    }
    if (newSize > UINT32_MAX || !RebuildHashTable(archive, uint32_t(newSize)) ||
        !Probe(archive, name, blockEntry, blockIndex)) {
        std::fprintf(stderr, "ArcFileCreateFile: unable to insert an entry into the hash table!\n");
        return false;
    }
    return true;
}

bool RebuildHashTable(ArchiveRecord* archive, uint32_t newSize) {
    if (newSize == 0 || (newSize & (newSize - 1)) != 0) {
        return false;
    }
    if (!AcquireNameList(archive)) {
        ReleaseNameList(archive);
        return false;
    }
    bool ok = true;
    try {
        std::vector<NamedHashes> known;
        known.reserve(archive->m_names.size());
        for (const ArchiveNameEntry& name : archive->m_names) {
            known.push_back({System_Vessa::HashFileName(name.m_name, System_Vessa::kHashNameA),
                             System_Vessa::HashFileName(name.m_name, System_Vessa::kHashNameB), name.m_name});
        }
        std::sort(known.begin(), known.end(), ByHashes);
        HashEntry empty{};
        // All bits set gives the highest block index, which the search below takes as a free slot.
        std::memset(&empty, 0xFF, sizeof empty);
        std::vector<HashEntry> table(newSize, empty);
        for (const HashEntry& entry : archive->m_hashes) {
            if (!IsHashEntryInUse(entry)) {
                continue;
            }
            const NamedHashes key{entry.m_hashA, entry.m_hashB, nullptr};
            auto it = std::lower_bound(known.begin(), known.end(), key, ByHashes);
            // One entry without a known name fails the whole rebuild, since dropping it would lose
            // a file. Entries sharing a name, such as other locales, find the same one and take
            // successive free slots.
            if (it == known.end() || it->m_hashA != entry.m_hashA || it->m_hashB != entry.m_hashB) {
                ok = false;
                break;
            }
            size_t slot = HashProbeStart(
                System_Vessa::HashFileName(it->m_name, System_Vessa::kHashTableIndex), newSize);
            size_t step = 0;
            while (step < newSize && table[slot].m_blockIndex < kHashEntryDeleted) {
                slot = HashProbeNext(slot, newSize);
                ++step;
            }
            if (step == newSize) {
                ok = false;
                break;
            }
            table[slot] = entry;
        }
        // Entries were placed in a separate table, so a failure up to here leaves the old one in
        // use. The header's count changes together with the swap.
        if (ok) {
            archive->m_hashes.swap(table);
            archive->m_header.m_hashTableEntries = newSize;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Released last, because the names hashed and probed above may belong to the list.
    ReleaseNameList(archive);
    return ok;
}

uint32_t HashTableSizeFor(uint64_t blockCount) {
    // The rule below would give 131072 from 49153 blocks on; this range stays at 65536, which
    // still leaves at least one slot free.
    if (blockCount >= 32768 && blockCount <= 65535) {
        return 65536;
    }
    // Leaves about a quarter of the slots free: 1000 blocks want 1333 and get 2048. The size is a
    // power of two from 4 to 2^31, as RebuildHashTable demands.
    const uint64_t wanted = blockCount * 4 / 3;
    uint64_t size = 4;
    while (size < wanted && size < (uint64_t(1) << 31)) {
        size <<= 1;
    }
    return uint32_t(size);
}
