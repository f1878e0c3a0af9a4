// The extended block table's sizing, its stored body and the checks that
// body must pass before any of it is copied.
#include "archive/extended/BlockEntryTable.h"

#include <algorithm>
#include <new>

#include "archive/extended/ExtendedBytes.h"
#include "archive/extended/ExtendedLimits.h"

using ExtendedBytes::Load32;
using ExtendedBytes::Store32;

// Keeps the extended block table as runs of bits and moves it to and from its stored body. A table
// starts with Init, which fixes the entry count; the field widths and offsets are then set, by
// LoadBlockEntryTable from a stored header or by other code, before an entry is read or written.
// Entry i begins at bit i * m_entryBits and its fields are found by adding their offsets, so a
// layout changed with entries in place would make the old bits read as other values. Signature
// bits, times, checksums and delta bits live in memory and are not part of the saved body.
bool BlockEntryTable::Init(uint32_t entryCount, uint32_t archiveFlags) {
    if (entryCount > kMaxExtendedTableEntries) {
        return false;
    }
    m_entryCount = entryCount;
    m_archiveFlags = archiveFlags;
    // These arrays were sized for the old count, so they go; the entry array is made again on load
    // or by the first StoreBlockEntryTableEntry. Field widths and flag words are left alone.
    m_entryArray.Free();
    m_nameHash2Array.Free();
    m_signatureBits.Free();
    if (archiveFlags & kOpenSignatureBits) {
        m_signatureBits.Init(entryCount, 0);
    }
    m_fileTimes.assign((archiveFlags & kOpenKeepFileTime) ? entryCount : 0, 0);
    m_crc32s.assign((archiveFlags & kOpenKeepCRC32) ? entryCount : 0, 0);
    m_md5s.assign((archiveFlags & kOpenKeepMD5) ? entryCount : 0, {});
    m_deltaBits.assign((archiveFlags & kOpenKeepDeltaBits) ? (uint64_t(entryCount) + 7) / 8 : 0, 0);
    return true;
}

// Widened before multiplying, as bits times entries may pass 32 bits, then rounded up to whole
// bytes: 3 entries of 50 bits are 150 bits, so 157 / 8 = 19 bytes.
uint64_t BlockEntryTable::EntryArrayBytes() const {
    return (uint64_t(m_entryBits) * m_entryCount + 7) / 8;
}

uint64_t BlockEntryTable::NameHash2ArrayBytes() const {
    return (uint64_t(m_nameHash2EntryBits) * m_entryCount + 7) / 8;
}

// Must add up the same parts that SaveBlockTableToBuffer writes, since the save checks its
// capacity against this sum alone. With 2 flag words, 19 entry bytes and 21 second hash bytes it
// is 76 + 8 + 19 + 21 = 124.
uint64_t BlockEntryTable::DataSize() const {
    return kBlockEntryTableHeaderSize + 4 * uint64_t(m_flagWords.size()) + EntryArrayBytes() +
           NameHash2ArrayBytes();
}

BlockEntryTable* NewBlockEntryTable() {
    return new (std::nothrow) BlockEntryTable;
}

void DestroyBlockEntryTable(BlockEntryTable* table) {
    delete table;
}

namespace {

// The stored header's words, in stored order.
enum StoredWord : size_t {
    // A value here is the word's index in the header, so its byte offset is four times that:
    // kEntryCount is at 4 and kFlagWordCount, index 18, at 72. The initializer list in
    // SaveBlockTableToBuffer follows this order by position alone, so both must change together.
    kDataSize,
    kEntryCount,
    kTableFlags,
    kEntryBits,
    kPositionOffset,
    kFileSizeOffset,
    kStoredSizeOffset,
    kFlagIndexOffset,
    kSpareOffset,
    kPositionBits,
    kFileSizeBits,
    kStoredSizeBits,
    kFlagIndexBits,
    kSpareBits,
    kNameHash2EntryBits,
    kNameHash2ExtraBits,
    kNameHash2Bits,
    kNameHash2ArrayBytes,
    kFlagWordCount,
    kStoredWordCount
};
static_assert(kStoredWordCount * 4 == kBlockEntryTableHeaderSize);

// Each field must lie inside its entry, so that no field of entry i
// reaches into entry i + 1, and must fit the 64-bit value it is read into.
bool FieldFits(uint32_t offset, uint32_t bits, uint32_t widest, uint32_t entryBits) {
    // The sum is taken in 64 bits: in 32, an offset of 0xFFFFFFFF plus 1 bit would wrap to 0 and
    // pass.
    return bits <= widest && uint64_t(offset) + bits <= entryBits;
}

// Judges the header words by themselves, before any memory is asked for, so that the loader can
// size and copy its arrays from them.
bool IsConsistent(const uint32_t (&w)[kStoredWordCount]) {
    const uint32_t entryBits = w[kEntryBits];
    if (w[kEntryCount] > kMaxExtendedTableEntries ||
        !FieldFits(w[kPositionOffset], w[kPositionBits], 64, entryBits) ||
        !FieldFits(w[kFileSizeOffset], w[kFileSizeBits], 64, entryBits) ||
        !FieldFits(w[kStoredSizeOffset], w[kStoredSizeBits], 64, entryBits) ||
        !FieldFits(w[kFlagIndexOffset], w[kFlagIndexBits], 32, entryBits) ||
        !FieldFits(w[kSpareOffset], w[kSpareBits], 64, entryBits)) {
        return false;
    }
    const uint64_t hash2EntryBits = w[kNameHash2EntryBits];
    // Entries that take no bits at all would let a few bytes ask for room
    // for millions of them.
    if (w[kEntryCount] != 0 && entryBits == 0 && hash2EntryBits == 0) {
        return false;
    }
    if (hash2EntryBits > 64 || uint64_t(w[kNameHash2Bits]) + w[kNameHash2ExtraBits] > hash2EntryBits) {
        return false;
    }
    // The stored length has to be the one that width and count give: 3 entries of 56 bits are 168
    // bits, so only 21 is accepted.
    if (w[kNameHash2ArrayBytes] != (hash2EntryBits * w[kEntryCount] + 7) / 8) {
        return false;
    }
    const uint64_t entryBytes = (uint64_t(entryBits) * w[kEntryCount] + 7) / 8;
    const uint64_t end =
        kBlockEntryTableHeaderSize + 4 * uint64_t(w[kFlagWordCount]) + entryBytes + w[kNameHash2ArrayBytes];
    // Bytes left over after the last array are allowed. The caller holds kDataSize to the real
    // length, so an end within it keeps the copies inside the data.
    return end <= w[kDataSize];
}

}  // namespace

BlockEntryTable* LoadBlockEntryTable(const uint8_t* data, uint64_t length, uint32_t archiveFlags) {
    if (data == nullptr || length < kBlockEntryTableHeaderSize) {
        return nullptr;
    }
    uint32_t w[kStoredWordCount];
    for (size_t i = 0; i < kStoredWordCount; ++i) {
        w[i] = Load32(data + 4 * i);
    }
    // Both tests are needed: IsConsistent measures the arrays against kDataSize, and the left one
    // ties kDataSize to the bytes really given.
    if (w[kDataSize] > length || !IsConsistent(w)) {
        return nullptr;
    }
    BlockEntryTable* table = NewBlockEntryTable();
    // Columns follow the caller's archiveFlags; the flags word in the header is not used. A null
    // table may go to DestroyBlockEntryTable, as deleting null does nothing.
    if (table == nullptr || !table->Init(w[kEntryCount], archiveFlags)) {
        DestroyBlockEntryTable(table);
        return nullptr;
    }
    table->m_entryBits = w[kEntryBits];
    table->m_positionOffset = w[kPositionOffset];
    table->m_fileSizeOffset = w[kFileSizeOffset];
    table->m_storedSizeOffset = w[kStoredSizeOffset];
    table->m_flagIndexOffset = w[kFlagIndexOffset];
    table->m_spareOffset = w[kSpareOffset];
    table->m_positionBits = w[kPositionBits];
    table->m_fileSizeBits = w[kFileSizeBits];
    table->m_storedSizeBits = w[kStoredSizeBits];
    table->m_flagIndexBits = w[kFlagIndexBits];
    table->m_spareBits = w[kSpareBits];

    const uint8_t* p = data + kBlockEntryTableHeaderSize;
    // The count needs no bound of its own here: IsConsistent counted 4 bytes for each word against
    // the body size.
    table->m_flagWords.resize(w[kFlagWordCount]);
    for (uint32_t& flags : table->m_flagWords) {
        flags = Load32(p);
        p += 4;
    }
    if (!table->m_entryArray.Init(uint64_t(table->m_entryBits) * table->m_entryCount, 0)) {
        DestroyBlockEntryTable(table);
        return nullptr;
    }
    std::copy_n(p, table->m_entryArray.ByteSize(), table->m_entryArray.m_bytes.begin());
    p += table->m_entryArray.ByteSize();

    table->m_nameHash2EntryBits = w[kNameHash2EntryBits];
    table->m_nameHash2ExtraBits = w[kNameHash2ExtraBits];
    table->m_nameHash2Bits = w[kNameHash2Bits];
    if (!table->m_nameHash2Array.Init(uint64_t(table->m_nameHash2EntryBits) * table->m_entryCount, 0)) {
        DestroyBlockEntryTable(table);
        return nullptr;
    }
    std::copy_n(p, w[kNameHash2ArrayBytes], table->m_nameHash2Array.m_bytes.begin());
    return table;
}

bool SaveBlockTableToBuffer(const BlockEntryTable* table, uint8_t* buffer, uint64_t capacity) {
    if (table == nullptr || buffer == nullptr || capacity < table->DataSize()) {
        return false;
    }
    const uint32_t w[kStoredWordCount] = {uint32_t(table->DataSize()),
                                          table->m_entryCount,
                                          table->m_archiveFlags,
                                          table->m_entryBits,
                                          table->m_positionOffset,
                                          table->m_fileSizeOffset,
                                          table->m_storedSizeOffset,
                                          table->m_flagIndexOffset,
                                          table->m_spareOffset,
                                          table->m_positionBits,
                                          table->m_fileSizeBits,
                                          table->m_storedSizeBits,
                                          table->m_flagIndexBits,
                                          table->m_spareBits,
                                          table->m_nameHash2EntryBits,
                                          table->m_nameHash2ExtraBits,
                                          table->m_nameHash2Bits,
                                          uint32_t(table->NameHash2ArrayBytes()),
                                          uint32_t(table->m_flagWords.size())};
    for (size_t i = 0; i < kStoredWordCount; ++i) {
        Store32(buffer + 4 * i, w[i]);
    }
    uint8_t* p = buffer + kBlockEntryTableHeaderSize;
    for (uint32_t flags : table->m_flagWords) {
        Store32(p, flags);
        p += 4;
    }
    // Arrays not made yet are stored as zeros.
    for (const auto& [array, bytes] : {std::pair{&table->m_entryArray, table->EntryArrayBytes()},
                                       std::pair{&table->m_nameHash2Array, table->NameHash2ArrayBytes()}}) {
        std::fill(p, p + bytes, 0);
        std::copy_n(array->m_bytes.begin(), std::min<uint64_t>(array->m_bytes.size(), bytes), p);
        p += bytes;
    }
    return true;
}

void SetNameHash2Bits(BlockEntryTable* table, uint32_t hashBits) {
    // Unsigned wrap lets one comparison cover the low end: a hashBits of 8 gives 8 - 9 =
    // 0xFFFFFFFF and is refused, while 9 gives 0 and passes. At the width already set the hashes
    // are kept as they are.
    if (table == nullptr || hashBits - 8 == table->m_nameHash2Bits || hashBits - 9 >= 0x7FFFFFFFu) {
        return;
    }
    // The 8 bits left out are the name byte kept in the hash table's slot, so 64-bit hashes leave
    // 56 bits here.
    table->m_nameHash2EntryBits = table->m_nameHash2Bits = hashBits - 8;
    table->m_nameHash2ExtraBits = 0;
    table->m_nameHash2Array.Init(uint64_t(table->m_nameHash2EntryBits) * table->m_entryCount, 0);
}

bool ReadBlockEntryTableEntry(const BlockEntryTable* table, uint32_t index, BlockEntry* entry) {
    *entry = BlockEntry{};
    if (table == nullptr || !table->m_entryArray.m_present || index >= table->m_entryCount) {
        return false;
    }
    const BitArray& entries = table->m_entryArray;
    const uint64_t base = uint64_t(index) * table->m_entryBits;
    ReadBits(entries, base + table->m_positionOffset, table->m_positionBits, &entry->m_position);
    ReadBits(entries, base + table->m_fileSizeOffset, table->m_fileSizeBits, &entry->m_fileSize);
    ReadBits(entries, base + table->m_storedSizeOffset, table->m_storedSizeBits, &entry->m_storedSize);
    const std::vector<uint32_t>& flagWords = table->m_flagWords;
    if (flagWords.empty()) {
        *entry = BlockEntry{};
        return false;
    }
    uint64_t flagIndex = 0;
    // A single flag word needs no stored index, so flagIndex stays 0 and the field is not read.
    // With more, the field can hold numbers past the list, such as 3 in 2 bits with 3 words, hence
    // the bound below.
    if (flagWords.size() > 1) {
        ReadBits(entries, base + table->m_flagIndexOffset, table->m_flagIndexBits, &flagIndex);
        if (flagIndex >= flagWords.size()) {
            *entry = BlockEntry{};
            return false;
        }
    }
    entry->m_flags = flagWords[flagIndex];
    if (table->m_archiveFlags & kOpenSignatureBits) {
        entry->m_signatureFlag = GetSignatureBit(table, index) ? 1 : 0;
    }
    return true;
}

bool ReadBlockEntryWithAttributes(const BlockEntryTable* table, uint32_t index, BlockEntry* entry) {
    if (!ReadBlockEntryTableEntry(table, index, entry)) {
        return false;
    }
    if (index < table->m_fileTimes.size()) {
        entry->m_fileTime = table->m_fileTimes[index];
    }
    if (index < table->m_crc32s.size()) {
        entry->m_crc32 = table->m_crc32s[index];
    }
    if (index < table->m_md5s.size()) {
        std::copy(table->m_md5s[index].begin(), table->m_md5s[index].end(), entry->m_md5);
    }
    if (index / 8 < table->m_deltaBits.size()) {
        // Entry 10 is in byte 1 at shift 7 - 2 = 5, mask 0x20.
        entry->m_deltaFlag = (table->m_deltaBits[index / 8] >> (7 - index % 8)) & 1;
    }
    return true;
}

namespace {

bool FitsIn(uint64_t value, uint32_t bits) {
    // Shifting a 64-bit value by 64 is undefined in C++, so full-width fields are answered first.
    // In 8 bits 255 fits, but 300 >> 8 is 1 and does not.
    return bits >= 64 || (value >> bits) == 0;
}

}  // namespace

bool StoreBlockEntryTableEntry(BlockEntryTable* table, uint32_t index, const BlockEntry& entry) {
    if (table == nullptr || index >= table->m_entryCount) {
        return false;
    }
    // A value cut to its field, or flags that the entry cannot name, would
    // store a different file than the caller described.
    const std::vector<uint32_t>& flagWords = table->m_flagWords;
    const auto found = std::find(flagWords.begin(), flagWords.end(), entry.m_flags);
    const uint64_t flagIndex = uint64_t(found - flagWords.begin());
    // These checks run before the first write, so an entry refused here leaves the table
    // unchanged. The index width counts only with several flag words, matching the read.
    if (found == flagWords.end() || !FitsIn(entry.m_position, table->m_positionBits) ||
        !FitsIn(entry.m_fileSize, table->m_fileSizeBits) ||
        !FitsIn(entry.m_storedSize, table->m_storedSizeBits) ||
        (flagWords.size() > 1 && !FitsIn(flagIndex, table->m_flagIndexBits))) {
        return false;
    }
    BitArray& entries = table->m_entryArray;
    // Made on first use from the layout, so widths and offsets must be final before the first
    // store.
    if (!entries.m_present && !entries.Init(uint64_t(table->m_entryBits) * table->m_entryCount, 0)) {
        return false;
    }
    const uint64_t base = uint64_t(index) * table->m_entryBits;
    bool stored =
        WriteBits(entries, base + table->m_positionOffset, table->m_positionBits, entry.m_position) &&
        WriteBits(entries, base + table->m_fileSizeOffset, table->m_fileSizeBits, entry.m_fileSize) &&
        WriteBits(entries, base + table->m_storedSizeOffset, table->m_storedSizeBits, entry.m_storedSize);
    if (stored && flagWords.size() > 1) {
        stored = WriteBits(entries, base + table->m_flagIndexOffset, table->m_flagIndexBits, flagIndex);
    }
    return stored;
}

uint64_t GetNameHash2(const BlockEntryTable* table, uint32_t index) {
    uint64_t value = 0;
    if (table != nullptr) {
        // Steps by the whole entry width but reads only m_nameHash2Bits, which leaves the extra
        // bits out of the value.
        ReadBits(table->m_nameHash2Array, uint64_t(index) * table->m_nameHash2EntryBits,
                 table->m_nameHash2Bits, &value);
    }
    return value;
}

bool SetNameHash2(BlockEntryTable* table, uint32_t index, uint64_t value) {
    return table != nullptr &&
           WriteBits(table->m_nameHash2Array, uint64_t(index) * table->m_nameHash2EntryBits,
                     table->m_nameHash2Bits, value);
}

bool GetSignatureBit(const BlockEntryTable* table, uint32_t index) {
    uint64_t bit = 0;
    return table != nullptr && ReadBits(table->m_signatureBits, index, 1, &bit) && bit != 0;
}

bool SetSignatureBit(BlockEntryTable* table, uint32_t index, bool value) {
    return table != nullptr && WriteBits(table->m_signatureBits, index, 1, value ? 1 : 0);
}
