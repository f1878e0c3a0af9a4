// Extended table bodies: every field as wide as its largest value needs,
// names placed by linear probing on their 64-bit hash, the low 56 bits of
// each hash kept with the block.
#include "testbed/archive/ArchiveFixtureExtended.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/hash/Lookup3.h"
#include "testbed/archive/ArchiveFixtureBytes.h"

namespace KvTest {

// Builds the bodies of two linked tables, one that finds a block index from a name's hash and one
// that holds the blocks' fields and the rest of each hash. LayOutBet first measures the blocks to
// fix the field widths, since every bit offset depends on them. BuildBodies then packs the
// entries, places the names and fills the second hashes, which it copies into the block table
// last. Names pair with blocks by position in their vectors, and the hash folds case and slashes
// so that spellings differing only in those meet.
uint64_t FixtureExtendedNameHash(const std::string& name) {
    // Names that agree in their first 259 bytes get the same hash.
    std::string folded = name.substr(0, 259);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c + ('a' - 'A'));
        } else if (c == '/') {
            c = '\\';
        }
    }
    // These are the seeds going in. The call replaces both with the two halves of the result.
    uint32_t primary = 2;
    uint32_t secondary = 1;
    Korvanta::Hash::Lookup3HashLittle2(folded.data(), folded.size(), &primary, &secondary);
    return uint64_t(secondary) << 32 | primary;
}

namespace FixtureExtended {
namespace {

using namespace FixtureBytes;

constexpr uint32_t kHashBits = 64;
constexpr uint32_t kNameHash2Bits = kHashBits - 8;
constexpr size_t kHetHeaderSize = 32;
constexpr size_t kBetHeaderSize = 76;

struct BetLayout {
    uint32_t m_positionBits, m_fileSizeBits, m_storedSizeBits, m_flagIndexBits;
    uint32_t m_entryBits;
    std::vector<uint32_t> m_flagWords;
};

BetLayout LayOutBet(const std::vector<FixtureBlockEntry>& blocks) {
    uint64_t maxPosition = 0, maxFileSize = 0, maxStoredSize = 0;
    BetLayout layout{};
    for (const FixtureBlockEntry& block : blocks) {
        maxPosition = std::max(maxPosition, block.m_position);
        maxFileSize = std::max<uint64_t>(maxFileSize, block.m_fileSize);
        maxStoredSize = std::max<uint64_t>(maxStoredSize, block.m_storedSize);
        // Each distinct flag word is kept once, in order of first appearance, and entries store
        // its index. The linear search assumes few distinct values.
        if (std::find(layout.m_flagWords.begin(), layout.m_flagWords.end(), block.m_flags) ==
            layout.m_flagWords.end()) {
            layout.m_flagWords.push_back(block.m_flags);
        }
    }
    layout.m_positionBits = BitLength(maxPosition);
    layout.m_fileSizeBits = BitLength(maxFileSize);
    layout.m_storedSizeBits = BitLength(maxStoredSize);
    // With a single flag word the index is always 0, so the field takes no bits and PutBits writes
    // nothing for it. Two words give a width of 2.
    layout.m_flagIndexBits = layout.m_flagWords.size() > 1 ? BitLength(layout.m_flagWords.size()) : 0;
    layout.m_entryBits =
        layout.m_positionBits + layout.m_fileSizeBits + layout.m_storedSizeBits + layout.m_flagIndexBits;
    return layout;
}

}  // namespace

Bodies BuildBodies(const std::vector<FixtureBlockEntry>& blocks, const std::vector<std::string>& names) {
    const uint32_t entryCount = uint32_t(blocks.size());
    const BetLayout bet = LayOutBet(blocks);

    // BET: header, flag words, entry array, second-hash array.
    const size_t flagBytes = 4 * bet.m_flagWords.size();
    // Entries are packed without padding between them, and only the whole array is rounded up to
    // bytes. Three entries of 35 bits take 105 bits, or 14 bytes.
    const size_t entryBytes = (uint64_t(bet.m_entryBits) * entryCount + 7) / 8;
    const size_t hash2Bytes = (uint64_t(kNameHash2Bits) * entryCount + 7) / 8;
    const size_t entryStart = kBetHeaderSize + flagBytes;
    const size_t hash2Start = entryStart + entryBytes;
    Bytes betBody(hash2Start + hash2Bytes, 0);
    const uint32_t fileSizeOffset = bet.m_positionBits;
    const uint32_t storedSizeOffset = fileSizeOffset + bet.m_fileSizeBits;
    const uint32_t flagIndexOffset = storedSizeOffset + bet.m_storedSizeBits;
    const uint32_t spareOffset = flagIndexOffset + bet.m_flagIndexBits;
    // The 19 words fill the 76-byte header exactly. Adding or dropping one means changing
    // kBetHeaderSize too, or the flag words land in the wrong place.
    const uint64_t betWords[] = {betBody.size(),
                                 entryCount,
                                 0,
                                 bet.m_entryBits,
                                 0,
                                 fileSizeOffset,
                                 storedSizeOffset,
                                 flagIndexOffset,
                                 spareOffset,
                                 bet.m_positionBits,
                                 bet.m_fileSizeBits,
                                 bet.m_storedSizeBits,
                                 bet.m_flagIndexBits,
                                 0,
                                 kNameHash2Bits,
                                 0,
                                 kNameHash2Bits,
                                 hash2Bytes,
                                 bet.m_flagWords.size()};
    for (size_t i = 0; i < std::size(betWords); ++i) {
        Put32(betBody, 4 * i, betWords[i]);
    }
    for (size_t i = 0; i < bet.m_flagWords.size(); ++i) {
        Put32(betBody, kBetHeaderSize + 4 * i, bet.m_flagWords[i]);
    }
    // Packed in its own buffer so that bit offsets count from 0, then copied behind the flag
    // words.
    Bytes entryArray(entryBytes, 0);
    for (uint32_t i = 0; i < entryCount; ++i) {
        const FixtureBlockEntry& block = blocks[i];
        const uint64_t base = uint64_t(i) * bet.m_entryBits;
        PutBits(entryArray, base, bet.m_positionBits, block.m_position);
        PutBits(entryArray, base + fileSizeOffset, bet.m_fileSizeBits, block.m_fileSize);
        PutBits(entryArray, base + storedSizeOffset, bet.m_storedSizeBits, block.m_storedSize);
        const size_t flagIndex = std::find(bet.m_flagWords.begin(), bet.m_flagWords.end(), block.m_flags) -
                                 bet.m_flagWords.begin();
        PutBits(entryArray, base + flagIndexOffset, bet.m_flagIndexBits, flagIndex);
    }
    std::copy(entryArray.begin(), entryArray.end(), betBody.begin() + ptrdiff_t(entryStart));

    // HET: one slot per 3/4 of an entry; a free slot has name byte 0 and
    // an index of all ones.
    const uint32_t maxEntries = entryCount;
    // Rounding down still leaves at least one slot per entry: 3 entries get 4 slots and 1 entry
    // gets 1. No entries give no slots, and the placing loop then never reaches the modulo.
    const uint32_t slotCount = uint32_t(uint64_t(maxEntries) * 100 / 75);
    // Taken from the count and not from the highest index, so a real index is never all ones. With
    // 3 entries the field has 2 bits, indexes stop at 2, and 3 marks a free slot.
    const uint32_t indexBits = BitLength(maxEntries);
    const size_t indexBytes = (uint64_t(slotCount) * indexBits + 7) / 8;
    Bytes nameBytes(slotCount, 0);
    Bytes indexArray(indexBytes, 0xFF);
    Bytes hash2Array(hash2Bytes, 0);
    std::set<uint64_t> placed;
    for (uint32_t block = 0; block < entryCount && block < names.size(); ++block) {
        // Setting the top bit keeps the name byte at 0x80 or above, so a used slot can't look
        // free.
        const uint64_t v = FixtureExtendedNameHash(names[block]) | (uint64_t(1) << (kHashBits - 1));
        // Name byte and second hash together are the whole of v: a name
        // seen before keeps its first block.
        if (names[block].empty() || !placed.insert(v).second) {
            continue;
        }
        uint32_t slot = uint32_t(v % slotCount);
        // Probing moves to the next slot and wraps at the end. A full round without a free slot
        // throws instead of looping forever.
        for (uint32_t step = 0; nameBytes[slot] != 0; ++step, slot = (slot + 1) % slotCount) {
            if (step == slotCount) {
                throw std::logic_error("fixture extended hash table is full");
            }
        }
        nameBytes[slot] = uint8_t(v >> (kHashBits - 8));
        PutBits(indexArray, uint64_t(slot) * indexBits, indexBits, block);
        // Stored by block and not by slot, so a reader follows the slot's index to the block and
        // compares the remaining 56 bits there.
        PutBits(hash2Array, uint64_t(block) * kNameHash2Bits, kNameHash2Bits, v & (~uint64_t(0) >> 8));
    }
    std::copy(hash2Array.begin(), hash2Array.end(), betBody.begin() + ptrdiff_t(hash2Start));

    Bytes hetBody(kHetHeaderSize, 0);
    // Eight words fill the 32-byte header, and the first is the size of the whole body including
    // the name bytes and the index array.
    const uint64_t hetWords[] = {kHetHeaderSize + slotCount + indexBytes,
                                 maxEntries,
                                 slotCount,
                                 kHashBits,
                                 indexBits,
                                 0,
                                 indexBits,
                                 indexBytes};
    for (size_t i = 0; i < std::size(hetWords); ++i) {
        Put32(hetBody, 4 * i, hetWords[i]);
    }
    Append(hetBody, nameBytes);
    Append(hetBody, indexArray);
    return {std::move(hetBody), std::move(betBody)};
}

}  // namespace FixtureExtended
}  // namespace KvTest
