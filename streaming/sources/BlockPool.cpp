// The block pool's slot bookkeeping: run search, shared uses and statistics.
#include "streaming/sources/BlockPool.h"

#include <algorithm>

#include "streaming/storage/PartialFileBase.h"

namespace Korvanta::Storage {

// Hands out runs of fixed-size slots from one buffer and keeps a use count for each slot.
// Allocating sets the counts to 1, AddRef raises them and Release lowers them; a slot is free
// again at 0, independently of its neighbours in the run. Handles are plain numbers, so each one
// obtained from an allocation or AddRef needs its own Release. The mutex guards the counts and
// statistics, not the bytes in the slots.
BlockPool& BlockPool::Instance() {
    static BlockPool pool(GetDefaultBlockSize(), kProcessPoolSlotCount);
    return pool;
}

// The count is capped because a handle has 16 bits for the first slot. The buffer and the counts
// are sized from the adjusted members, so those two must stay declared before them.
BlockPool::BlockPool(int32_t slotSize, int32_t slotCount)
    : m_slotSize(slotSize > 0 ? slotSize : kDefaultBlockSize),
      m_slotCount(std::clamp<int32_t>(slotCount, 1, 0xffff)),
      m_memory(new uint8_t[static_cast<size_t>(m_slotSize) * static_cast<size_t>(m_slotCount)]),
      m_uses(static_cast<size_t>(m_slotCount), 0) {}

PoolHandle BlockPool::Allocate(uint32_t wanted, bool exact) {
    // A handle cannot express more than kPoolMaxRun slots, so an exact request beyond that fails,
    // while a best-effort one is cut down to it.
    if (wanted == 0 || (exact && wanted > kPoolMaxRun)) {
        return 0;
    }
    const uint32_t goal = std::min(wanted, kPoolMaxRun);
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    uint32_t bestStart = 0;
    uint32_t bestLength = 0;
    // Walks the free runs until one reaches the goal, remembering the longest. With a goal of 4
    // and free runs of 2 and 3 slots, the run of 3 is kept: AllocateBest returns it, AllocateExact
    // returns 0.
    for (uint32_t slot = 0; bestLength < goal;) {
        const PoolHandle run = FindFreeRun(goal, slot);
        if (run == 0) {
            break;
        }
        if (PoolSlotCount(run) > bestLength) {
            bestStart = PoolFirstSlot(run);
            bestLength = PoolSlotCount(run);
        }
        slot = PoolFirstSlot(run) + PoolSlotCount(run);
    }
    if (bestLength == 0 || (exact && bestLength < goal)) {
        return 0;
    }
    for (uint32_t slot = bestStart; slot < bestStart + bestLength; ++slot) {
        m_uses[slot] = 1;
    }
    m_stats.m_highestEnd = std::max(m_stats.m_highestEnd, bestStart + bestLength);
    m_stats.m_largestRun = std::max(m_stats.m_largestRun, bestLength);
    m_stats.m_totalAllocated += bestLength;
    m_stats.m_inUse += bestLength;
    m_stats.m_peakInUse = std::max(m_stats.m_peakInUse, m_stats.m_inUse);
    return MakePoolHandle(bestStart, bestLength);
}

PoolHandle BlockPool::FindFreeRun(uint32_t wanted, uint32_t first) {
    // The allocating operations search under the same (recursive) mutex.
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    const auto slots = static_cast<uint32_t>(m_slotCount);
    const uint32_t goal = std::clamp<uint32_t>(wanted, 1, kPoolMaxRun);
    uint32_t start = first;
    while (start < slots && m_uses[start] != 0) {
        ++start;
    }
    uint32_t end = start;
    while (end < slots && m_uses[end] == 0 && end - start < goal) {
        ++end;
    }
    return end > start ? MakePoolHandle(start, end - start) : 0;
}

PoolHandle BlockPool::AllocateBest(uint32_t wanted) {
    return Allocate(wanted, false);
}

PoolHandle BlockPool::AllocateExact(uint32_t wanted) {
    return Allocate(wanted, true);
}

PoolHandle BlockPool::AddRef(PoolHandle handle, int64_t byteOffset, int64_t byteCount) {
    if (handle == 0 || byteOffset < 0 || byteCount <= 0) {
        return 0;
    }
    // Rounds up to whole slots. With 1000-byte slots and a handle for slots 10 to 13, offset 1000
    // and 1500 bytes give a new handle for slots 11 and 12 only.
    const int64_t count = (byteCount + m_slotSize - 1) / m_slotSize;
    const int64_t first = PoolFirstSlot(handle) + byteOffset / m_slotSize;
    // A use never reaches past the slots the handle holds.
    if (first + count > PoolFirstSlot(handle) + PoolSlotCount(handle)) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    for (int64_t slot = first; slot < first + count; ++slot) {
        ++m_uses[slot];
    }
    return MakePoolHandle(static_cast<uint32_t>(first), static_cast<uint32_t>(count));
}

void BlockPool::Release(PoolHandle handle) {
    const uint32_t first = PoolFirstSlot(handle);
    const uint32_t end =
        std::min<uint32_t>(first + PoolSlotCount(handle), static_cast<uint32_t>(m_slotCount));
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    for (uint32_t slot = first; slot < end; ++slot) {
        // A slot already at 0 is passed over, so neither its count nor m_inUse can wrap below
        // zero. Handle 0 has no slots and releases nothing.
        if (m_uses[slot] != 0 && --m_uses[slot] == 0) {
            --m_stats.m_inUse;
        }
    }
}

// Needs no lock, as the buffer and slot size stay fixed after construction. Handle 0 also yields
// the first slot's address, so callers must test the handle beforehand.
uint8_t* BlockPool::GetSlotAddress(PoolHandle handle) {
    return m_memory.get() + static_cast<size_t>(PoolFirstSlot(handle)) * static_cast<size_t>(m_slotSize);
}

// The free slots may be scattered; the number does not promise a run of that length.
uint32_t BlockPool::FreeSlots() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    return static_cast<uint32_t>(std::count(m_uses.begin(), m_uses.end(), 0));
}

BlockPoolStats BlockPool::Stats() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    return m_stats;
}

}  // namespace Korvanta::Storage
