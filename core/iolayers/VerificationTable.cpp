// The verified-write layer's checksum table.
#include "core/iolayers/VerificationTable.h"

#include <new>

namespace System_Vessa {

// Stores one checksum and one pending bit per unit in a single word array that grows only in
// Record. Entry, IsPending, FindNextPending and DropFrom check a unit's group against GroupCount
// before they index, so a unit past the end counts as never recorded.
bool VerificationTable::Record(uint64_t unit, uint32_t checksum) {
    uint64_t group = unit / kUnitsPerGroup;
    if (group >= GroupCount()) {
        // Doubles until the group fits: with no groups yet, unit 170 lies in group 5, so the count
        // goes 1, 2, 4, 8. New words are zero, meaning not pending.
        uint64_t groups = GroupCount() < 2 ? 1 : GroupCount();
        while (groups <= group) {
            groups *= 2;
        }
        try {
            m_words.resize(groups * kGroupWords, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    m_words[HeaderIndex(unit)] |= Bit(unit);
    m_words[EntryIndex(unit)] = checksum;
    return true;
}

uint32_t VerificationTable::Entry(uint64_t unit) const {
    return unit / kUnitsPerGroup < GroupCount() ? m_words[EntryIndex(unit)] : 0;
}

bool VerificationTable::IsPending(uint64_t unit) const {
    return unit / kUnitsPerGroup < GroupCount() && (m_words[HeaderIndex(unit)] & Bit(unit)) != 0;
}

bool VerificationTable::FindNextPending(uint64_t* unit) const {
    for (uint64_t i = *unit; i / kUnitsPerGroup < GroupCount(); ++i) {
        if (IsPending(i)) {
            *unit = i;
            return true;
        }
    }
    return false;
}

void VerificationTable::DropFrom(uint64_t unit) {
    for (uint64_t i = unit; i / kUnitsPerGroup < GroupCount(); ++i) {
        m_words[HeaderIndex(i)] &= ~Bit(i);
        m_words[EntryIndex(i)] = 0;
    }
}

}  // namespace System_Vessa
