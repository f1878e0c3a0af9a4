// Linear probing over the extended hash table's slots. Every probe is
// bounded by the slot count, and a slot's block index is trusted only once
// it lies inside the block table.
#include "archive/extended/ExtendedHashSearch.h"

#include "archive/extended/BlockEntryTable.h"
#include "archive/extended/ExtendedNameHash.h"
#include "archive/extended/HashEntryTable.h"
#include "archive/handles/ArchiveRecord.h"

namespace {

// Finds and places names by linear probing. MakeProbe splits a masked 64-bit hash into a starting
// slot, a name byte and a low part; the byte is compared with the slot, the low part with the
// second hash that the block table keeps for the slot's block. A slot with name byte 0 is free and
// ends a search, so clearing a single slot could hide names placed beyond it. Both tables must use
// the same hash width, which GrowHashBits changes in the two together.
struct Probe {
    uint32_t m_start;
    uint8_t m_nameByte;  // never 0: the or-mask sets the hash's top bit
    uint64_t m_low;      // the block's second hash
};

// With 64 hash bits and a full and-mask, 0x8123456789ABCDEF gives name byte 0x81 and low part
// 0x23456789ABCDEF, as the mask shifted by 8 drops the byte already taken.
Probe MakeProbe(const HashEntryTable& het, uint64_t hash64) {
    const uint64_t v = (hash64 & het.m_andMask) | het.m_orMask;
    return {uint32_t(v % het.m_slotCount), uint8_t(v >> (het.m_hashBits - 8)), v & (het.m_andMask >> 8)};
}

bool Usable(const HashEntryTable* het, const BlockEntryTable* bet) {
    return het != nullptr && bet != nullptr && het->m_slotCount != 0 &&
           het->m_nameHashes.size() == het->m_slotCount && het->m_hashBits >= kMinExtendedHashBits &&
           het->m_hashBits <= kMaxExtendedHashBits;
}

// The block of an occupied slot whose name byte matched, when it is a block
// of the table and carries the probe's second hash.
bool SlotHoldsName(const HashEntryTable& het, uint32_t slot, const Probe& probe, const BlockEntryTable& bet,
                   uint64_t* blockIndex) {
    return het.m_nameHashes[slot] == probe.m_nameByte &&
           ReadBits(het.m_indexArray, uint64_t(slot) * het.m_slotBits, het.m_indexBits, blockIndex) &&
           *blockIndex < bet.m_entryCount && GetNameHash2(&bet, uint32_t(*blockIndex)) == probe.m_low;
}

}  // namespace

int32_t FindInHashEntryTable(const HashEntryTable* het, uint64_t hash64, const BlockEntryTable* bet) {
    if (!Usable(het, bet)) {
        return -1;
    }
    const Probe probe = MakeProbe(*het, hash64);
    uint32_t slot = probe.m_start;
    while (het->m_nameHashes[slot] != 0) {
        uint64_t blockIndex = 0;
        if (SlotHoldsName(*het, slot, probe, *bet, &blockIndex)) {
            return int32_t(blockIndex);
        }
        slot = (slot + 1) % het->m_slotCount;
        // Back at the start means no slot is free; without this test a full table would loop
        // forever.
        if (slot == probe.m_start) {
            break;
        }
    }
    return -1;
}

int32_t FindNameInHashEntryTable(const HashEntryTable* het, const char* name, const BlockEntryTable* bet) {
    return FindInHashEntryTable(het, HashFileNameJenkins(name), bet);
}

bool InsertIntoHashEntryTable(HashEntryTable* het, const char* name, uint32_t blockIndex,
                              BlockEntryTable* bet) {
    // Shifting a 32-bit value by 32 is undefined, so the width is tested first. With 4 index bits
    // block 15 is taken and 16 refused.
    if (!Usable(het, bet) || blockIndex >= bet->m_entryCount ||
        (het->m_indexBits < 32 && (blockIndex >> het->m_indexBits) != 0)) {
        return false;
    }
    if (!het->m_indexArray.m_present &&
        !het->m_indexArray.Init(uint64_t(het->m_slotCount) * het->m_slotBits, 0xFF)) {
        return false;
    }
    const Probe probe = MakeProbe(*het, HashFileNameJenkins(name));
    uint32_t slot = probe.m_start;
    while (het->m_nameHashes[slot] != 0) {
        uint64_t existing = 0;
        if (SlotHoldsName(*het, slot, probe, *bet, &existing)) {
            return false;
        }
        slot = (slot + 1) % het->m_slotCount;
        if (slot == probe.m_start) {
            return false;
        }
    }
    if (!WriteBits(het->m_indexArray, uint64_t(slot) * het->m_slotBits, het->m_indexBits, blockIndex)) {
        return false;
    }
    // The name byte marks the slot as taken, so it follows the index: if writing that fails, the
    // slot stays free.
    het->m_nameHashes[slot] = probe.m_nameByte;
    return SetNameHash2(bet, blockIndex, probe.m_low);
}

bool GrowHashBits(ArchiveRecord* record, uint32_t bits) {
    HashEntryTable* het = record->m_hashEntryTable.Get();
    BlockEntryTable* bet = record->m_blockEntryTable.Get();
    if (bits >= kMaxExtendedHashBits || bits + 1 < kMinExtendedHashBits || het == nullptr || bet == nullptr) {
        return false;
    }
    bits += 1;
    // Slots filled under the old width hold name bytes cut from other bits of the hash, so they
    // cannot be kept.
    het->Clear();
    het->SetHashBits(bits);
    SetNameHash2Bits(bet, bits);
    return true;
}
