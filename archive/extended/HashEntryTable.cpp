// The extended hash table's sizing, its stored body and the checks that
// body must pass before any of it is copied.
#include "archive/extended/HashEntryTable.h"

#include <algorithm>
#include <new>

#include "archive/extended/ExtendedBytes.h"
#include "archive/extended/ExtendedLimits.h"

using ExtendedBytes::Load32;
using ExtendedBytes::Store32;

// Sizes the in-memory hash table and converts it to and from its stored body: eight 32-bit words,
// one name byte per slot, then the bit-packed index array. Loading checks the header words against
// each other, lets Init size the table, then overwrites the default widths with the stored ones
// and copies both arrays. Saving writes the same layout from the same size formulas, so a change
// to either side must be made to both. Init leaves the index array unallocated, and saving allows
// for that.
bool HashEntryTable::Init(uint32_t maxEntries, uint32_t hashBits) {
    if (maxEntries > kMaxExtendedTableEntries || hashBits < kMinExtendedHashBits ||
        hashBits > kMaxExtendedHashBits) {
        return false;
    }
    m_maxEntries = maxEntries;
    // Multiplied in 64 bits because maxEntries * 100 could pass 32 bits. 100 files give 133 slots,
    // 4 give 5.
    m_slotCount = uint32_t(uint64_t(maxEntries) * 100 / 75);
    m_slotBits = m_indexBits = BitLength(maxEntries);
    m_extraBits = 0;
    m_nameHashes.assign(m_slotCount, 0);
    m_indexArray.Free();
    SetHashBits(hashBits);
    return true;
}

void HashEntryTable::SetHashBits(uint32_t bits) {
    m_hashBits = bits;
    // A shift by 64 is undefined, so the full width gets its mask directly. Width 8 gives the and
    // mask 0xFF and the or mask 0x80, the top bit of that width.
    m_andMask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    m_orMask = uint64_t(1) << (bits - 1);
}

void HashEntryTable::Clear() {
    m_indexArray.Free();
    std::fill(m_nameHashes.begin(), m_nameHashes.end(), 0);
}

// Rounds the bits up to whole bytes: 133 slots of 7 bits are 931 bits, so 117 bytes.
uint64_t HashEntryTable::IndexArrayBytes() const {
    return (uint64_t(m_slotCount) * m_slotBits + 7) / 8;
}

uint64_t HashEntryTable::DataSize() const {
    return kHashEntryTableHeaderSize + m_slotCount + IndexArrayBytes();
}

HashEntryTable* NewHashEntryTable() {
    return new (std::nothrow) HashEntryTable;
}

void DestroyHashEntryTable(HashEntryTable* table) {
    if (table != nullptr) {
        table->Clear();
        delete table;
    }
}

namespace {

// The eight stored words in their stored order, which ReadHeader and the saving code both follow.
struct StoredHashHeader {
    uint32_t m_dataSize, m_maxEntries, m_slotCount, m_hashBits;
    uint32_t m_slotBits, m_extraBits, m_indexBits, m_indexArrayBytes;
};

StoredHashHeader ReadHeader(const uint8_t* data) {
    StoredHashHeader h;
    uint32_t* words[] = {&h.m_dataSize, &h.m_maxEntries, &h.m_slotCount, &h.m_hashBits,
                         &h.m_slotBits, &h.m_extraBits,  &h.m_indexBits, &h.m_indexArrayBytes};
    for (size_t i = 0; i < std::size(words); ++i) {
        *words[i] = Load32(data + 4 * i);
    }
    return h;
}

// The stored arrays are copied into arrays sized from the counts, so each
// stored length must be the one the counts give, and all must lie inside
// the body. A table without slots could find nothing and would divide by 0.
bool IsConsistent(const StoredHashHeader& h) {
    // Compared in 64 bits, so a huge stored count cannot wrap round to a matching slot count.
    if (h.m_maxEntries == 0 || h.m_maxEntries > kMaxExtendedTableEntries ||
        h.m_slotCount != uint64_t(h.m_maxEntries) * 100 / 75 || h.m_slotCount == 0) {
        return false;
    }
    if (h.m_hashBits < kMinExtendedHashBits || h.m_hashBits > kMaxExtendedHashBits) {
        return false;
    }
    // Index and extra bits share one slot field. The sum is taken in 64 bits, since extra bits of
    // 0xFFFFFFFF plus 1 would wrap to 0 in 32.
    if (h.m_indexBits > 32 || h.m_slotBits > 64 || uint64_t(h.m_indexBits) + h.m_extraBits > h.m_slotBits) {
        return false;
    }
    if (h.m_indexArrayBytes != (uint64_t(h.m_slotCount) * h.m_slotBits + 7) / 8) {
        return false;
    }
    return kHashEntryTableHeaderSize + uint64_t(h.m_slotCount) + h.m_indexArrayBytes <= h.m_dataSize;
}

}  // namespace

HashEntryTable* LoadHashEntryTable(const uint8_t* data, uint64_t length) {
    if (data == nullptr || length < kHashEntryTableHeaderSize) {
        return nullptr;
    }
    const StoredHashHeader h = ReadHeader(data);
    // The body may be longer than its data size but not shorter; IsConsistent then bounds both
    // arrays by that data size.
    if (h.m_dataSize > length || !IsConsistent(h)) {
        return nullptr;
    }
    HashEntryTable* table = NewHashEntryTable();
    if (table == nullptr || !table->Init(h.m_maxEntries, h.m_hashBits)) {
        DestroyHashEntryTable(table);
        return nullptr;
    }
    // Init derived these widths from maxEntries, so the stored ones must replace them after it,
    // before the index array is sized.
    table->m_slotBits = h.m_slotBits;
    table->m_extraBits = h.m_extraBits;
    table->m_indexBits = h.m_indexBits;
    const uint8_t* names = data + kHashEntryTableHeaderSize;
    std::copy(names, names + h.m_slotCount, table->m_nameHashes.begin());
    if (!table->m_indexArray.Init(uint64_t(h.m_slotCount) * h.m_slotBits, 0xFF)) {
        DestroyHashEntryTable(table);
        return nullptr;
    }
    const uint8_t* index = names + h.m_slotCount;
    std::copy(index, index + h.m_indexArrayBytes, table->m_indexArray.m_bytes.begin());
    return table;
}

bool SaveHashEntryTableToBuffer(const HashEntryTable* table, uint8_t* buffer, uint64_t capacity) {
    if (table == nullptr || buffer == nullptr || capacity < table->DataSize()) {
        return false;
    }
    const uint64_t indexBytes = table->IndexArrayBytes();
    const uint32_t words[] = {uint32_t(table->DataSize()), table->m_maxEntries, table->m_slotCount,
                              table->m_hashBits,           table->m_slotBits,   table->m_extraBits,
                              table->m_indexBits,          uint32_t(indexBytes)};
    for (size_t i = 0; i < std::size(words); ++i) {
        Store32(buffer + 4 * i, words[i]);
    }
    uint8_t* names = buffer + kHashEntryTableHeaderSize;
    std::copy(table->m_nameHashes.begin(), table->m_nameHashes.end(), names);
    uint8_t* index = names + table->m_slotCount;
    // A table never inserted into has every index field free.
    std::fill(index, index + indexBytes, 0xFF);
    const std::vector<uint8_t>& stored = table->m_indexArray.m_bytes;
    // An unallocated index array copies nothing and leaves the ones in place; a longer one is cut
    // to the stored length.
    std::copy_n(stored.begin(), std::min<uint64_t>(stored.size(), indexBytes), index);
    return true;
}
