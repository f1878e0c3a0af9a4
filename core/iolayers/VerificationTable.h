// The verified-write layer's per-record state: where its units start, their
// size, the size it tracks, and a table of the checksum last written to each
// unit with a pending bit per unit.
#pragma once

#include <cstdint>
#include <vector>

namespace System_Vessa {

// Groups of 33 words, one per 32 units: a header word whose bit
// 31 - (i mod 32) is unit i's pending bit, then the 32 checksums.
class VerificationTable {
public:
    static constexpr uint64_t kUnitsPerGroup = 32;
    static constexpr uint64_t kGroupWords = kUnitsPerGroup + 1;

    // Sets the unit's pending bit and stores its checksum; false when the
    // table cannot grow.
    bool Record(uint64_t unit, uint32_t checksum);
    // The unit's checksum; 0 for a unit never recorded.
    uint32_t Entry(uint64_t unit) const;
    bool IsPending(uint64_t unit) const;
    // Moves *unit to the first pending unit at or after it; false when none.
    bool FindNextPending(uint64_t* unit) const;
    // Forgets the unit and every later one.
    void DropFrom(uint64_t unit);
    uint64_t GroupCount() const { return m_words.size() / kGroupWords; }

private:
    static uint32_t Bit(uint64_t unit) { return uint32_t{1} << (31 - unit % kUnitsPerGroup); }
    static uint64_t HeaderIndex(uint64_t unit) { return unit / kUnitsPerGroup * kGroupWords; }
    static uint64_t EntryIndex(uint64_t unit) { return HeaderIndex(unit) + unit % kUnitsPerGroup + 1; }

    std::vector<uint32_t> m_words;
};

struct VerificationState {
    int64_t m_start;
    uint32_t m_unitSize;
    int64_t m_trackedSize;
    VerificationTable m_table;
};

}  // namespace System_Vessa
